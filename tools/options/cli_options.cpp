/*
 * Turns a command line into calls of handlers that a program declared beforehand, and gives back
 * either an exit code or leave to go on. Declarations collect in a vector; scan() builds
 * getopt_long's tables from it, runs the loop and hands each value to the matching handler, which
 * writes into the caller's variable or gives a reason for refusing. Both parse() forms sit on
 * scan() and differ in what they do with the arguments left over. All declarations must come
 * before parse(), and the variables they name must still exist then. The scan uses getopt's global
 * state, so two parses must not run at once.
 */
#include "cli_options.h"

#include <getopt.h>

#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <limits>

namespace cli {

namespace {

// getopt_long's value of the Nth declared option; above every letter.
constexpr int kFirstDeclared = 256;
// 255, just below the codes of declared options, so it cannot meet one of them; refusal() also
// uses it as the upper bound for letters.
constexpr int kVersion = kFirstDeclared - 1;

// strtoll with base 0 would read "010" as octal and refuse "08"; the base
// is chosen here, from the "0x" prefix alone.
template <typename T> std::optional<T> parse_whole(const char *text, bool sign_allowed)
{
    if (text == nullptr)
        return std::nullopt;
    const char *digits = text;
    bool negative = false;
    // The sign is taken off by hand, so that the digits behind it can be checked before strtoull
    // sees them. Without sign_allowed, "-1" fails at the digit test below.
    if (sign_allowed && (*digits == '+' || *digits == '-')) {
        negative = *digits == '-';
        ++digits;
    }
    int base = 10;
    // A bare "0x" leaves nothing behind the prefix and is refused by the digit test.
    if (digits[0] == '0' && (digits[1] == 'x' || digits[1] == 'X')) {
        base = 16;
        digits += 2;
    }
    // strtoull itself would skip blanks and take a second sign.
    bool digit_first = base == 16 ? std::isxdigit(static_cast<unsigned char>(*digits)) != 0
                                  : std::isdigit(static_cast<unsigned char>(*digits)) != 0;
    if (!digit_first)
        return std::nullopt;
    // strtoull tells an overflow through errno and does not clear it on success, so an older error
    // would look like one.
    errno = 0;
    char *end = nullptr;
    unsigned long long magnitude = std::strtoull(digits, &end, base);
    // *end refuses trailing text such as "12k". The limit of 2^32 keeps the magnitude small enough
    // to convert to long long and negate without overflow; the exact range of T is checked after
    // that.
    if (errno != 0 || *end != '\0' || magnitude > (1ull << 32))
        return std::nullopt;
    long long value =
        negative ? -static_cast<long long>(magnitude) : static_cast<long long>(magnitude);
    // "-2147483648" has the magnitude 2147483648 and just fits int32_t; without the minus it is
    // refused here. For uint32_t, 4294967296 passes the limit above and stops here.
    if (value < static_cast<long long>(std::numeric_limits<T>::min()) ||
        value > static_cast<long long>(std::numeric_limits<T>::max()))
        return std::nullopt;
    return static_cast<T>(value);
}

// A parsed value into `to`; none, its refusal into `why`.
template <typename T>
bool take(const std::optional<T> &value, T &to, std::string &why, const std::string &refusal)
{
    // `to` keeps its earlier value on a refusal, so a default set by the caller survives.
    if (!value) {
        why = refusal;
        return false;
    }
    to = *value;
    return true;
}

} // namespace

int usage_error(const std::string &program, const std::string &message)
{
    std::fprintf(stderr, "%s: %s (see %s --help)\n", program.c_str(), message.c_str(),
                 program.c_str());
    return kUsageError;
}

std::optional<int32_t> parse_int32(const char *text)
{
    return parse_whole<int32_t>(text, true);
}

std::optional<uint32_t> parse_uint32(const char *text)
{
    return parse_whole<uint32_t>(text, false);
}

// `value` is joined on as a C string and must not be null.
std::string refused(const std::string &option, const std::string &wanted, const char *value)
{
    return option + " wants " + wanted + ", not '" + value + "'";
}

bool int32_value(const std::string &option, const char *text, int32_t &to, std::string &why)
{
    // The refusal is built before take() looks at the result, so `text` must not be null here,
    // although parse_int32() itself accepts null. scan() passes optarg for an option with a value.
    return take(parse_int32(text), to, why, refused(option, "an integer", text));
}

bool uint32_value(const std::string &option, const char *text, uint32_t &to, std::string &why)
{
    return take(parse_uint32(text), to, why,
                refused(option, "a number from 0 to 4294967295", text));
}

Options::Options(std::string program, const char *help) : program_(std::move(program)), help_(help)
{
}

Options &Options::declare(const char *name, char letter, bool has_value, Handler take)
{
    // A null name is stored as an empty one, which scan() leaves out of the long options.
    declared_.push_back({name != nullptr ? name : "", letter, has_value, std::move(take)});
    return *this;
}

Options &Options::flag(const char *name, bool &to, char letter)
{
    // The lambda holds a reference to the caller's variable; the variable must outlive every
    // parse() of this object.
    return declare(name, letter, false, [&to](const char *, std::string &) {
        to = true;
        return true;
    });
}

Options &Options::action(const char *name, Handler take, char letter)
{
    return declare(name, letter, false, std::move(take));
}

Options &Options::value(const char *name, Handler take, char letter)
{
    return declare(name, letter, true, std::move(take));
}

Options &Options::text(const char *name, std::string &to, char letter)
{
    return declare(name, letter, true, [&to](const char *value, std::string &) {
        to = value;
        return true;
    });
}

Options &Options::int32(const char *name, int32_t &to, char letter)
{
    // The option's display name is made now and owned by the lambda, so a refusal does not need
    // `name` to be still valid.
    return declare(name, letter, true,
                   [&to, option = shown(name, letter)](const char *value, std::string &why) {
                       return int32_value(option, value, to, why);
                   });
}

Options &Options::uint32(const char *name, uint32_t &to, char letter)
{
    return declare(name, letter, true,
                   [&to, option = shown(name, letter)](const char *value, std::string &why) {
                       return uint32_value(option, value, to, why);
                   });
}

Options &Options::version(const char *text)
{
    // Only the pointer is kept, so the text must last until the parse. A non-null pointer is also
    // what makes scan() accept --version.
    version_ = text;
    return *this;
}

int Options::code_of(size_t index) const
{
    // An option at index 2 without a letter gets 256 + 2 = 258; with the letter 'n' it gets 'n'.
    // scan() both registers and recognises options by this code.
    char letter = declared_[index].letter;
    return letter != 0 ? letter : kFirstDeclared + static_cast<int>(index);
}

std::string Options::shown(const char *name, char letter)
{
    if (name != nullptr)
        return std::string("--") + name;
    return std::string("-") + letter;
}

std::string Options::refusal(int c, int argc, char **argv) const
{
    // optind normally stands just past the argument being refused; the bounds keep the lookup
    // inside argv.
    const char *arg = optind > 0 && optind <= argc ? argv[optind - 1] : "";
    if (c == ':')
        return std::string("option needs a value: '") + arg + "'";
    // An unknown letter may stand among others ("-qx"), where the argument
    // would not tell which; a long option, or one given a value it does not
    // take, is named as written.
    bool declared = optopt == 'h';
    for (const Declared &option : declared_)
        declared = declared || option.letter == optopt;
    // optopt holds the unknown letter for "-x" but 0 for an unknown long option. When a known long
    // option is given an unwanted value, as in "--help=x", it holds that option's own code, which
    // `declared` or the kVersion bound filters out, so the whole argument is named.
    if (optopt > 0 && optopt < kVersion && !declared)
        return std::string("unknown option '-") + static_cast<char>(optopt) + "'";
    return std::string("unknown option '") + arg + "'";
}

std::optional<int> Options::scan(int argc, char **argv, Arguments where, int &first) const
{
    // ':' first: getopt_long says nothing itself and tells a missing value
    // from an unknown option; a '+' before it ends the options at the first
    // argument.
    std::string letters = where == Arguments::after_options ? "+:" : ":";
    // The entries point into the strings of declared_, which must not change while getopt_long
    // uses them.
    std::vector<option> names;
    for (size_t i = 0; i < declared_.size(); ++i) {
        const Declared &o = declared_[i];
        int code = code_of(i);
        if (o.letter != 0)
            letters += std::string(1, o.letter) + (o.has_value ? ":" : "");
        if (!o.name.empty())
            names.push_back(
                {o.name.c_str(), o.has_value ? required_argument : no_argument, nullptr, code});
    }
    letters += 'h';
    names.push_back({"help", no_argument, nullptr, 'h'});
    if (version_ != nullptr)
        names.push_back({"version", no_argument, nullptr, kVersion});
    names.push_back({nullptr, 0, nullptr, 0});

    optind = 0; // a full restart of getopt's scan
    // Silences getopt_long; refusal() words the message instead.
    opterr = 0;
    for (int c; (c = getopt_long(argc, argv, letters.c_str(), names.data(), nullptr)) != -1;) {
        // Help ends the parse at once: handlers of options before it have already run, those after
        // it do not.
        if (c == 'h') {
            std::fputs(help_, stdout);
            return 0;
        }
        if (c == kVersion) {
            std::fputs(version_, stdout);
            return 0;
        }
        if (c == '?' || c == ':')
            return usage_error(program_, refusal(c, argc, argv));
        for (size_t i = 0; i < declared_.size(); ++i) {
            const Declared &o = declared_[i];
            // The first declaration with this code takes the option, so of two sharing a letter
            // the later one is not called.
            if (c != code_of(i))
                continue;
            std::string why;
            if (!o.take(o.has_value ? optarg : nullptr, why))
                return usage_error(program_, why);
            break;
        }
    }
    // With among_options getopt_long has by now moved the plain arguments to the end of argv, so
    // they run from here to argc in both modes.
    first = optind;
    return std::nullopt;
}

std::optional<int> Options::parse(int argc, char **argv) const
{
    int first = argc;
    if (std::optional<int> code = scan(argc, argv, Arguments::among_options, first))
        return code;
    if (first < argc)
        return usage_error(program_, std::string("unexpected argument '") + argv[first] + "'");
    return std::nullopt;
}

std::optional<int> Options::parse(int argc, char **argv, Arguments where,
                                  std::vector<char *> &arguments) const
{
    int first = argc;
    if (std::optional<int> code = scan(argc, argv, where, first))
        return code;
    // Replaces what the vector held with pointers into argv, not copies.
    arguments.assign(argv + first, argv + argc);
    return std::nullopt;
}

} // namespace cli
