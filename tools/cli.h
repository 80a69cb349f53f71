// Shared pieces of the morvin tool: messages, tables and the mapping of the
// library's results onto exit codes. Each subcommand names itself in its
// messages as "morvin COMMAND" (cli_options.h parses its options).
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "cli_options.h"

namespace cli {

// Exit codes. Scripts read codes above 128 as signals, so the library's
// negative results get small codes of their own. 2 (kUsageError) is a bad
// argument: nothing was done.
inline constexpr int kSuccess = 0;
inline constexpr int kNotPossible = 1; // -1, or a board service's own failure
inline constexpr int kRejected = 3;    // -2
inline constexpr int kInvalid = 4;     // -3
inline constexpr int kSystemError = 5; // -4

// One subcommand: its name, a one-line summary for the command list, and
// its entry, called with argv[0] set to the subcommand's name.
struct Command {
    const char *name;
    const char *summary;
    int (*run)(int argc, char **argv);
};

// The exit code of a library result code (0, -1 to -4); any other non-zero
// result, such as a board service's answer passed on unchanged, gives 1.
int exit_code(int32_t result);

// Reports a failed library call on stderr ("morvin COMMAND: WHAT (result
// N)") and returns its exit code.
int report_failure(const std::string &program, const std::string &what, int32_t result);

// Prints "morvin COMMAND: warning: MESSAGE" on stderr.
void warn(const std::string &program, const std::string &message);

// Prints "morvin COMMAND: MESSAGE" on stderr.
void say(const std::string &program, const std::string &message);

// A text for the terminal: control characters shown as '?'.
std::string printable(std::string text);

// Prints a heading and rows in columns that line up, two blanks apart; the
// last column is not padded.
void print_table(const std::vector<std::string> &heading,
                 const std::vector<std::vector<std::string>> &rows);

// Prints one row of such a table: each column but the last padded to its
// `width` (a longer one is not cut) and two blanks.
void print_row(const std::vector<std::string> &row, const std::vector<size_t> &width);

} // namespace cli

// The subcommands, one family per file.
int cmd_restart(int argc, char **argv);
int cmd_power_cycle(int argc, char **argv);
int cmd_mode(int argc, char **argv);
int cmd_history(int argc, char **argv);
int cmd_wait(int argc, char **argv);
int cmd_notify(int argc, char **argv);
int cmd_subscribers(int argc, char **argv);
int cmd_trace(int argc, char **argv);
