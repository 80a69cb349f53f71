// morvin: the restart library from the board's shell. Each subcommand is a
// thin layer over one family of the library's exports.
#include <cstdio>
#include <cstring>

#include "cli.h"

namespace {

const cli::Command kCommands[] = {
    {"restart", "order a restart (by pid, slot, current slot; with test; immediate)", cmd_restart},
    {"power-cycle", "power-cycle the board, or ask whether it can be", cmd_power_cycle},
    {"mode", "print the boot mode the board came up in", cmd_mode},
    {"history", "print the last restart records", cmd_history},
    {"wait", "subscribe to the restart notification and print it when it comes", cmd_wait},
    {"notify", "warn every subscribed thread, and wait for their acknowledgements", cmd_notify},
    {"subscribers", "list the subscribed threads", cmd_subscribers},
};

void print_help(std::FILE *out)
{
    std::fprintf(out, "usage: morvin COMMAND [OPTION...]\n"
                      "       morvin COMMAND --help\n"
                      "\n"
                      "commands:\n");
    for (const cli::Command &c : kCommands)
        std::fprintf(out, "  %-12s %s\n", c.name, c.summary);
    std::fprintf(out, "\n"
                      "exit status:\n"
                      "  0    success\n"
                      "  2    a bad argument; nothing was done\n"
                      "  255  result -1: the LMC server is unreachable (by slot), or the board\n"
                      "       cannot be power-cycled or the power cycle failed\n"
                      "  254  result -2: the LMC server rejected the slot\n"
                      "  253  result -3: an invalid argument (SYS_CUR_SLOT unset, N below 1)\n"
                      "  252  result -4: a directory, pipe, file or memory operation failed\n"
                      "  other: a board service's result passed on unchanged by the library\n"
                      "  (restart --immediate, power-cycle --supported): its low 8 bits, or 1\n"
                      "  when those are 0 but the result is not.\n"
                      "\n"
                      "What the library does is traced (LTTng-UST provider\n"
                      "com_korvel_tav_libmorvin), not printed.\n");
}

} // namespace

int main(int argc, char **argv)
{
    if (argc < 2) {
        std::fprintf(stderr, "morvin: no command (see morvin --help)\n");
        return cli::kUsageError;
    }
    if (std::strcmp(argv[1], "--help") == 0 || std::strcmp(argv[1], "-h") == 0 ||
        std::strcmp(argv[1], "help") == 0) {
        print_help(stdout);
        return 0;
    }
    for (const cli::Command &c : kCommands) {
        if (std::strcmp(argv[1], c.name) == 0)
            return c.run(argc - 1, argv + 1);
    }
    std::fprintf(stderr, "morvin: unknown command '%s' (see morvin --help)\n", argv[1]);
    return cli::kUsageError;
}
