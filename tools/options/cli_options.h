// The command-line options of our programs (the morvin tool's subcommands,
// morvin-sim): each option declared once, with what it does with its value.
// getopt_long reads the command line, so options come in any order, a long
// name may be cut short while it stays unique, "--" ends the options, and
// -h and --help print the help. Every message is one line on stderr that
// names the program:
//
//     morvin restart: unknown option '--bogus' (see morvin restart --help)
//
//     bool quiet = false;
//     cli::Options options("morvin notify", kHelp);
//     options.int32("cause", cause).flag("quiet", quiet, 'q');
//     std::vector<char *> texts;
//     if (auto code = options.parse(argc, argv, cli::Arguments::among_options, texts))
//         return *code;
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace cli {

// The exit code of a bad argument: nothing was done.
inline constexpr int kUsageError = 2;

// Prints "PROGRAM: MESSAGE (see PROGRAM --help)" on stderr and returns
// kUsageError. `program` as it names itself: "morvin restart", "morvin-sim".
int usage_error(const std::string &program, const std::string &message);

// Parses a whole signed 32-bit integer, decimal or, after "0x", hexadecimal,
// with an optional sign. A leading zero is a decimal digit like any other.
std::optional<int32_t> parse_int32(const char *text);

// The same for an unsigned 32-bit integer, without a sign.
std::optional<uint32_t> parse_uint32(const char *text);

// Why the value of `option` is refused: "--slot wants an integer, not 'x'".
std::string refused(const std::string &option, const std::string &wanted, const char *value);

// `text`, the value of `option` ("--slot", "-n"), as parse_int32() or
// parse_uint32() reads it. False, with `why` set, when it is not one.
bool int32_value(const std::string &option, const char *text, int32_t &to, std::string &why);
bool uint32_value(const std::string &option, const char *text, uint32_t &to, std::string &why);

// Where the arguments after the options may stand.
enum class Arguments {
    among_options, // anywhere: an option after them is still one
    after_options, // the first one ends the options (COMMAND [ARG...], whose
                   // ARGs are COMMAND's own)
};

class Options {
  public:
    // Takes an option's value (null for an option without one). False, with
    // `why` set, refuses it: parse() prints why and ends with a usage error.
    using Handler = std::function<bool(const char *value, std::string &why)>;

    // `program` names the program in its messages; `help` is printed on
    // stdout for -h and --help.
    Options(std::string program, const char *help);

    // The program's name in messages.
    const std::string &program() const { return program_; }

    // Every declaration takes the option's long name, without its dashes
    // (null for a short option alone), and its letter for the short form (0
    // for none).
    // An option without a value, which sets `to`.
    Options &flag(const char *name, bool &to, char letter = 0);
    // An option without a value that does more than set a flag.
    Options &action(const char *name, Handler take, char letter = 0);
    // An option with a value.
    Options &value(const char *name, Handler take, char letter = 0);
    // An option whose value is taken as it stands.
    Options &text(const char *name, std::string &to, char letter = 0);
    // An option whose value is a signed (or unsigned) 32-bit integer, as
    // parse_int32() (parse_uint32()) reads it.
    Options &int32(const char *name, int32_t &to, char letter = 0);
    Options &uint32(const char *name, uint32_t &to, char letter = 0);
    // --version, which prints `text` on stdout and ends the parse with 0.
    Options &version(const char *text);

    // Parses a program that takes no arguments after its options. Returns
    // the exit code to end with (0 after the help; kUsageError after a bad
    // option, a refused value or an argument, its message printed), or
    // nothing to go on.
    std::optional<int> parse(int argc, char **argv) const;
    // The same for a program that takes arguments, which it checks itself:
    // they are put into `arguments`.
    std::optional<int> parse(int argc, char **argv, Arguments where,
                             std::vector<char *> &arguments) const;

  private:
    struct Declared {
        std::string name; // empty for a short option alone
        char letter;
        bool has_value;
        Handler take;
    };

    Options &declare(const char *name, char letter, bool has_value, Handler take);
    // What getopt_long returns for the declared option at `index`: its
    // letter, or a code above every letter for a long option alone.
    int code_of(size_t index) const;
    // The option as the user writes it, for messages: "--slot" or "-n".
    static std::string shown(const char *name, char letter);
    // The message of an option that getopt_long did not take.
    std::string refusal(int c, int argc, char **argv) const;
    // Runs the parse; the position of the first argument, or the exit code.
    std::optional<int> scan(int argc, char **argv, Arguments where, int &first) const;

    std::string program_;
    const char *help_;
    const char *version_ = nullptr;
    std::vector<Declared> declared_;
};

} // namespace cli
