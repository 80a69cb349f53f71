// Restart orders: the table of the kinds of order, the restart record and
// boot-mode rule they share, the immediate and crash restarts, the
// record-only exports, the ordered restart with the exports that name its
// LMC, the typed request, the power cycle and the boot-mode query.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <optional>

#include "export.h"
#include "kelbo.h"
#include "morvin.h"
#include "notification_protocol.h"
#include "tovik.h"
#include "trace.h"
#include "vask.h"

namespace morvin {
namespace {

constexpr const char *kLogOriginator = "TAV";
constexpr const char *kLogOrderedRestart = "Radio Initiates Ordered Cold Restart";
constexpr const char *kLogCrashRestart = "Radio Initiates Crash Cold Restart";

// One kind of restart order: what its record says, what the board restart
// is told, and by which flags the exports that serve several kinds choose
// it.
struct OrderKind {
    uint32_t type;         // the restart-type code, for the board restart
    const char *reason;    // the reason text of its record, unless the order brings its own
    const char *type_name; // the restart-type name of its record
    const char *log_text = kLogOrderedRestart; // the restart-log note before its record
    // An ordered restart: the LMC server is asked which LMC it concerns,
    // and the event server and the subscribers are told, before the board
    // restarts. The record-only update writes the records of these alone.
    bool needs_lmc = false;
    std::optional<uint32_t> request = {};       // the typed request that orders it
    std::optional<bool> installation_test = {}; // the test orders' flag (non-zero: true) for it
};

// clang-format off
constexpr OrderKind kOrderKinds[] = {
    {.type = REBOOT_TYPE_CRASH, .reason = "Program Crash", .type_name = "Cold",
     .log_text = kLogCrashRestart},
    {.type = REBOOT_TYPE_ORDERED, .reason = "Ordered restart", .type_name = "Cold",
     .needs_lmc = true, .request = REBOOT_REQUEST_ORDERED},
    {.type = REBOOT_TYPE_ORDERED_WITH_TEST, .reason = "Ordered restart", .type_name = "Coldwtest",
     .needs_lmc = true, .request = REBOOT_REQUEST_ORDERED_WITH_TEST, .installation_test = false},
    {.type = REBOOT_TYPE_IMMEDIATE, .reason = "Ordered immediate restart", .type_name = "Cold"},
    {.type = REBOOT_TYPE_ORDERED_INSTALLATION_TEST, .reason = "Ordered installation test",
     .type_name = "Cold", .needs_lmc = true, .request = REBOOT_REQUEST_INSTALLATION_TEST,
     .installation_test = true},
};
// clang-format on

// The kind that `match` accepts, or null.
template <typename Match> constexpr const OrderKind *find_kind(Match match)
{
    for (const OrderKind &kind : kOrderKinds) {
        if (match(kind))
            return &kind;
    }
    return nullptr;
}

constexpr const OrderKind &kind_of_type(uint32_t type)
{
    return *find_kind([type](const OrderKind &kind) { return kind.type == type; });
}

constexpr const OrderKind &kCrash = kind_of_type(REBOOT_TYPE_CRASH);
constexpr const OrderKind &kOrdered = kind_of_type(REBOOT_TYPE_ORDERED);
constexpr const OrderKind &kImmediate = kind_of_type(REBOOT_TYPE_IMMEDIATE);

constexpr const OrderKind *test_kind(bool installation_test)
{
    return find_kind(
        [=](const OrderKind &kind) { return kind.installation_test == installation_test; });
}

static_assert(test_kind(false) != nullptr && test_kind(true) != nullptr,
              "the test orders have a kind for either value of their flag");

// The restart-log note, then the event-log record, whose results nobody
// looks at. Every event-log record of the library goes through
// reboot_vask_write, its one way to the event-log service.
void write_restart_record(const OrderKind &kind, const char *reason, const char *program,
                          const char *extra)
{
    tovik_log(kLogOriginator, kind.log_text);
    reboot_vask_write(reason, program, 0, kind.type_name, 0, nullptr, extra);
}

// SYS_MODE as read (null: unset) names the automatic boot mode, or counts
// as naming it.
bool is_auboot(const char *sys_mode)
{
    return sys_mode == nullptr || std::strcmp(sys_mode, "AUBOOT") == 0;
}

// `sys_mode` as read at the start of the order.
void apply_boot_mode_rule(const char *sys_mode)
{
    if (is_auboot(sys_mode))
        kelbo_set_boot_mode(1);
}

constexpr size_t kReasonTextSize = 64;
constexpr int32_t kNotifyTimeoutSeconds = 5;
constexpr const char *kRestartEvent = "XLL_Restart";
constexpr const char *kPowerCycleEvent = "XLL_PowerCycle";

// What an export orders, its kind chosen.
struct Order {
    const OrderKind &kind;
    const char *program;
    const char *extra;
    const char *reason = kind.reason;
};

// What an ordered restart reads of the environment, once, before it asks
// anything of anybody.
struct OrderEnvironment {
    const char *lf_pid;
    const char *sys_mode;
};

OrderEnvironment read_order_environment()
{
    const char *lf_pid = std::getenv("SYS_LF_PID");
    return {lf_pid, std::getenv("SYS_MODE")};
}

// The LMC that an ordered restart concerns, known before anything is
// recorded: its slot (negative, or REBOOT_LMC_NONE, for none in particular)
// and whether the LMC server asked for the boot-mode rule.
struct Lmc {
    int32_t slot;
    char need_boot_mode = 0;
};

// The LMC whose pid text is `pid`, or SYS_LF_PID's when `pid` is null or
// empty; none in particular when the server cannot be reached or knows no
// such LMC. Never a failure.
Lmc lmc_of_pid(const char *pid, const char *lf_pid)
{
    const char *pid_text = (pid != nullptr && pid[0] != '\0') ? pid : lf_pid;
    if (reboot_lmc_server_init() != 0) {
        MORVIN_TRACE(ERROR, "Cannot locate or connect with lmc server");
        return {REBOOT_LMC_NONE};
    }
    char need_boot_mode = 0;
    int32_t slot = reboot_lmc_server_get_lmc_from_pid(pid_text, &need_boot_mode);
    return {slot, need_boot_mode};
}

// The slot of `lmc`, confirmed by the LMC server unless it is negative (a
// negative slot concerns no LMC of the server's list). 0, or the order's
// failure result.
int32_t confirm_slot(Lmc &lmc)
{
    if (lmc.slot < 0)
        return 0;
    if (reboot_lmc_server_init() != 0) {
        MORVIN_TRACE(ERROR, "Cannot locate or connect with lmc server");
        return REBOOT_RESULT_UNREACHABLE;
    }
    if (reboot_lmc_server_check_lmc(static_cast<uint32_t>(lmc.slot), &lmc.need_boot_mode) != 0) {
        MORVIN_TRACE(ERROR, "LMC %d is not valid", lmc.slot);
        return REBOOT_RESULT_REJECTED;
    }
    return 0;
}

// The ordered restart once its LMC is known, in an order that never
// changes: the record, the boot-mode rule where the LMC server asked for it
// or no LMC in particular is meant, the event server, the subscribed
// threads, the board restart. Nothing that answers here can stop it.
void reboot_ordered_restart(const Order &order, const Lmc &lmc, const char *sys_mode)
{
    write_restart_record(order.kind, order.reason, order.program, order.extra);
    if (lmc.need_boot_mode != 0 || lmc.slot < 0 || lmc.slot == REBOOT_LMC_NONE)
        apply_boot_mode_rule(sys_mode);

    // Cut to what a notification record carries.
    char notice[kNotifyTextSize];
    std::snprintf(notice, sizeof notice, "%s; %s", order.reason,
                  order.extra != nullptr ? order.extra : "");
    reboot_event_server_restart_notice(kRestartEvent, notice);
    reboot_notify(0, notice, kNotifyTimeoutSeconds);

    kelbo_restart_board(lmc.slot, order.kind.type);
}

int32_t order_by_pid(const Order &order, const char *pid)
{
    const OrderEnvironment environment = read_order_environment();
    reboot_ordered_restart(order, lmc_of_pid(pid, environment.lf_pid), environment.sys_mode);
    return REBOOT_RESULT_OK;
}

int32_t order_by_slot(const Order &order, int32_t slot)
{
    const OrderEnvironment environment = read_order_environment();
    Lmc lmc{slot};
    if (int32_t failure = confirm_slot(lmc))
        return failure;
    reboot_ordered_restart(order, lmc, environment.sys_mode);
    return REBOOT_RESULT_OK;
}

bool equals(const char *value, const char *text)
{
    return value != nullptr && std::strcmp(value, text) == 0;
}

} // namespace
} // namespace morvin

using namespace morvin;

MORVIN_EXPORT int32_t reboot_vask_write(const char *reason, const char *program, int32_t pid,
                                        const char *restart_type_name, int32_t rank,
                                        const char *load_module, const char *extra)
{
    return vask_write(reason, program, pid, restart_type_name, rank, load_module, extra);
}

MORVIN_EXPORT int32_t reboot_immediate(const char *program, const char *extra)
{
    apply_boot_mode_rule(std::getenv("SYS_MODE"));
    write_restart_record(kImmediate, kImmediate.reason, program, extra);
    return kelbo_restart_board(REBOOT_LMC_NONE, kImmediate.type);
}

MORVIN_EXPORT int32_t reboot_crash(const char *program, int32_t pid, int32_t rank,
                                   const char *load_module)
{
    tovik_log(kLogOriginator, kCrash.log_text);
    const char *lf_pid = std::getenv("SYS_LF_PID");
    reboot_vask_write(kCrash.reason, program, pid, kCrash.type_name, rank, load_module, lf_pid);
    return kelbo_restart_board(REBOOT_LMC_NONE, kCrash.type);
}

MORVIN_EXPORT void reboot_vask_update(const char *program, const char *extra, uint32_t restart_type)
{
    tovik_log(kLogOriginator, kLogOrderedRestart);
    const OrderKind *kind =
        find_kind([=](const OrderKind &k) { return k.needs_lmc && k.type == restart_type; });
    if (kind != nullptr)
        reboot_vask_write(kind->reason, program, 0, kind->type_name, 0, nullptr, extra);
}

MORVIN_EXPORT int32_t reboot_with_pid(const char *program, const char *extra, const char *pid)
{
    return order_by_pid({kOrdered, program, extra}, pid);
}

MORVIN_EXPORT int32_t reboot_with_slot(const char *program, const char *extra, int32_t slot)
{
    return order_by_slot({kOrdered, program, extra}, slot);
}

MORVIN_EXPORT int32_t reboot_with_current_slot(const char *program, const char *extra)
{
    const char *current = std::getenv("SYS_CUR_SLOT");
    if (current == nullptr) {
        // Without a slot the order would fall through to a restart of the
        // whole board, which nobody asked for.
        MORVIN_TRACE(ERROR, "SYS_CUR_SLOT is not set; no restart ordered");
        return REBOOT_RESULT_INVALID_ARGUMENT;
    }
    auto slot = static_cast<int32_t>(static_cast<uint32_t>(std::strtol(current, nullptr, 10)));
    return order_by_slot({kOrdered, program, extra}, slot);
}

MORVIN_EXPORT int32_t reboot_test_with_pid(const char *program, const char *extra,
                                           int32_t installation_test, const char *pid)
{
    return order_by_pid({*test_kind(installation_test != 0), program, extra}, pid);
}

MORVIN_EXPORT int32_t reboot_test_with_slot(const char *program, const char *extra,
                                            int32_t installation_test, int32_t slot)
{
    return order_by_slot({*test_kind(installation_test != 0), program, extra}, slot);
}

MORVIN_EXPORT int32_t reboot_with_pid2(const char *program, uint32_t reboot_reason,
                                       uint32_t request, const char *extra, const char *pid)
{
    if (request == REBOOT_REQUEST_POWER_CYCLE)
        return reboot_power_cycle(0);
    const OrderKind *kind = find_kind([=](const OrderKind &k) { return k.request == request; });
    if (kind == nullptr)
        return REBOOT_RESULT_INVALID_ARGUMENT;
    if (request != REBOOT_REQUEST_ORDERED)
        return order_by_pid({*kind, program, extra}, pid);
    // The caller's number goes into the record, where the history finds it.
    char reason[kReasonTextSize];
    std::snprintf(reason, sizeof reason, "%s - %u", kind->reason, reboot_reason);
    return order_by_pid({*kind, program, extra, reason}, pid);
}

MORVIN_EXPORT int32_t reboot_power_cycle(int32_t kind)
{
    if (kelbo_powercycle_supported() != 0)
        return REBOOT_RESULT_UNREACHABLE;
    reboot_event_server_restart_notice(kRestartEvent, "");
    reboot_event_server_restart_notice(kPowerCycleEvent, "");
    return kelbo_power_cycle(kind) == 0 ? REBOOT_RESULT_OK : REBOOT_RESULT_UNREACHABLE;
}

MORVIN_EXPORT int32_t reboot_power_cycle_supported(void)
{
    return kelbo_powercycle_supported();
}

MORVIN_EXPORT int32_t reboot_get_current_mode(void)
{
    const char *reset_cause = std::getenv("SYS_RESET_CAUSE");
    const char *restart_cause = std::getenv("SYS_RESTART_CAUSE");
    const char *mode = std::getenv("SYS_MODE");
    if (equals(reset_cause, "SYSTEM")) {
        if (equals(restart_cause, "ORDERED_WITH_TEST"))
            return REBOOT_MODE_ORDERED_WITH_TEST;
        if (equals(restart_cause, "ORDERED_INSTALLATION_TEST"))
            return REBOOT_MODE_ORDERED_INSTALLATION_TEST;
    }
    return is_auboot(mode) ? REBOOT_MODE_AUBOOT : REBOOT_MODE_OTHER;
}
