// morvin-sandbox: runs a command inside a private sandbox of the board's
// fixed paths (fresh /run and /var/log; /run/lttng kept visible).
#include <cstdio>
#include <cstring>

#include "sandbox.h"

int main(int argc, char **argv)
{
    if (argc < 2 || std::strcmp(argv[1], "--help") == 0) {
        std::fprintf(argc < 2 ? stderr : stdout,
                     "usage: morvin-sandbox COMMAND [ARG...]\n"
                     "Runs COMMAND with a fresh /run and /var/log of its own.\n");
        return argc < 2 ? 2 : 0;
    }
    return sandbox::run(argv + 1);
}
