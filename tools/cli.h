// Shared pieces of the morvin tool: argument parsing, messages and the
// mapping of the library's results onto exit codes.
#pragma once

#include <getopt.h>

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace cli {

// Exit codes. Scripts read codes above 128 as signals, so the library's
// negative results get small codes of their own.
inline constexpr int kSuccess = 0;
inline constexpr int kNotPossible = 1; // -1, or a board service's own failure
inline constexpr int kUsageError = 2;  // a bad argument: nothing was done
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

// Prints "morvin COMMAND: MESSAGE (see morvin COMMAND --help)" on stderr and
// returns kUsageError.
int usage_error(const char *command, const std::string &message);

// Reports a failed library call on stderr ("morvin COMMAND: WHAT (result
// N)") and returns its exit code.
int report_failure(const char *command, const std::string &what, int32_t result);

// Prints "morvin COMMAND: warning: MESSAGE" on stderr.
void warn(const char *command, const std::string &message);

// Parses a whole signed 32-bit integer, decimal or, after "0x", hexadecimal,
// with an optional sign. A leading zero is a decimal digit like any other.
std::optional<int32_t> parse_int32(const char *text);

// The same for an unsigned 32-bit integer, without a sign.
std::optional<uint32_t> parse_uint32(const char *text);

// A text for the terminal: control characters shown as '?'.
std::string printable(std::string text);

// Prints a heading and rows in columns that line up, two blanks apart; the
// last column is not padded.
void print_table(const std::vector<std::string> &heading,
                 const std::vector<std::vector<std::string>> &rows);

// getopt_long over a subcommand's arguments, with the help option that
// every subcommand has (-h, --help) and one-line messages of its own:
//
//     cli::Options parser(name, argc, argv, "n:", options, kHelp);
//     for (int c; (c = parser.next()) != -1;) { ... }
//     if (auto code = parser.finish())
//         return *code;
class Options {
  public:
    // `shortopts` as for getopt_long, without the leading ':' (a leading
    // '+' ends the options at the first argument); `longopts`
    // ends with an empty entry. Neither names the help option: it prints
    // `help` on stdout.
    Options(const char *command, int argc, char **argv, const char *shortopts,
            const option *longopts, const char *help);
    // The next option's value, or -1 when the options are over: at their
    // end, after the help, or after a bad option's message.
    int next();
    // The current option's value as a signed (or unsigned) 32-bit integer,
    // decimal or 0x hexadecimal. False when it is not one, its message
    // printed.
    bool int32_value(const char *option_name, int32_t &to) const;
    bool uint32_value(const char *option_name, uint32_t &to) const;
    // After the options, for a subcommand that takes no argument after them:
    // the exit code to end with (0 after the help; the usage error after a
    // bad option or an argument, its message printed), or nothing to go on.
    std::optional<int> finish() const;
    // The same for a subcommand that takes arguments, which it checks itself.
    std::optional<int> finish_options() const;
    // The position of the first argument after the options.
    int index() const { return optind; }

  private:
    enum class End { options, help, bad_option };

    const char *command_;
    int argc_;
    char **argv_;
    const char *help_;
    std::vector<option> longopts_;
    std::string shortopts_;
    End end_ = End::options;
};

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
