// The simulated board's life over several boots: what a boot ordered, read
// from its board state, and the start-up environment that the next boot
// gets from it, as a board gives it.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>

namespace morvin::sim {

// The start-up environment of one boot: the SYS_* variables that are set.
using Environment = std::map<std::string, std::string>;

// The number of the boot, from 1, in its environment.
inline constexpr const char *kBootNumber = "MORVIN_SIM_BOOT";

// The variables that the board's start-up sets or leaves unset.
inline constexpr const char *kStartupVariables[] = {"SYS_RESET_CAUSE", "SYS_RESTART_CAUSE",
                                                    "SYS_MODE", "SYS_CUR_SLOT", "SYS_LF_PID"};

// The last order of a boot that takes the board down, and the boot mode set.
struct LastOrder {
    enum class Kind { None, Restart, PowerCycle };
    Kind kind = Kind::None;
    int32_t slot = 0;          // Restart: the slot handed to the board
    uint32_t restart_type = 0; // Restart: the restart-type code
    int32_t power_cycle_kind = 0;
    std::optional<long> boot_mode; // the last boot mode set, if any
};

// Reads what a boot left in its board state directory (boot_mode, restart,
// power_cycle, and the journal for which of the last two came last). A power
// cycle that the board refused (its setting power_cycle_result, the answer
// of the reset-memory service, not 0) took nothing down and is none.
LastOrder read_last_order(const std::string &board_directory);

// The order in the reset-memory service's own words, as the board's
// journal and its reset line give it: "restart_board <slot> <type>" or
// "power_cycle <kind>"; nothing for other words.
std::optional<LastOrder> parse_order(const std::string &words);

// How a run of a boot ended, as the boot's first process saw it: its
// command exited or a signal ended it, or the board went down by an order
// that a process gave on the board's reset line. Kept in the boot's board
// state directory (run_end), where the simulator outside the boot finds it.
struct RunEnd {
    enum class Kind { Exited, Signaled, WentDown };
    Kind kind = Kind::Exited;
    int code = 0;        // Exited: the command's exit status; Signaled: the signal
    LastOrder order;     // WentDown: a restart or a power cycle
    long pid = 0;        // WentDown: the ordering process, numbered as inside the boot
    std::string process; // WentDown: its name
};
bool write_run_end(const std::string &board_directory, const RunEnd &end);
std::optional<RunEnd> read_run_end(const std::string &board_directory);

// "restart of type 512 (slot 4)", "power cycle"; empty for none.
std::string describe(const LastOrder &order);

// "went down: restart of type 512 (slot 4) ordered by pid 27 (myapp)",
// "went down: power cycle ordered by pid 27 (myapp)", "ended: its command
// exited with 0", "ended: its command was ended by signal 15 (Terminated)".
std::string describe(const RunEnd &end);

// The last process id handed out in a boot, kept in its board state
// directory (last_pid), from which the boot's next run goes on numbering.
std::optional<long> read_last_pid(const std::string &board_directory);
bool write_last_pid(const std::string &board_directory, long pid);

// Choices for a new boot, from the simulator's options.
struct BootSettings {
    std::optional<std::string> mode;   // SYS_MODE of the new boot
    std::optional<int32_t> slot;       // SYS_CUR_SLOT of the new boot
    std::optional<std::string> lf_pid; // SYS_LF_PID of the new boot
};

// SYS_RESTART_CAUSE after a restart of the given type.
const char *restart_cause(uint32_t restart_type);

// The start-up environment of the next boot, after a boot that had
// `previous` (empty: the first boot, from power-on) and ended with `order`:
//   SYS_RESET_CAUSE    "SYSTEM" after a restart order; "POWER_ON" after a
//                      power cycle, at the first boot, and at a boot that
//                      no order preceded
//   SYS_RESTART_CAUSE  after a restart, by its type (restart_cause());
//                      "POWER_CYCLE" after a power cycle; otherwise unset
//   SYS_MODE           "AUBOOT" when boot mode 1 was set, "MODE_<n>" for
//                      another boot mode n; otherwise the previous boot's
//                      (at the first boot "AUBOOT")
//   SYS_CUR_SLOT       the restarted slot when it named an LMC (0 to 14);
//                      otherwise the previous boot's (at the first boot 0)
//   SYS_LF_PID         the previous boot's, unset at the first boot
// and MORVIN_SIM_BOOT, the boot's number, from 1.
// Each setting that is given takes the place of what the rule gives.
Environment next_boot(const Environment &previous, const LastOrder &order,
                      const BootSettings &settings);

// A boot's environment file: "NAME=VALUE" lines.
Environment read_environment(const std::string &path);
bool write_environment(const std::string &path, const Environment &environment);

} // namespace morvin::sim
