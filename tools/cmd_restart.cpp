// morvin restart, morvin power-cycle: the restart orders.
#include <cstdio>
#include <cstdlib>
#include <string>

#include "cli.h"
#include "morvin.h"
#include "notification_protocol.h"

namespace {

constexpr const char *kRestartHelp =
    "usage: morvin restart TARGET [--test | --installation-test] [--reason N]\n"
    "                      [--program NAME] [--extra TEXT] [-q]\n"
    "\n"
    "Orders a restart of the board. TARGET is one of:\n"
    "  --pid PID            the LMC whose pid text is PID; the whole board when\n"
    "                       none matches or the LMC server cannot be reached\n"
    "  --lf-pid             as --pid, with the pid text in SYS_LF_PID (unset: the\n"
    "                       whole board)\n"
    "  --slot N             the LMC in slot N, which the LMC server must confirm\n"
    "                       (a negative N is handed to the board as it stands)\n"
    "  --current-slot       the slot in SYS_CUR_SLOT (no test variant)\n"
    "  --immediate          at once: no LMC server, event server or subscribers\n"
    "\n"
    "  --test               a restart with test\n"
    "  --installation-test  an installation test\n"
    "  --reason N           an ordered restart by pid (not a test) recorded as\n"
    "                       \"Ordered restart - N\"\n"
    "  --program NAME       the ordering program in the record (default: morvin)\n"
    "  --extra TEXT         free text for the record and the notice; the notice\n"
    "                       keeps " MORVIN_NOTIFY_TEXT_MAX_TEXT
    " characters with the reason, the history 137\n"
    "  -q, --quiet          no line on success\n"
    "\n"
    "Numbers are decimal, or hexadecimal after 0x. An ordered restart waits for\n"
    "the LMC server (5 s), the event server (10 s) and the subscribers (5 s)\n"
    "when they do not answer. Exits with 0 when the restart was ordered, 1 when\n"
    "the LMC server cannot be reached (by slot) or the board did not take an\n"
    "immediate restart, 3 when it rejected the slot, 4 when SYS_CUR_SLOT is\n"
    "unset, 2 for a bad argument.\n";

constexpr const char *kPowerCycleHelp =
    "usage: morvin power-cycle [--kind N] [-q]\n"
    "       morvin power-cycle --supported [-q]\n"
    "\n"
    "Power-cycles the board: tells the event server \"XLL_Restart\" and\n"
    "\"XLL_PowerCycle\" (up to 10 s each) and orders the power cycle.\n"
    "\n"
    "  --kind N     the power-cycle kind handed to the board (default 0)\n"
    "  --supported  only ask whether the board can be power-cycled, and print\n"
    "               the board's answer\n"
    "  -q, --quiet  print nothing on success, nor the answer to --supported\n"
    "\n"
    "Exits with 0 when the power cycle was ordered (or, with --supported, the\n"
    "board can be power-cycled), 1 when the board cannot be power-cycled or\n"
    "refused the power cycle, 2 for a bad argument.\n";

constexpr size_t kNoticeLength = morvin::kNotifyTextMax; // the notice text without its terminator
constexpr size_t kHistoryExtra = 137;                    // what the history gives of `extra`

enum class Target { Pid, LfPid, Slot, CurrentSlot, Immediate };

const char *target_option(Target target)
{
    switch (target) {
    case Target::Pid:
        return "--pid";
    case Target::LfPid:
        return "--lf-pid";
    case Target::Slot:
        return "--slot";
    case Target::CurrentSlot:
        return "--current-slot";
    case Target::Immediate:
        return "--immediate";
    }
    return "";
}

struct Order {
    Target target = Target::Pid;
    std::string pid;
    int32_t slot = 0;
    bool test = false;
    bool installation_test = false;
    std::optional<uint32_t> reason;
    std::string program = "morvin";
    std::string extra;
};

std::string environment(const char *name)
{
    const char *value = std::getenv(name);
    return value != nullptr ? value : "";
}

bool by_pid(const Order &order)
{
    return order.target == Target::Pid || order.target == Target::LfPid;
}

// The reason text that the library records and puts in front of the notice.
std::string reason_text(const Order &order)
{
    if (order.target == Target::Immediate)
        return "Ordered immediate restart";
    if (order.installation_test)
        return "Ordered installation test";
    if (order.reason)
        return "Ordered restart - " + std::to_string(*order.reason);
    return "Ordered restart";
}

std::string kind_text(const Order &order)
{
    if (order.target == Target::Immediate)
        return "immediate restart";
    if (order.installation_test)
        return "installation test";
    if (order.test)
        return "restart with test";
    if (order.reason)
        return "restart (reason " + std::to_string(*order.reason) + ")";
    return "restart";
}

std::string target_text(const Order &order)
{
    switch (order.target) {
    case Target::Pid:
        return "the LMC of pid " + order.pid;
    case Target::LfPid:
        if (std::getenv("SYS_LF_PID") == nullptr)
            return "the LMC of SYS_LF_PID (unset: no particular LMC)";
        return "the LMC of SYS_LF_PID (" + environment("SYS_LF_PID") + ")";
    case Target::Slot:
        return "slot " + std::to_string(order.slot);
    case Target::CurrentSlot:
        return "the slot in SYS_CUR_SLOT (" + environment("SYS_CUR_SLOT") + ")";
    case Target::Immediate:
        return "the whole board";
    }
    return "";
}

// The library cuts the extra text silently: in the notice, to what is left
// of 203 characters after the reason, and in the history records.
void warn_if_extra_cut(const char *name, const Order &order)
{
    size_t length = order.extra.size();
    std::string where;
    if (order.target != Target::Immediate) {
        size_t room = kNoticeLength - reason_text(order).size() - 2;
        if (length > room)
            where = "to its first " + std::to_string(room) + " characters in the notice";
    }
    if (length > kHistoryExtra)
        where += (where.empty() ? "" : " and ") + std::string("to its first ") +
                 std::to_string(kHistoryExtra) + " characters in the restart history";
    if (!where.empty())
        cli::warn(name, "--extra (" + std::to_string(length) + " characters) is cut " + where);
}

int32_t order_restart(const Order &order)
{
    const char *p = order.program.c_str();
    const char *e = order.extra.c_str();
    // A null pid text makes the library take SYS_LF_PID.
    const char *pid = order.target == Target::Pid ? order.pid.c_str() : nullptr;
    int32_t installation = order.installation_test ? 1 : 0;
    switch (order.target) {
    case Target::Immediate:
        return reboot_immediate(p, e);
    case Target::CurrentSlot:
        return reboot_with_current_slot(p, e);
    case Target::Slot:
        return order.test || order.installation_test
                   ? reboot_test_with_slot(p, e, installation, order.slot)
                   : reboot_with_slot(p, e, order.slot);
    case Target::Pid:
    case Target::LfPid:
        if (order.reason)
            return reboot_with_pid2(p, *order.reason, REBOOT_REQUEST_ORDERED, e, pid);
        return order.test || order.installation_test ? reboot_test_with_pid(p, e, installation, pid)
                                                     : reboot_with_pid(p, e, pid);
    }
    return REBOOT_RESULT_INVALID_ARGUMENT;
}

std::string failure_text(const Order &order, int32_t result)
{
    if (order.target == Target::Immediate)
        return "the board did not take the immediate restart";
    std::string text = "the restart was not ordered";
    switch (result) {
    case REBOOT_RESULT_UNREACHABLE:
        return text + ": the LMC server cannot be reached";
    case REBOOT_RESULT_REJECTED:
        return text + ": the LMC server rejected " + target_text(order);
    case REBOOT_RESULT_INVALID_ARGUMENT:
        if (order.target == Target::CurrentSlot)
            return text + ": SYS_CUR_SLOT is unset";
        return text + ": invalid argument";
    default:
        return text;
    }
}

// The checks that the options cannot make one by one.
std::optional<int> check(const char *name, const std::optional<Target> &target, const Order &order)
{
    if (!target)
        return cli::usage_error(
            name, "no target: give --pid PID, --lf-pid, --slot N, --current-slot or --immediate");
    if (order.test && order.installation_test)
        return cli::usage_error(name, "--test and --installation-test exclude each other");
    bool tested = order.test || order.installation_test;
    if (tested && (*target == Target::CurrentSlot || *target == Target::Immediate))
        return cli::usage_error(name, std::string(target_option(*target)) + " has no test variant");
    if (order.reason && !by_pid(order))
        return cli::usage_error(name, "--reason goes only with a restart by pid");
    // The library records the reason number only for the plain ordered
    // restart; with a test it would be dropped.
    if (order.reason && tested)
        return cli::usage_error(name,
                                std::string("--reason goes only with an ordered restart, not ") +
                                    (order.test ? "--test" : "--installation-test"));
    return std::nullopt;
}

} // namespace

int cmd_restart(int argc, char **argv)
{
    enum {
        kPid = 1000,
        kLfPid,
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
                                     {"lf-pid", no_argument, nullptr, kLfPid},
                                     {"slot", required_argument, nullptr, kSlot},
                                     {"current-slot", no_argument, nullptr, kCurrentSlot},
                                     {"immediate", no_argument, nullptr, kImmediate},
                                     {"test", no_argument, nullptr, kTest},
                                     {"installation-test", no_argument, nullptr, kInstallation},
                                     {"reason", required_argument, nullptr, kReason},
                                     {"program", required_argument, nullptr, kProgram},
                                     {"extra", required_argument, nullptr, kExtra},
                                     {"quiet", no_argument, nullptr, 'q'},
                                     {nullptr, 0, nullptr, 0}};
    const char *name = "restart";
    std::optional<Target> target;
    Order order;
    bool quiet = false;

    auto choose = [&](Target wanted) {
        if (target && *target != wanted) {
            cli::usage_error(name, std::string(target_option(*target)) + " and " +
                                       target_option(wanted) + " exclude each other");
            return false;
        }
        target = wanted;
        return true;
    };

    cli::Options parser(name, argc, argv, "q", options, kRestartHelp);
    for (int c; (c = parser.next()) != -1;) {
        switch (c) {
        case kPid:
            if (!choose(Target::Pid))
                return cli::kUsageError;
            order.pid = optarg;
            if (order.pid.empty())
                return cli::usage_error(name, "--pid wants a pid text (--lf-pid: SYS_LF_PID's)");
            break;
        case kLfPid:
            if (!choose(Target::LfPid))
                return cli::kUsageError;
            break;
        case kSlot:
            if (!choose(Target::Slot) || !parser.int32_value("--slot", order.slot))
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
            order.test = true;
            break;
        case kInstallation:
            order.installation_test = true;
            break;
        case kReason: {
            uint32_t reason = 0;
            if (!parser.uint32_value("--reason", reason))
                return cli::kUsageError;
            order.reason = reason;
            break;
        }
        case kProgram:
            order.program = optarg;
            break;
        case kExtra:
            order.extra = optarg;
            break;
        case 'q':
            quiet = true;
            break;
        }
    }
    if (auto code = parser.finish())
        return *code;
    if (target)
        order.target = *target;
    if (auto code = check(name, target, order))
        return *code;

    int32_t result = order_restart(order);
    if (result != REBOOT_RESULT_OK) {
        int code = cli::report_failure(name, failure_text(order, result), result);
        // The immediate restart passes the board's own answer on, which is
        // none of the library's results.
        return order.target == Target::Immediate ? cli::kNotPossible : code;
    }
    warn_if_extra_cut(name, order);
    if (!quiet)
        std::printf("%s ordered for %s\n", kind_text(order).c_str(), target_text(order).c_str());
    return cli::kSuccess;
}

int cmd_power_cycle(int argc, char **argv)
{
    enum { kKind = 1000, kSupported };
    static const option options[] = {{"kind", required_argument, nullptr, kKind},
                                     {"supported", no_argument, nullptr, kSupported},
                                     {"quiet", no_argument, nullptr, 'q'},
                                     {nullptr, 0, nullptr, 0}};
    const char *name = "power-cycle";
    std::optional<int32_t> kind;
    bool only_ask = false;
    bool quiet = false;
    cli::Options parser(name, argc, argv, "q", options, kPowerCycleHelp);
    for (int c; (c = parser.next()) != -1;) {
        switch (c) {
        case kKind: {
            int32_t value = 0;
            if (!parser.int32_value("--kind", value))
                return cli::kUsageError;
            kind = value;
            break;
        }
        case kSupported:
            only_ask = true;
            break;
        case 'q':
            quiet = true;
            break;
        }
    }
    if (auto code = parser.finish())
        return *code;
    if (only_ask && kind)
        return cli::usage_error(name, "--kind goes only with a power cycle, not with --supported");

    // The board's answer is any number; only "can" and "cannot" become exit
    // codes, so that it never reads as one of the library's results.
    if (only_ask) {
        int32_t answer = reboot_power_cycle_supported();
        if (!quiet && answer == 0)
            std::printf("supported\n");
        else if (!quiet)
            std::printf("not supported (answer %d)\n", answer);
        return answer == 0 ? cli::kSuccess : cli::kNotPossible;
    }
    int32_t result = reboot_power_cycle(kind.value_or(0));
    if (result != REBOOT_RESULT_OK) {
        // The library gives -1 both when the board cannot be power-cycled
        // and when it refused the order; the board's own answer tells which.
        int32_t answer = reboot_power_cycle_supported();
        if (answer != 0)
            return cli::report_failure(name,
                                       "the board cannot be power-cycled (answer " +
                                           std::to_string(answer) + "): nothing was ordered",
                                       result);
        return cli::report_failure(name, "the board refused the power cycle", result);
    }
    if (!quiet)
        std::printf("power cycle ordered (kind %d)\n", kind.value_or(0));
    return cli::kSuccess;
}
