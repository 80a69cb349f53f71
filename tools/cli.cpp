#include "cli.h"

#include <cerrno>
#include <limits>
#include <cstdio>
#include <cstdlib>

#include "morvin.h"

namespace cli {

int exit_code(int32_t result)
{
    if (result == 0)
        return 0;
    int code = static_cast<int>(static_cast<uint32_t>(result) & 0xffu);
    return code == 0 ? 1 : code;
}

const char *result_text(int32_t result)
{
    switch (result) {
    case REBOOT_RESULT_UNREACHABLE:
        return "LMC server unreachable, or power cycle not possible";
    case REBOOT_RESULT_REJECTED:
        return "the LMC server rejected the slot";
    case REBOOT_RESULT_INVALID_ARGUMENT:
        return "invalid argument";
    case REBOOT_RESULT_SYSTEM_ERROR:
        return "a directory, pipe, file or memory operation failed";
    default:
        return nullptr;
    }
}

int usage_error(const char *command, const std::string &message)
{
    std::fprintf(stderr, "morvin %s: %s (see morvin %s --help)\n", command, message.c_str(),
                 command);
    return kUsageError;
}

int report_failure(const char *command, const char *what, int32_t result)
{
    const char *meaning = result_text(result);
    if (meaning != nullptr)
        std::fprintf(stderr, "morvin %s: %s: result %d (%s)\n", command, what, result, meaning);
    else
        std::fprintf(stderr, "morvin %s: %s: result %d\n", command, what, result);
    return exit_code(result);
}

namespace {

template <typename T> std::optional<T> parse_whole(const char *text, int base)
{
    if (text == nullptr || text[0] == '\0')
        return std::nullopt;
    errno = 0;
    char *end = nullptr;
    long long value = std::strtoll(text, &end, base);
    if (errno != 0 || *end != '\0')
        return std::nullopt;
    if (value < static_cast<long long>(std::numeric_limits<T>::min()) ||
        value > static_cast<long long>(std::numeric_limits<T>::max()))
        return std::nullopt;
    return static_cast<T>(value);
}

} // namespace

std::optional<int32_t> parse_int32(const char *text)
{
    return parse_whole<int32_t>(text, 0);
}

std::optional<uint32_t> parse_uint32(const char *text)
{
    if (text != nullptr && text[0] == '-')
        return std::nullopt;
    return parse_whole<uint32_t>(text, 10);
}

Options::Options(const char *command, int argc, char **argv, const char *shortopts,
                 const option *longopts, const char *help)
    : command_(command), argc_(argc), argv_(argv), help_(help),
      shortopts_(std::string(":") + shortopts + "h")
{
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
