// The simulated board's state: a directory of small plain files that the
// substitutes of the board services write and that tests, tools and the
// demo read. Default "/run/board"; BOARD_STATE_DIR overrides it.
#pragma once

#include <string>
#include <string_view>

namespace board_state {

// The state directory as configured now (read at each call).
std::string directory();

// Path of one file of the state directory.
std::string path(std::string_view name);

// Creates the state directory (and its parents) when missing.
bool ensure_directory();

// Appends `line` (a line feed is added) to the named file in one write, so
// that concurrent writers never interleave. Returns 0 or a negative errno.
int append_line(std::string_view name, std::string_view line);

// Replaces the named file's content with `text` plus a line feed.
int write_file(std::string_view name, std::string_view text);

// Reads an integer setting from the named file; `fallback` when the file is
// missing or holds no number.
long read_number(std::string_view name, long fallback);

// Appends one line to the board's journal: every service call in the order
// the board saw them, "<service> <what>".
void journal(std::string_view service, std::string_view what);

// Local time as "YYYY-MM-DD HH:MM:SS.mmm" (23 characters).
std::string timestamp();

} // namespace board_state
