// morvin-sandbox: runs a command inside a private sandbox of the board's
// fixed paths (fresh /run and /var/log; /run/lttng kept visible).
#include <cstdio>
#include <cstring>

#include "sandbox.h"

namespace {

constexpr const char *kHelp =
    "usage: morvin-sandbox COMMAND [ARG...]\n"
    "       morvin-sandbox --help | --version\n"
    "\n"
    "Runs COMMAND with a fresh /run and /var/log of its own (a private mount\n"
    "namespace; for an ordinary user, inside a user namespace), so that\n"
    "nothing of the machine's is touched. /run/lttng stays visible.\n"
    "\n"
    "Exits with COMMAND's status (128 + N when signal N ended it), 127 when\n"
    "COMMAND was not found, 126 when it could not be run, 125 when the sandbox\n"
    "could not be made, 2 without a COMMAND.\n";

} // namespace

// Options are recognised only as the first argument, so in "morvin-sandbox ls --help" the --help
// goes to ls.
int main(int argc, char **argv)
{
    // Must come first: without arguments argv[1] is null, and strcmp() may not be given that.
    if (argc < 2) {
        std::fprintf(stderr, "morvin-sandbox: no command (see morvin-sandbox --help)\n");
        return 2;
    }
    if (std::strcmp(argv[1], "--help") == 0) {
        std::fputs(kHelp, stdout);
        return 0;
    }
    if (std::strcmp(argv[1], "--version") == 0) {
        std::printf("morvin-sandbox (morvin) %s\n", MORVIN_VERSION);
        return 0;
    }
    // Skipping the program's own name makes COMMAND argv[0]. The shifted array still ends in the
    // null pointer that execvp() needs.
    return morvin::sim::run_in_sandbox(argv + 1);
}
