/*
 * Joins originator and text into one note, null counting as empty, for the restart log and the
 * journal; the log's result is returned.
 */
#include "tovik.h"

#include <string>

#include "board_state.h"

extern "C" __attribute__((visibility("default"))) int32_t tovik_log(const char *originator,
                                                                    const char *text)
{
    std::string note =
        std::string(originator != nullptr ? originator : "") + " " + (text != nullptr ? text : "");
    int rc = board_state::append_line("restart_log", board_state::timestamp() + " " + note);
    board_state::journal("tovik", note);
    return rc;
}
