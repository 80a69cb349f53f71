// Restart orders: the restart record and boot-mode rule they share, the
// immediate and crash restarts, and the record-only exports.
#include "booti/reboot_internal.h"

#include <cstdlib>
#include <cstring>

#include "export.h"
#include "kelbo.h"
#include "morvin.h"
#include "tovik.h"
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

}  // namespace morvin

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
    write_restart_record({kLogOrderedRestart, kReasonImmediate, program, 0, kTypeNameCold, 0,
                          nullptr, extra});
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

MORVIN_EXPORT void reboot_vask_update(const char *program, const char *extra,
                                      uint32_t restart_type)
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
