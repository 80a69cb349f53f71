// morvin restart, morvin power-cycle: the restart orders.
#include <cstdio>
#include <cstdlib>
#include <optional>
#include <string>

#include "cli.h"
#include "morvin.h"
#include "notification_protocol.h"

namespace {

// The 137 is typed in here, while warn_if_extra_cut() uses kHistoryExtra; the notice limit comes
// from a macro, while the code uses kNoticeLength. Each pair must agree, or the help and the
// warning tell different limits.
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

// The default kind of 0 comes from kind.value_or(0) in cmd_power_cycle.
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

constexpr const char *kRestart = "morvin restart";
constexpr const char *kPowerCycle = "morvin power-cycle";

constexpr size_t kNoticeLength = morvin::kNotifyTextMax; // the notice text without its terminator
constexpr size_t kHistoryExtra = 137;                    // what the history gives of `extra`

// A new target needs a case in target_option(), target_text() and call_library(), an option in
// parse_restart() and a mention in the message of check_restart(). Without its case, the texts
// come out empty and the order ends as an invalid argument.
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

// What morvin restart was told, option by option. The order needs a
// target; none given, check_restart() refuses it, and the functions after
// it take it as set.
struct RestartArguments {
    // Comparing an empty optional with a target gives false, so by_pid() may be asked at any time.
    // target_text() and call_library() dereference it and may run only after check_restart() has
    // passed.
    std::optional<Target> target;
    std::string pid;
    int32_t slot = 0;
    bool test = false;
    bool installation_test = false;
    // Optional, so that "--reason 0" counts as a reason given and is not taken for a missing one.
    std::optional<uint32_t> reason;
    std::string program = "morvin";
    std::string extra;
    bool quiet = false;
};

std::string environment(const char *name)
{
    // Building a std::string from a null pointer is undefined, so an unset variable becomes an
    // empty text. Callers cannot tell it from a variable that is set but empty.
    const char *value = std::getenv(name);
    return value != nullptr ? value : "";
}

bool by_pid(const RestartArguments &order)
{
    return order.target == Target::Pid || order.target == Target::LfPid;
}

// The reason text that the library records and puts in front of the notice.
std::string reason_text(const RestartArguments &order)
{
    // The first match wins. check_restart() keeps --reason away from the tests, so no number gets
    // lost behind the installation test. --test has no text of its own and gives the plain
    // "Ordered restart". warn_if_extra_cut() subtracts the length of this text, so it has to match
    // what the library really puts in front of the notice.
    if (order.target == Target::Immediate)
        return "Ordered immediate restart";
    if (order.installation_test)
        return "Ordered installation test";
    if (order.reason)
        return "Ordered restart - " + std::to_string(*order.reason);
    return "Ordered restart";
}

std::string kind_text(const RestartArguments &order)
{
    // Wording for the terminal only. Unlike reason_text(), it does tell a restart with test from a
    // plain one.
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

std::string target_text(const RestartArguments &order)
{
    switch (*order.target) {
    case Target::Pid:
        return "the LMC of pid " + order.pid;
    case Target::LfPid:
        // Asks getenv() itself, because environment() gives the same empty text for an unset
        // variable and an empty one, and only the unset one gets this wording.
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
void warn_if_extra_cut(const RestartArguments &order)
{
    size_t length = order.extra.size();
    std::string where;
    // An immediate restart goes without subscribers, so there is no notice to cut and the history
    // limit alone applies.
    if (order.target != Target::Immediate) {
        // With the plain "Ordered restart" (15 characters), 203 - 15 - 2 leaves room for 186. The
        // longest reason text, "Ordered restart - 4294967295", has 28 characters and still leaves
        // 173, so this unsigned subtraction does not wrap.
        size_t room = kNoticeLength - reason_text(order).size() - 2;
        if (length > room)
            where = "to its first " + std::to_string(room) + " characters in the notice";
    }
    // Both limits can be passed at once: an extra text of 190 characters on a plain restart is
    // reported as cut to 186 in the notice and to 137 in the history, joined by " and ".
    if (length > kHistoryExtra)
        where += (where.empty() ? "" : " and ") + std::string("to its first ") +
                 std::to_string(kHistoryExtra) + " characters in the restart history";
    if (!where.empty())
        cli::warn(kRestart, "--extra (" + std::to_string(length) + " characters) is cut " + where);
}

int32_t call_library(const RestartArguments &order)
{
    const char *p = order.program.c_str();
    const char *e = order.extra.c_str();
    // A null pid text makes the library take SYS_LF_PID.
    const char *pid = order.target == Target::Pid ? order.pid.c_str() : nullptr;
    // Tells the two tests apart in the calls that take it: 1 for the installation test, 0 for the
    // restart with test. The plain restart calls do not get it.
    int32_t installation = order.installation_test ? 1 : 0;
    switch (*order.target) {
    case Target::Immediate:
        return reboot_immediate(p, e);
    case Target::CurrentSlot:
        return reboot_with_current_slot(p, e);
    case Target::Slot:
        // Either test flag picks the test call, and `installation` then says which of the two it
        // is.
        return order.test || order.installation_test
                   ? reboot_test_with_slot(p, e, installation, order.slot)
                   : reboot_with_slot(p, e, order.slot);
    case Target::Pid:
    case Target::LfPid:
        // Comes before the test flags, so a reason given together with a test would drop the test;
        // check_restart() refuses that pair beforehand.
        if (order.reason)
            return reboot_with_pid2(p, *order.reason, REBOOT_REQUEST_ORDERED, e, pid);
        return order.test || order.installation_test ? reboot_test_with_pid(p, e, installation, pid)
                                                     : reboot_with_pid(p, e, pid);
    }
    return REBOOT_RESULT_INVALID_ARGUMENT;
}

std::string failure_text(const RestartArguments &order, int32_t result)
{
    // Has to come before the switch: an immediate restart returns the board's own number, and a -2
    // there would otherwise read as a slot rejected by the LMC server.
    if (order.target == Target::Immediate)
        return "the board did not take the immediate restart";
    std::string text = "the restart was not ordered";
    switch (result) {
    case REBOOT_RESULT_UNREACHABLE:
        return text + ": the LMC server cannot be reached";
    case REBOOT_RESULT_REJECTED:
        return text + ": the LMC server rejected " + target_text(order);
    case REBOOT_RESULT_INVALID_ARGUMENT:
        // With the current slot, this result means that the environment variable is missing, so
        // the message names it.
        if (order.target == Target::CurrentSlot)
            return text + ": SYS_CUR_SLOT is unset";
        return text + ": invalid argument";
    default:
        return text;
    }
}

// The options, one by one: the exit code to end with, or nothing to go on.
// A second target is refused where it stands.
std::optional<int> parse_restart(int argc, char **argv, RestartArguments &order)
{
    // Makes the callback for one target option. `wanted` is copied, because each callback is
    // called later, during parsing, when this call has long returned; `order` is the caller's
    // object and outlives them.
    auto target = [&order](Target wanted) {
        return [&order, wanted](const char *, std::string &why) {
            // Only a different target is refused. "--pid 12 --pid 34" passes, and the later value
            // stands.
            if (order.target && *order.target != wanted) {
                why = std::string(target_option(*order.target)) + " and " + target_option(wanted) +
                      " exclude each other";
                return false;
            }
            order.target = wanted;
            return true;
        };
    };
    cli::Options options(kRestart, kRestartHelp);
    options
        .value("pid",
               [&order, pid = target(Target::Pid)](const char *value, std::string &why) {
                   // Claims the target first, so that after --slot the user reads that the two
                   // exclude each other, and not a complaint about the value.
                   if (!pid(value, why))
                       return false;
                   order.pid = value;
                   // An empty text, as from an unset shell variable in quotes, is refused rather
                   // than sent as a pid; the message points to --lf-pid for the environment's
                   // value.
                   if (!order.pid.empty())
                       return true;
                   why = "--pid wants a pid text (--lf-pid: SYS_LF_PID's)";
                   return false;
               })
        .action("lf-pid", target(Target::LfPid))
        .value("slot",
               [&order, slot = target(Target::Slot)](const char *value, std::string &why) {
                   // The && stops at a target conflict and leaves `why` with that message; the
                   // number is then not parsed.
                   return slot(value, why) && cli::int32_value("--slot", value, order.slot, why);
               })
        .action("current-slot", target(Target::CurrentSlot))
        .action("immediate", target(Target::Immediate))
        .flag("test", order.test)
        .flag("installation-test", order.installation_test)
        .value("reason",
               [&order](const char *value, std::string &why) {
                   uint32_t reason = 0;
                   if (!cli::uint32_value("--reason", value, reason, why))
                       return false;
                   // Set only after the number has parsed, so a bad value does not count as a
                   // reason given.
                   order.reason = reason;
                   return true;
               })
        .text("program", order.program)
        .text("extra", order.extra)
        .flag("quiet", order.quiet, 'q');
    return options.parse(argc, argv);
}

// What the options cannot tell one by one: the usage error's code, or
// nothing when the order can go.
std::optional<int> check_restart(const RestartArguments &order)
{
    // Comes first, because the checks below dereference the target when they build their messages.
    if (!order.target)
        return cli::usage_error(
            kRestart,
            "no target: give --pid PID, --lf-pid, --slot N, --current-slot or --immediate");
    if (order.test && order.installation_test)
        return cli::usage_error(kRestart, "--test and --installation-test exclude each other");
    bool tested = order.test || order.installation_test;
    // call_library() has no test call for these two targets and would order a plain restart
    // without a word about the test.
    if (tested && (order.target == Target::CurrentSlot || order.target == Target::Immediate))
        return cli::usage_error(kRestart,
                                std::string(target_option(*order.target)) + " has no test variant");
    // call_library() looks at the reason only in its pid cases, so with a slot it would be dropped
    // silently.
    if (order.reason && !by_pid(order))
        return cli::usage_error(kRestart, "--reason goes only with a restart by pid");
    // The library records the reason number only for the plain ordered
    // restart; with a test it would be dropped.
    if (order.reason && tested)
        return cli::usage_error(kRestart,
                                std::string("--reason goes only with an ordered restart, not ") +
                                    (order.test ? "--test" : "--installation-test"));
    return std::nullopt;
}

// Orders the restart and tells how it went: the exit code.
int order_restart(const RestartArguments &order)
{
    int32_t result = call_library(order);
    if (result != REBOOT_RESULT_OK) {
        // For an immediate restart just the printing counts: if the board answers -2, the message
        // shows "result -2", but the exit code is 1 and not the 3 of a rejected slot.
        int code = cli::report_failure(kRestart, failure_text(order, result), result);
        // The immediate restart passes the board's own answer on, which is
        // none of the library's results.
        return order.target == Target::Immediate ? cli::kNotPossible : code;
    }
    // Stands after the failure branch, because a cut matters only when the order went out. It goes
    // to standard error and is given with --quiet too.
    warn_if_extra_cut(order);
    if (!order.quiet)
        std::printf("%s ordered for %s\n", kind_text(order).c_str(), target_text(order).c_str());
    return cli::kSuccess;
}

} // namespace

int cmd_restart(int argc, char **argv)
{
    RestartArguments arguments;
    // The order of the three steps matters: parsing fills `arguments`, the check makes the target
    // certain, and only then may anything reach the board. An exit code from either of the first
    // two ends the command with nothing ordered.
    if (auto code = parse_restart(argc, argv, arguments))
        return *code;
    if (auto code = check_restart(arguments))
        return *code;
    return order_restart(arguments);
}

int cmd_power_cycle(int argc, char **argv)
{
    // Stays empty without --kind, so that "--supported --kind 0" can be refused although 0 is also
    // the default.
    std::optional<int32_t> kind;
    bool only_ask = false;
    bool quiet = false;
    cli::Options options(kPowerCycle, kPowerCycleHelp);
    options
        .value("kind",
               [&kind](const char *value, std::string &why) {
                   int32_t number = 0;
                   if (!cli::int32_value("--kind", value, number, why))
                       return false;
                   kind = number;
                   return true;
               })
        .flag("supported", only_ask)
        .flag("quiet", quiet, 'q');
    if (auto code = options.parse(argc, argv))
        return *code;
    if (only_ask && kind)
        return cli::usage_error(kPowerCycle,
                                "--kind goes only with a power cycle, not with --supported");

    // The board's answer is any number; only "can" and "cannot" become exit
    // codes, so that it never reads as one of the library's results.
    if (only_ask) {
        // Zero means yes here. An answer of 7 prints "not supported (answer 7)" and exits with 1;
        // with --quiet the exit code alone tells.
        int32_t answer = reboot_power_cycle_supported();
        if (!quiet && answer == 0)
            std::printf("supported\n");
        else if (!quiet)
            std::printf("not supported (answer %d)\n", answer);
        return answer == 0 ? cli::kSuccess : cli::kNotPossible;
    }
    // value_or(0) fills in the default only now, after the check above has used the difference
    // between no kind and 0.
    int32_t result = reboot_power_cycle(kind.value_or(0));
    if (result != REBOOT_RESULT_OK) {
        // The library gives -1 both when the board cannot be power-cycled
        // and when it refused the order; the board's own answer tells which.
        int32_t answer = reboot_power_cycle_supported();
        // An answer other than 0 means that the board cannot do it at all; 0 means that it could
        // but refused this order. Both paths report the first call's `result`, so the exit code
        // does not depend on this second question.
        if (answer != 0)
            return cli::report_failure(kPowerCycle,
                                       "the board cannot be power-cycled (answer " +
                                           std::to_string(answer) + "): nothing was ordered",
                                       result);
        return cli::report_failure(kPowerCycle, "the board refused the power cycle", result);
    }
    if (!quiet)
        std::printf("power cycle ordered (kind %d)\n", kind.value_or(0));
    return cli::kSuccess;
}
