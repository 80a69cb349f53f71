// morvin: the restart library from the board's shell.
#include <getopt.h>

#include <cstdio>
#include <cstring>
#include <string>

#include "morvin.h"

namespace {

// Shared by the usage messages printed here and by the refusals getopt_long words itself, so a
// script sees 2 for both.
constexpr int kUsageError = 2;

int usage_error(const char *message)
{
    std::fprintf(stderr, "morvin: %s (try --help)\n", message);
    return kUsageError;
}

int cmd_restart(int argc, char **argv)
{
    // The letters are only getopt_long's return values. The short-option string passed below is
    // empty, so "-i" is refused while "--immediate" is taken. The all-zero entry ends the table.
    static const option options[] = {{"immediate", no_argument, nullptr, 'i'},
                                     {"program", required_argument, nullptr, 'p'},
                                     {"extra", required_argument, nullptr, 'e'},
                                     {"help", no_argument, nullptr, 'h'},
                                     {nullptr, 0, nullptr, 0}};
    bool immediate = false;
    std::string program = "morvin";
    std::string extra;
    // argv[0] is the word "restart" here, so the scan starts just behind it.
    optind = 1;
    for (int c; (c = getopt_long(argc, argv, "", options, nullptr)) != -1;) {
        switch (c) {
        case 'i':
            immediate = true;
            break;
        case 'p':
            program = optarg;
            break;
        case 'e':
            extra = optarg;
            break;
        case 'h':
            std::printf("usage: morvin restart --immediate [--program NAME] [--extra TEXT]\n"
                        "Orders a restart of the board; exits with the library's result.\n");
            return 0;
        default:
            // getopt_long has already printed its own message, since opterr is left on; a second
            // one would only repeat it.
            return kUsageError;
        }
    }
    // getopt_long moves plain arguments behind the options, so "restart --immediate now" stops
    // with optind 2 and argc 3 and is refused before anything is ordered.
    if (optind != argc)
        return usage_error("restart: unexpected argument");
    if (!immediate)
        return usage_error("restart: only --immediate is available");
    // An exit status carries eight bits; a result of -1 leaves as 255.
    return reboot_immediate(program.c_str(), extra.c_str()) & 0xff;
}

}  // namespace

int main(int argc, char **argv)
{
    if (argc < 2 || std::strcmp(argv[1], "--help") == 0) {
        std::printf("usage: morvin COMMAND [OPTION...]\n\ncommands:\n"
                    "  restart   order a restart of the board\n");
        return argc < 2 ? kUsageError : 0;
    }
    // Shifted by one, so that the command's name takes the place of argv[0].
    if (std::strcmp(argv[1], "restart") == 0)
        return cmd_restart(argc - 1, argv + 1);
    return usage_error("unknown command");
}
