// Stand-ins for the board services, defined in the test program itself so
// that the library's calls bind to them: every call is recorded, in order,
// as one line of text, and the results are the test's to choose.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace board_calls {

struct Results {
    int32_t restart_board = 0;
    int32_t power_cycle = 0;
    int32_t powercycle_supported = 0;
    int32_t vask_write = 0;
};

// The calls since the last reset, e.g. "kelbo_restart_board(15, 768)",
// "tovik_log(TAV, Radio Initiates Ordered Cold Restart)",
// "vask_write(Program Crash, prog, 7, Cold, 2, lm, <null>)".
std::vector<std::string> calls();

// Forgets the calls and restores the default results.
void reset();

Results &results();

// Appends a line of the test's own to the same record (for ordering checks
// against other stand-ins).
void note(const std::string &line);

} // namespace board_calls
