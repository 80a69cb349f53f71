// Shared pieces of the morvin tool: argument parsing, messages and the
// mapping of the library's results onto exit codes.
#pragma once

#include <getopt.h>

#include <cstdint>
#include <optional>
#include <string>

namespace cli {

// Exit code of a bad argument: nothing was done.
inline constexpr int kUsageError = 2;

// One subcommand: its name, a one-line summary for the command list, and
// its entry, called with argv[0] set to the subcommand's name.
struct Command {
    const char *name;
    const char *summary;
    int (*run)(int argc, char **argv);
};

// The exit code that carries a library result: 0 for 0, otherwise the low
// 8 bits (so -1 gives 255, -4 gives 252), and 1 for a non-zero result whose
// low 8 bits are zero, so that a failure never exits as a success.
int exit_code(int32_t result);

// A short description of a negative result code, or null.
const char *result_text(int32_t result);

// Prints "morvin COMMAND: MESSAGE (see morvin COMMAND --help)" on stderr and
// returns kUsageError.
int usage_error(const char *command, const std::string &message);

// Reports a failed library call on stderr ("morvin COMMAND: what: result N
// (meaning)") and returns its exit code.
int report_failure(const char *command, const char *what, int32_t result);

// Parses a whole decimal (or 0x hexadecimal) signed 32-bit integer.
std::optional<int32_t> parse_int32(const char *text);

// Parses a whole decimal unsigned 32-bit integer.
std::optional<uint32_t> parse_uint32(const char *text);

// getopt_long over a subcommand's arguments, with its own one-line
// messages: returns the option's value, -1 at the end of the options, or a
// negative value below -1 after it has printed a message for a bad option.
class Options {
  public:
    // `shortopts` as for getopt_long, without the leading ':'.
    Options(const char *command, int argc, char **argv, const char *shortopts,
            const option *longopts);
    int next();
    // The position of the first argument after the options.
    int index() const { return optind; }
    // For a subcommand that takes no argument after its options: 0 when
    // none follows, else the usage error, its message printed.
    int refuse_arguments() const;

  private:
    const char *command_;
    int argc_;
    char **argv_;
    const option *longopts_;
    std::string shortopts_;
};

inline constexpr int kBadOption = -2;

} // namespace cli

// The subcommands, one family per file.
int cmd_restart(int argc, char **argv);
int cmd_power_cycle(int argc, char **argv);
int cmd_mode(int argc, char **argv);
int cmd_history(int argc, char **argv);
int cmd_wait(int argc, char **argv);
int cmd_notify(int argc, char **argv);
int cmd_subscribers(int argc, char **argv);
