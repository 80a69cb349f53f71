#include "cli.h"

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <limits>

#include "morvin.h"

namespace cli {

int exit_code(int32_t result)
{
    switch (result) {
    case REBOOT_RESULT_OK:
        return kSuccess;
    case REBOOT_RESULT_UNREACHABLE:
        return kNotPossible;
    case REBOOT_RESULT_REJECTED:
        return kRejected;
    case REBOOT_RESULT_INVALID_ARGUMENT:
        return kInvalid;
    case REBOOT_RESULT_SYSTEM_ERROR:
        return kSystemError;
    default:
        return kNotPossible;
    }
}

int usage_error(const char *command, const std::string &message)
{
    std::fprintf(stderr, "morvin %s: %s (see morvin %s --help)\n", command, message.c_str(),
                 command);
    return kUsageError;
}

int report_failure(const char *command, const std::string &what, int32_t result)
{
    std::fprintf(stderr, "morvin %s: %s (result %d)\n", command, what.c_str(), result);
    return exit_code(result);
}

void warn(const char *command, const std::string &message)
{
    std::fprintf(stderr, "morvin %s: warning: %s\n", command, message.c_str());
}

std::string printable(std::string text)
{
    for (char &c : text) {
        if (static_cast<unsigned char>(c) < 0x20 || c == 0x7f)
            c = '?';
    }
    return text;
}

void print_table(const std::vector<std::string> &heading,
                 const std::vector<std::vector<std::string>> &rows)
{
    std::vector<size_t> width(heading.size());
    for (size_t c = 0; c < heading.size(); ++c) {
        width[c] = heading[c].size();
        for (const auto &row : rows)
            width[c] = std::max(width[c], row[c].size());
    }
    auto print_row = [&](const std::vector<std::string> &row) {
        std::string line;
        for (size_t c = 0; c < row.size(); ++c) {
            line += row[c];
            if (c + 1 < row.size())
                line.append(width[c] - row[c].size() + 2, ' ');
        }
        std::printf("%s\n", line.c_str());
    };
    print_row(heading);
    for (const auto &row : rows)
        print_row(row);
}

namespace {

// strtoll with base 0 would read "010" as octal and refuse "08"; the base
// is chosen here, from the "0x" prefix alone.
template <typename T> std::optional<T> parse_whole(const char *text, bool sign_allowed)
{
    if (text == nullptr)
        return std::nullopt;
    const char *digits = text;
    bool negative = false;
    if (sign_allowed && (*digits == '+' || *digits == '-')) {
        negative = *digits == '-';
        ++digits;
    }
    int base = 10;
    if (digits[0] == '0' && (digits[1] == 'x' || digits[1] == 'X')) {
        base = 16;
        digits += 2;
    }
    // strtoull itself would skip blanks and take a second sign.
    bool digit_first = base == 16 ? std::isxdigit(static_cast<unsigned char>(*digits)) != 0
                                  : std::isdigit(static_cast<unsigned char>(*digits)) != 0;
    if (!digit_first)
        return std::nullopt;
    errno = 0;
    char *end = nullptr;
    unsigned long long magnitude = std::strtoull(digits, &end, base);
    if (errno != 0 || *end != '\0' || magnitude > (1ull << 32))
        return std::nullopt;
    long long value =
        negative ? -static_cast<long long>(magnitude) : static_cast<long long>(magnitude);
    if (value < static_cast<long long>(std::numeric_limits<T>::min()) ||
        value > static_cast<long long>(std::numeric_limits<T>::max()))
        return std::nullopt;
    return static_cast<T>(value);
}

} // namespace

std::optional<int32_t> parse_int32(const char *text)
{
    return parse_whole<int32_t>(text, true);
}

std::optional<uint32_t> parse_uint32(const char *text)
{
    return parse_whole<uint32_t>(text, false);
}

Options::Options(const char *command, int argc, char **argv, const char *shortopts,
                 const option *longopts, const char *help)
    : command_(command), argc_(argc), argv_(argv), help_(help)
{
    // getopt_long takes the '+' that ends the options at the first argument
    // only before the ':' of its own messages.
    if (shortopts[0] == '+')
        shortopts_ = std::string("+:") + (shortopts + 1) + "h";
    else
        shortopts_ = std::string(":") + shortopts + "h";
    for (const option *o = longopts; o->name != nullptr; ++o)
        longopts_.push_back(*o);
    longopts_.push_back({"help", no_argument, nullptr, 'h'});
    longopts_.push_back({nullptr, 0, nullptr, 0});
    optind = 0; // a full restart of getopt's scan
    opterr = 0;
}

int Options::next()
{
    int c = getopt_long(argc_, argv_, shortopts_.c_str(), longopts_.data(), nullptr);
    if (c == 'h') {
        std::fputs(help_, stdout);
        end_ = End::help;
        return -1;
    }
    if (c == '?' || c == ':') {
        const char *arg = argv_[optind - 1];
        std::string what = c == '?' ? "unknown option '" : "option needs a value: '";
        if (c == '?' && optopt != 0)
            what += std::string("-") + static_cast<char>(optopt);
        else
            what += arg;
        usage_error(command_, what + "'");
        end_ = End::bad_option;
        return -1;
    }
    return c;
}

bool Options::int32_value(const char *option_name, int32_t &to) const
{
    auto value = parse_int32(optarg);
    if (!value) {
        usage_error(command_, std::string(option_name) + " wants an integer, not '" + optarg + "'");
        return false;
    }
    to = *value;
    return true;
}

bool Options::uint32_value(const char *option_name, uint32_t &to) const
{
    auto value = parse_uint32(optarg);
    if (!value) {
        usage_error(command_, std::string(option_name) +
                                  " wants a number from 0 to 4294967295, not '" + optarg + "'");
        return false;
    }
    to = *value;
    return true;
}

std::optional<int> Options::finish_options() const
{
    switch (end_) {
    case End::help:
        return 0;
    case End::bad_option:
        return kUsageError;
    case End::options:
        break;
    }
    return std::nullopt;
}

std::optional<int> Options::finish() const
{
    if (auto code = finish_options())
        return code;
    if (optind == argc_)
        return std::nullopt;
    return usage_error(command_, std::string("unexpected argument '") + argv_[optind] + "'");
}

} // namespace cli
