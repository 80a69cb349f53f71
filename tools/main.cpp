// morvin: the restart library from the board's shell. Each subcommand is a
// thin layer over one family of the library's exports.
#include <cstdio>
#include <cstring>

#include "cli.h"

namespace {

// Picks the subcommand named by the first argument and hands it the rest of the command line, its
// result becoming the exit status. This one table serves the dispatch, the general help and the
// help on a topic, so a new entry shows up in all three. The words help and --version and the help
// options are handled before the table is searched, so an entry of the same name would never be
// reached.
const cli::Command kCommands[] = {
    {"restart", "order a restart (by pid, slot, current slot; with test; immediate)", cmd_restart},
    {"power-cycle", "power-cycle the board, or ask whether it can be", cmd_power_cycle},
    {"mode", "print the boot mode the board came up in", cmd_mode},
    {"history", "print the last restart records", cmd_history},
    {"wait", "subscribe to the restart notification and print it when it comes", cmd_wait},
    {"notify", "warn every subscribed thread, and wait for their acknowledgements", cmd_notify},
    {"subscribers", "list the notification pipes and the state of their threads", cmd_subscribers},
    {"trace", "print the library's trace events of a command, or of the board", cmd_trace},
};

void print_help()
{
    std::printf("usage: morvin COMMAND [OPTION...]\n"
                "       morvin help [COMMAND]\n"
                "       morvin --version\n"
                "\n"
                "commands:\n");
    // The names are padded to 12 columns; a longer one would push its summary out of line.
    for (const cli::Command &c : kCommands)
        std::printf("  %-12s %s\n", c.name, c.summary);
    std::printf("\n"
                "`morvin COMMAND --help` or `morvin help COMMAND` tells a command's options.\n"
                "\n"
                "exit status:\n"
                "  0  success\n"
                "  1  result -1: the LMC server is unreachable (by slot), or the board\n"
                "     cannot be power-cycled or refused it; also a board service's own\n"
                "     failure (restart --immediate, power-cycle --supported)\n"
                "  2  a bad argument; nothing was done\n"
                "  3  result -2: the LMC server rejected the slot\n"
                "  4  result -3: an invalid argument (SYS_CUR_SLOT unset, N below 1)\n"
                "  5  result -4: a directory, pipe, file or memory operation failed\n"
                "\n"
                "What the library does is traced (LTTng-UST provider\n"
                "com_korvel_tav_libmorvin), not printed: `morvin trace` shows it.\n"
                "See morvin(1).\n");
}

// Only the full name matches, with no abbreviations. The pointer leads into the static table, so
// it stays valid and nobody frees it.
const cli::Command *find(const char *name)
{
    for (const cli::Command &c : kCommands) {
        if (std::strcmp(name, c.name) == 0)
            return &c;
    }
    return nullptr;
}

// morvin help [TOPIC]: the general help, or a command's own.
int help(int argc, char **argv)
{
    // argv still holds "morvin" and "help" here, so a topic makes argc 3.
    if (argc < 3) {
        print_help();
        return cli::kSuccess;
    }
    if (argc > 3) {
        std::fprintf(stderr, "morvin help: one topic at a time (see morvin --help)\n");
        return cli::kUsageError;
    }
    const cli::Command *command = find(argv[2]);
    if (command == nullptr) {
        std::fprintf(stderr, "morvin help: no help on '%s' (see morvin --help)\n", argv[2]);
        return cli::kUsageError;
    }
    // Help on a topic is the command run with --help, so its text is kept in one place. The option
    // is a local array because the argument list takes char *, which a string literal does not
    // convert to.
    char help_option[] = "--help";
    // Laid out like main's own arguments: the name first, a null pointer last, and the null not
    // counted in the 2.
    char *args[] = {argv[2], help_option, nullptr};
    return command->run(2, args);
}

} // namespace

int main(int argc, char **argv)
{
    // Also covers an argc of 0, so argv[1] is not read below unless it is there.
    if (argc < 2) {
        std::fprintf(stderr, "morvin: no command (see morvin --help)\n");
        return cli::kUsageError;
    }
    if (std::strcmp(argv[1], "--help") == 0 || std::strcmp(argv[1], "-h") == 0) {
        print_help();
        return cli::kSuccess;
    }
    if (std::strcmp(argv[1], "help") == 0)
        return help(argc, argv);
    if (std::strcmp(argv[1], "--version") == 0) {
        std::printf("morvin %s\n", MORVIN_VERSION);
        return cli::kSuccess;
    }
    // Shifted by one, so the command finds its own name in argv[0]: "morvin trace --json" arrives
    // as argc 2 with "trace" and "--json".
    if (const cli::Command *command = find(argv[1]))
        return command->run(argc - 1, argv + 1);
    std::fprintf(stderr, "morvin: unknown command '%s' (see morvin --help)\n", argv[1]);
    return cli::kUsageError;
}
