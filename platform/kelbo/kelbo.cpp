#include "kelbo.h"

#include <string>

#include "board_state.h"
#include "reset_line.h"

#define KELBO_API extern "C" __attribute__((visibility("default")))

KELBO_API int32_t kelbo_set_boot_mode(int32_t mode)
{
    std::string text = std::to_string(mode);
    board_state::write_file("boot_mode", text);
    board_state::journal("kelbo", "set_boot_mode " + text);
    return 0;
}

KELBO_API int32_t kelbo_restart_board(int32_t slot, uint32_t restart_type)
{
    std::string text = std::to_string(slot) + " " + std::to_string(restart_type);
    board_state::write_file("restart", text);
    board_state::journal("kelbo", "restart_board " + text);
    // Recorded first, so that the next boot finds it: inside morvin-sim the
    // board goes down here, and the call does not come back.
    board_state::pull_reset_line("restart_board " + text);
    return 0;
}

KELBO_API int32_t kelbo_power_cycle(int32_t kind)
{
    std::string text = std::to_string(kind);
    board_state::write_file("power_cycle", text);
    board_state::journal("kelbo", "power_cycle " + text);
    int32_t result = static_cast<int32_t>(board_state::read_number("power_cycle_result", 0));
    // Only a power cycle that the board takes turns the power off.
    if (result == 0)
        board_state::pull_reset_line("power_cycle " + text);
    return result;
}

KELBO_API int32_t kelbo_powercycle_supported(void)
{
    return static_cast<int32_t>(board_state::read_number("powercycle_supported", 0));
}
