/*
 * Restart-log service of the board (substitute). tovik_log appends
 * "<time> <originator> <text>" to the file "restart_log" of the board's state
 * directory (BOARD_STATE_DIR, default "/run/board") and to its journal.
 */
#ifndef TOVIK_H
#define TOVIK_H

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

int32_t tovik_log(const char *originator, const char *text);

#ifdef __cplusplus
}
#endif

#endif
