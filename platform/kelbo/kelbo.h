/*
 * Reset-memory service of the board (substitute): boot mode, board restart
 * and power cycle. On the simulated board every request is recorded in the
 * board's state directory (BOARD_STATE_DIR, default "/run/board"):
 *   boot_mode             the last boot mode set
 *   restart               "<slot> <restart_type>" of the last restart order
 *   power_cycle           the `kind` of the last power-cycle order
 *   journal               one line per request, in order
 * and two settings are read from it:
 *   powercycle_supported  the answer of kelbo_powercycle_supported (default 0)
 *   power_cycle_result    the result of kelbo_power_cycle (default 0)
 * Inside morvin-sim the board goes down: kelbo_restart_board, and
 * kelbo_power_cycle when the board takes it (power_cycle_result 0), record
 * the order and then do not return: they tell the simulator, which listens
 * on the socket reset_line of the state directory, and it ends every
 * process of the boot. Elsewhere (tests, a plain sandbox) they record the
 * order and return: kelbo_restart_board returns 0.
 */
#ifndef KELBO_H
#define KELBO_H

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

int32_t kelbo_set_boot_mode(int32_t mode);
int32_t kelbo_restart_board(int32_t slot, uint32_t restart_type);
int32_t kelbo_power_cycle(int32_t kind);
int32_t kelbo_powercycle_supported(void);

#ifdef __cplusplus
}
#endif

#endif
