// Steps shared by the restart orders of the reboot unit.
#pragma once

#include <cstdint>

namespace morvin {

inline constexpr const char *kLogOriginator = "TAV";
inline constexpr const char *kLogOrderedRestart = "Radio Initiates Ordered Cold Restart";
inline constexpr const char *kLogCrashRestart = "Radio Initiates Crash Cold Restart";

inline constexpr const char *kReasonOrdered = "Ordered restart";
inline constexpr const char *kReasonInstallationTest = "Ordered installation test";
inline constexpr const char *kReasonImmediate = "Ordered immediate restart";
inline constexpr const char *kReasonCrash = "Program Crash";

inline constexpr const char *kTypeNameCold = "Cold";
inline constexpr const char *kTypeNameColdWithTest = "Coldwtest";

struct RestartRecord {
    const char *log_text;
    const char *reason;
    const char *program;
    int32_t pid;
    const char *restart_type_name;
    int32_t rank;
    const char *load_module;
    const char *extra;
};

// The restart-log note followed by the event-log record; results ignored.
void write_restart_record(const RestartRecord &record);

// Sets boot mode 1 when SYS_MODE (read by the caller at the start of its
// order; null when unset) is unset or exactly "AUBOOT".
void apply_boot_mode_rule(const char *sys_mode);

// The ordered restart sequence shared by every ordered restart: finds the
// LMC (by `slot` when `by_slot`, else by the pid text `pid` or SYS_LF_PID),
// records the order, applies the boot-mode rule where needed, tells the
// event server and the subscribed threads, and restarts the board.
// Returns 0, or (by slot only, before anything was recorded) -1 when the LMC
// server is unreachable and -2 when it rejects the slot.
int32_t reboot_ordered_restart(const char *reason, const char *program,
                               const char *restart_type_name, const char *extra, const char *pid,
                               int32_t slot, bool by_slot, uint32_t restart_type);

} // namespace morvin
