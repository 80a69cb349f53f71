// morvin restart, morvin power-cycle: the restart orders.
#include <cstdio>
#include <string>

#include "cli.h"
#include "morvin.h"

namespace {

constexpr const char *kRestartHelp =
    "usage: morvin restart [--pid PID | --slot N | --current-slot | --immediate]\n"
    "                      [--test | --installation-test] [--reason N]\n"
    "                      [--program NAME] [--extra TEXT]\n"
    "\n"
    "Orders a restart of the board.\n"
    "\n"
    "  --pid PID            the LMC whose pid text is PID (the default: the LMC of\n"
    "                       SYS_LF_PID); the whole board when none matches\n"
    "  --slot N             the LMC in slot N, which the LMC server must confirm\n"
    "                       (a negative N is handed to the board as it stands)\n"
    "  --current-slot       the slot in SYS_CUR_SLOT (no test variant)\n"
    "  --immediate          at once: no LMC server, event server or subscribers\n"
    "  --test               a restart with test\n"
    "  --installation-test  an installation test\n"
    "  --reason N           by pid only: the reboot-reason number, recorded as\n"
    "                       \"Ordered restart - N\"\n"
    "  --program NAME       the ordering program in the record (default: morvin)\n"
    "  --extra TEXT         free text for the record and the notice\n"
    "\n"
    "An ordered restart waits for the LMC server (5 s), the event server (10 s)\n"
    "and the subscribers (5 s) when they do not answer. Exits with the\n"
    "library's result (see morvin --help).\n";

constexpr const char *kPowerCycleHelp =
    "usage: morvin power-cycle [--kind N] [--supported]\n"
    "\n"
    "Power-cycles the board: tells the event server \"XLL_Restart\" and\n"
    "\"XLL_PowerCycle\" (up to 10 s each) and orders the power cycle.\n"
    "\n"
    "  --kind N     the power-cycle kind handed to the board (default 0)\n"
    "  --supported  only ask whether the board can be power-cycled: prints\n"
    "               the answer and exits with it (0: it can)\n"
    "\n"
    "Exits with the library's result: 255 (-1) when the board cannot be\n"
    "power-cycled or the order failed.\n";

enum class Target { Pid, Slot, CurrentSlot, Immediate };

const char *target_option(Target target)
{
    switch (target) {
    case Target::Pid:
        return "--pid";
    case Target::Slot:
        return "--slot";
    case Target::CurrentSlot:
        return "--current-slot";
    case Target::Immediate:
        return "--immediate";
    }
    return "";
}

} // namespace

int cmd_restart(int argc, char **argv)
{
    enum {
        kPid = 1000,
        kSlot,
        kCurrentSlot,
        kImmediate,
        kTest,
        kInstallation,
        kReason,
        kProgram,
        kExtra
    };
    static const option options[] = {{"pid", required_argument, nullptr, kPid},
                                     {"slot", required_argument, nullptr, kSlot},
                                     {"current-slot", no_argument, nullptr, kCurrentSlot},
                                     {"immediate", no_argument, nullptr, kImmediate},
                                     {"test", no_argument, nullptr, kTest},
                                     {"installation-test", no_argument, nullptr, kInstallation},
                                     {"reason", required_argument, nullptr, kReason},
                                     {"program", required_argument, nullptr, kProgram},
                                     {"extra", required_argument, nullptr, kExtra},
                                     {nullptr, 0, nullptr, 0}};
    const char *name = "restart";
    std::optional<Target> target;
    std::string pid;
    int32_t slot = 0;
    bool test = false;
    bool installation_test = false;
    std::optional<uint32_t> reason;
    std::string program = "morvin";
    std::string extra;

    auto choose = [&](Target wanted) {
        if (target && *target != wanted) {
            cli::usage_error(name, std::string(target_option(*target)) + " and " +
                                       target_option(wanted) + " exclude each other");
            return false;
        }
        target = wanted;
        return true;
    };

    cli::Options parser(name, argc, argv, "", options, kRestartHelp);
    for (int c; (c = parser.next()) != -1;) {
        switch (c) {
        case kPid:
            if (!choose(Target::Pid))
                return cli::kUsageError;
            pid = optarg;
            break;
        case kSlot:
            if (!choose(Target::Slot) || !parser.int32_value("--slot", slot))
                return cli::kUsageError;
            break;
        case kCurrentSlot:
            if (!choose(Target::CurrentSlot))
                return cli::kUsageError;
            break;
        case kImmediate:
            if (!choose(Target::Immediate))
                return cli::kUsageError;
            break;
        case kTest:
            test = true;
            break;
        case kInstallation:
            installation_test = true;
            break;
        case kReason:
            reason = cli::parse_uint32(optarg);
            if (!reason)
                return cli::usage_error(name, std::string("--reason wants a number, not '") +
                                                  optarg + "'");
            break;
        case kProgram:
            program = optarg;
            break;
        case kExtra:
            extra = optarg;
            break;
        }
    }
    if (auto code = parser.finish())
        return *code;
    if (test && installation_test)
        return cli::usage_error(name, "--test and --installation-test exclude each other");
    Target chosen = target.value_or(Target::Pid);
    bool tested = test || installation_test;
    if (tested && (chosen == Target::CurrentSlot || chosen == Target::Immediate))
        return cli::usage_error(name, std::string(target_option(chosen)) + " has no test variant");
    if (reason && chosen != Target::Pid)
        return cli::usage_error(name, "--reason goes only with a restart by pid");

    const char *p = program.c_str();
    const char *e = extra.c_str();
    // An empty pid text lets the library take SYS_LF_PID.
    const char *pid_text = pid.empty() ? nullptr : pid.c_str();
    int32_t result = 0;
    switch (chosen) {
    case Target::Immediate:
        result = reboot_immediate(p, e);
        break;
    case Target::CurrentSlot:
        result = reboot_with_current_slot(p, e);
        break;
    case Target::Slot:
        result = tested ? reboot_test_with_slot(p, e, installation_test ? 1 : 0, slot)
                        : reboot_with_slot(p, e, slot);
        break;
    case Target::Pid:
        if (reason) {
            uint32_t request = installation_test ? REBOOT_REQUEST_INSTALLATION_TEST
                               : test            ? REBOOT_REQUEST_ORDERED_WITH_TEST
                                                 : REBOOT_REQUEST_ORDERED;
            result = reboot_with_pid2(p, *reason, request, e, pid_text);
        } else {
            result = tested ? reboot_test_with_pid(p, e, installation_test ? 1 : 0, pid_text)
                            : reboot_with_pid(p, e, pid_text);
        }
        break;
    }
    if (result != 0)
        return cli::report_failure(name, "the restart was not ordered", result);
    return 0;
}

int cmd_power_cycle(int argc, char **argv)
{
    enum { kKind = 1000, kSupported };
    static const option options[] = {{"kind", required_argument, nullptr, kKind},
                                     {"supported", no_argument, nullptr, kSupported},
                                     {nullptr, 0, nullptr, 0}};
    const char *name = "power-cycle";
    int32_t kind = 0;
    bool only_ask = false;
    cli::Options parser(name, argc, argv, "", options, kPowerCycleHelp);
    for (int c; (c = parser.next()) != -1;) {
        switch (c) {
        case kKind:
            if (!parser.int32_value("--kind", kind))
                return cli::kUsageError;
            break;
        case kSupported:
            only_ask = true;
            break;
        }
    }
    if (auto code = parser.finish())
        return *code;
    if (only_ask) {
        int32_t answer = reboot_power_cycle_supported();
        if (answer == 0)
            std::printf("supported\n");
        else
            std::printf("not supported (answer %d)\n", answer);
        return cli::exit_code(answer);
    }
    int32_t result = reboot_power_cycle(kind);
    if (result != 0)
        return cli::report_failure(name, "the power cycle was not ordered", result);
    return 0;
}
