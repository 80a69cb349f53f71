/*
 * Turns library results into exit codes, writes messages to standard error and prints tables on
 * standard output. report_failure shows the raw result before exit_code narrows it, so the number
 * stays visible where several results share one code. print_table measures the columns first and
 * then sends heading and rows alike through print_row, which keeps them aligned.
 */
#include "cli.h"

#include <algorithm>
#include <cstdio>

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

int report_failure(const std::string &program, const std::string &what, int32_t result)
{
    std::fprintf(stderr, "%s: %s (result %d)\n", program.c_str(), what.c_str(), result);
    return exit_code(result);
}

void warn(const std::string &program, const std::string &message)
{
    std::fprintf(stderr, "%s: warning: %s\n", program.c_str(), message.c_str());
}

void say(const std::string &program, const std::string &message)
{
    std::fprintf(stderr, "%s: %s\n", program.c_str(), message.c_str());
}

std::string printable(std::string text)
{
    for (char &c : text) {
        // Without the cast, a signed char would make bytes from 0x80 up negative and turn UTF-8
        // letters into question marks.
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
        // Goes by the heading's columns, so no row may be shorter than the heading.
        for (const auto &row : rows)
            width[c] = std::max(width[c], row[c].size());
    }
    print_row(heading, width);
    for (const auto &row : rows)
        print_row(row, width);
}

void print_row(const std::vector<std::string> &row, const std::vector<size_t> &width)
{
    std::string line;
    for (size_t c = 0; c < row.size(); ++c) {
        line += row[c];
        // Sizes are unsigned: for a cell wider than its column, 3 - 5 would wrap to a huge
        // padding, hence the comparison first.
        if (c + 1 < row.size())
            line.append(row[c].size() < width[c] ? width[c] - row[c].size() : 0, ' ')
                .append(2, ' ');
    }
    std::printf("%s\n", line.c_str());
}

} // namespace cli
