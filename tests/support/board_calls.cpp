/*
 * Stands in for the board services: each C function formats its arguments into one line, appends
 * it through note(), and then returns either a fixed 0 or the result that the test chose. Tests
 * read the lines back with calls() and start afresh with reset().
 */
#include "board_calls.h"

#include <mutex>

#include "kelbo.h"
#include "tovik.h"
#include "vask.h"

namespace board_calls {

namespace {

std::mutex g_mutex;
std::vector<std::string> g_calls;
Results g_results;

// Building a std::string from a null pointer is undefined, so null gets a visible text of its own.
std::string text(const char *s)
{
    return s != nullptr ? s : "<null>";
}

} // namespace

std::vector<std::string> calls()
{
    // The copy is made under the lock, so the caller can walk it while other threads add lines.
    std::lock_guard lock(g_mutex);
    return g_calls;
}

void reset()
{
    std::lock_guard lock(g_mutex);
    g_calls.clear();
    g_results = Results{};
}

Results &results()
{
    // The reference is used outside g_mutex: choose results before other threads make calls.
    return g_results;
}

void note(const std::string &line)
{
    std::lock_guard lock(g_mutex);
    g_calls.push_back(line);
}

} // namespace board_calls

using board_calls::note;
using board_calls::results;

extern "C" int32_t kelbo_set_boot_mode(int32_t mode)
{
    note("kelbo_set_boot_mode(" + std::to_string(mode) + ")");
    return 0;
}

extern "C" int32_t kelbo_restart_board(int32_t slot, uint32_t restart_type)
{
    // Recorded before the result is read, so a call made to fail is still listed.
    note("kelbo_restart_board(" + std::to_string(slot) + ", " + std::to_string(restart_type) + ")");
    return results().restart_board;
}

extern "C" int32_t kelbo_power_cycle(int32_t kind)
{
    note("kelbo_power_cycle(" + std::to_string(kind) + ")");
    return results().power_cycle;
}

extern "C" int32_t kelbo_powercycle_supported(void)
{
    note("kelbo_powercycle_supported()");
    return results().powercycle_supported;
}

extern "C" int32_t tovik_log(const char *originator, const char *text_)
{
    note("tovik_log(" + board_calls::text(originator) + ", " + board_calls::text(text_) + ")");
    return 0;
}

extern "C" int32_t vask_write(const char *reason, const char *program, int32_t pid,
                              const char *restart_type_name, int32_t rank, const char *load_module,
                              const char *extra)
{
    using board_calls::text;
    // Arguments are joined unquoted, so a comma inside one looks like a separator.
    note("vask_write(" + text(reason) + ", " + text(program) + ", " + std::to_string(pid) + ", " +
         text(restart_type_name) + ", " + std::to_string(rank) + ", " + text(load_module) + ", " +
         text(extra) + ")");
    return results().vask_write;
}
