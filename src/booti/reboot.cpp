// Restart orders: the restart record and boot-mode rule they share, the
// immediate and crash restarts, the record-only exports, the ordered restart
// sequence with the exports that choose its arguments, the typed request,
// the power cycle and the boot-mode query.
#include "booti/reboot_internal.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "export.h"
#include "kelbo.h"
#include "morvin.h"
#include "tovik.h"
#include "trace.h"
#include "vask.h"

namespace morvin {

void write_restart_record(const RestartRecord &record)
{
    tovik_log(kLogOriginator, record.log_text);
    reboot_vask_write(record.reason, record.program, record.pid, record.restart_type_name,
                      record.rank, record.load_module, record.extra);
}

void apply_boot_mode_rule(const char *sys_mode)
{
    if (sys_mode == nullptr || std::strcmp(sys_mode, "AUBOOT") == 0)
        kelbo_set_boot_mode(1);
}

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
    write_restart_record(
        {kLogOrderedRestart, kReasonImmediate, program, 0, kTypeNameCold, 0, nullptr, extra});
    return kelbo_restart_board(REBOOT_LMC_NONE, REBOOT_TYPE_IMMEDIATE);
}

MORVIN_EXPORT int32_t reboot_crash(const char *program, int32_t pid, int32_t rank,
                                   const char *load_module)
{
    tovik_log(kLogOriginator, kLogCrashRestart);
    const char *lf_pid = std::getenv("SYS_LF_PID");
    reboot_vask_write(kReasonCrash, program, pid, kTypeNameCold, rank, load_module, lf_pid);
    return kelbo_restart_board(REBOOT_LMC_NONE, REBOOT_TYPE_CRASH);
}

MORVIN_EXPORT void reboot_vask_update(const char *program, const char *extra, uint32_t restart_type)
{
    tovik_log(kLogOriginator, kLogOrderedRestart);
    const char *reason = nullptr;
    const char *type_name = kTypeNameCold;
    switch (restart_type) {
    case REBOOT_TYPE_ORDERED:
        reason = kReasonOrdered;
        break;
    case REBOOT_TYPE_ORDERED_WITH_TEST:
        reason = kReasonOrdered;
        type_name = kTypeNameColdWithTest;
        break;
    case REBOOT_TYPE_ORDERED_INSTALLATION_TEST:
        reason = kReasonInstallationTest;
        break;
    default:
        return;
    }
    reboot_vask_write(reason, program, 0, type_name, 0, nullptr, extra);
}

namespace morvin {

namespace {

// The notice text goes into a notification record whose text field holds
// 203 characters and its terminator.
constexpr size_t kNoticeTextSize = 204;
constexpr size_t kReasonTextSize = 64;
constexpr int32_t kNotifyTimeoutSeconds = 5;
constexpr const char *kRestartEvent = "XLL_Restart";
constexpr const char *kPowerCycleEvent = "XLL_PowerCycle";

// The slot of a by-slot order, confirmed by the LMC server. Returns 0, or
// the order's failure result.
int32_t confirm_slot(int32_t slot, char *need_boot_mode)
{
    if (slot < 0)
        return 0; // a negative slot concerns no LMC of the server's list
    if (reboot_lmc_server_init() != 0) {
        MORVIN_TRACE(ERROR, "Cannot locate or connect with lmc server");
        return REBOOT_RESULT_UNREACHABLE;
    }
    if (reboot_lmc_server_check_lmc(static_cast<uint32_t>(slot), need_boot_mode) != 0) {
        MORVIN_TRACE(ERROR, "LMC %d is not valid", slot);
        return REBOOT_RESULT_REJECTED;
    }
    return 0;
}

// The slot of the LMC whose pid text is `pid`, or of the LMC named by
// SYS_LF_PID; no particular LMC when the server cannot tell.
int32_t slot_of_pid(const char *pid, const char *lf_pid, char *need_boot_mode)
{
    const char *pid_text = (pid != nullptr && pid[0] != '\0') ? pid : lf_pid;
    if (reboot_lmc_server_init() != 0) {
        MORVIN_TRACE(ERROR, "Cannot locate or connect with lmc server");
        return REBOOT_LMC_NONE;
    }
    return reboot_lmc_server_get_lmc_from_pid(pid_text, need_boot_mode);
}

int32_t ordered_restart_by_pid(const char *reason, const char *program,
                               const char *restart_type_name, const char *extra, const char *pid,
                               uint32_t restart_type)
{
    return reboot_ordered_restart(reason, program, restart_type_name, extra, pid, -1, false,
                                  restart_type);
}

int32_t ordered_restart_by_slot(const char *reason, const char *program,
                                const char *restart_type_name, const char *extra, int32_t slot,
                                uint32_t restart_type)
{
    return reboot_ordered_restart(reason, program, restart_type_name, extra, nullptr, slot, true,
                                  restart_type);
}

} // namespace

int32_t reboot_ordered_restart(const char *reason, const char *program,
                               const char *restart_type_name, const char *extra, const char *pid,
                               int32_t slot, bool by_slot, uint32_t restart_type)
{
    const char *lf_pid = std::getenv("SYS_LF_PID");
    const char *sys_mode = std::getenv("SYS_MODE");
    char need_boot_mode = 0;

    if (by_slot) {
        int32_t result = confirm_slot(slot, &need_boot_mode);
        if (result != 0)
            return result;
    } else {
        slot = slot_of_pid(pid, lf_pid, &need_boot_mode);
    }

    write_restart_record(
        {kLogOrderedRestart, reason, program, 0, restart_type_name, 0, nullptr, extra});
    if (need_boot_mode != 0 || slot < 0 || slot == REBOOT_LMC_NONE)
        apply_boot_mode_rule(sys_mode);

    char notice[kNoticeTextSize];
    std::snprintf(notice, sizeof notice, "%s; %s", reason, extra != nullptr ? extra : "");
    reboot_event_server_restart_notice(kRestartEvent, notice);
    reboot_notify(0, notice, kNotifyTimeoutSeconds);

    kelbo_restart_board(slot, restart_type);
    return REBOOT_RESULT_OK;
}

} // namespace morvin

namespace {

bool equals(const char *value, const char *text)
{
    return value != nullptr && std::strcmp(value, text) == 0;
}

const char *test_reason(int32_t installation_test)
{
    return installation_test != 0 ? kReasonInstallationTest : kReasonOrdered;
}

const char *test_type_name(int32_t installation_test)
{
    return installation_test != 0 ? kTypeNameCold : kTypeNameColdWithTest;
}

uint32_t test_type(int32_t installation_test)
{
    return installation_test != 0 ? REBOOT_TYPE_ORDERED_INSTALLATION_TEST
                                  : REBOOT_TYPE_ORDERED_WITH_TEST;
}

} // namespace

MORVIN_EXPORT int32_t reboot_with_pid(const char *program, const char *extra, const char *pid)
{
    return ordered_restart_by_pid(kReasonOrdered, program, kTypeNameCold, extra, pid,
                                  REBOOT_TYPE_ORDERED);
}

MORVIN_EXPORT int32_t reboot_with_slot(const char *program, const char *extra, int32_t slot)
{
    return ordered_restart_by_slot(kReasonOrdered, program, kTypeNameCold, extra, slot,
                                   REBOOT_TYPE_ORDERED);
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
    return reboot_with_slot(program, extra, slot);
}

MORVIN_EXPORT int32_t reboot_test_with_pid(const char *program, const char *extra,
                                           int32_t installation_test, const char *pid)
{
    return ordered_restart_by_pid(test_reason(installation_test), program,
                                  test_type_name(installation_test), extra, pid,
                                  test_type(installation_test));
}

MORVIN_EXPORT int32_t reboot_test_with_slot(const char *program, const char *extra,
                                            int32_t installation_test, int32_t slot)
{
    return ordered_restart_by_slot(test_reason(installation_test), program,
                                   test_type_name(installation_test), extra, slot,
                                   test_type(installation_test));
}

MORVIN_EXPORT int32_t reboot_with_pid2(const char *program, uint32_t reboot_reason,
                                       uint32_t request, const char *extra, const char *pid)
{
    switch (request) {
    case REBOOT_REQUEST_ORDERED: {
        char reason[kReasonTextSize];
        std::snprintf(reason, sizeof reason, "%s - %u", kReasonOrdered, reboot_reason);
        return ordered_restart_by_pid(reason, program, kTypeNameCold, extra, pid,
                                      REBOOT_TYPE_ORDERED);
    }
    case REBOOT_REQUEST_POWER_CYCLE:
        return reboot_power_cycle(0);
    case REBOOT_REQUEST_ORDERED_WITH_TEST:
        return ordered_restart_by_pid(kReasonOrdered, program, kTypeNameColdWithTest, extra, pid,
                                      REBOOT_TYPE_ORDERED_WITH_TEST);
    case REBOOT_REQUEST_INSTALLATION_TEST:
        return ordered_restart_by_pid(kReasonInstallationTest, program, kTypeNameCold, extra, pid,
                                      REBOOT_TYPE_ORDERED_INSTALLATION_TEST);
    default:
        return REBOOT_RESULT_INVALID_ARGUMENT;
    }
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
    return (mode == nullptr || std::strcmp(mode, "AUBOOT") == 0) ? REBOOT_MODE_AUBOOT
                                                                 : REBOOT_MODE_OTHER;
}
