// morvin mode, morvin history: what the board came up in, and the last
// restart records.
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "cli.h"
#include "morvin.h"

namespace {

constexpr const char *kModeHelp =
    "usage: morvin mode [--number]\n"
    "\n"
    "Prints the boot mode the board came up in, by name and number:\n"
    "  AUBOOT (0)                     SYS_MODE is AUBOOT or unset\n"
    "  OTHER (1)                      SYS_MODE holds another text\n"
    "  ORDERED_INSTALLATION_TEST (2)  after an installation test\n"
    "  ORDERED_WITH_TEST (3)          after a restart with test\n"
    "The tests are told by SYS_RESET_CAUSE \"SYSTEM\" with SYS_RESTART_CAUSE\n"
    "\"ORDERED_INSTALLATION_TEST\" or \"ORDERED_WITH_TEST\".\n"
    "\n"
    "  --number  print the number alone\n"
    "\n"
    "Exits with 0.\n";

constexpr const char *kHistoryHelp = "usage: morvin history [-n N] [--json]\n"
                                     "\n"
                                     "Prints the last N restart records of the event log\n"
                                     "/var/log/vask/vask, oldest first (N: 1 to 10, default 10).\n"
                                     "An event log that does not read back cleanly is emptied.\n"
                                     "\n"
                                     "  -n N    how many records (more than 10 give 10)\n"
                                     "  --json  a JSON array of records, for scripts\n"
                                     "\n"
                                     "Exits with the library's result: 253 (-3) for N below 1.\n";

const char *mode_name(int32_t mode)
{
    switch (mode) {
    case REBOOT_MODE_AUBOOT:
        return "AUBOOT";
    case REBOOT_MODE_OTHER:
        return "OTHER";
    case REBOOT_MODE_ORDERED_INSTALLATION_TEST:
        return "ORDERED_INSTALLATION_TEST";
    case REBOOT_MODE_ORDERED_WITH_TEST:
        return "ORDERED_WITH_TEST";
    default:
        return "UNKNOWN";
    }
}

const char *kind_name(int32_t kind)
{
    switch (kind) {
    case REBOOT_KIND_COLD:
        return "Cold";
    case REBOOT_KIND_COLD_WITH_TEST:
        return "Coldwtest";
    case REBOOT_KIND_WARM:
        return "Warm";
    default:
        return "?";
    }
}

// A record's text field, up to its terminator and never past its width.
template <size_t N> std::string field(const char (&text)[N])
{
    return std::string(text, std::find(text, text + N, '\0'));
}

// A text for the terminal: control characters shown as '?'.
std::string printable(std::string text)
{
    for (char &c : text) {
        if (static_cast<unsigned char>(c) < 0x20 || c == 0x7f)
            c = '?';
    }
    return text;
}

struct FreeDeleter {
    void operator()(reboot_description *p) const { std::free(p); }
};

void print_table(const reboot_description *records, int32_t count)
{
    if (count == 0) {
        std::printf("no restart records\n");
        return;
    }
    const std::vector<std::string> heading = {"TIME", "PROGRAM", "REASON", "KIND", "PID", "EXTRA"};
    std::vector<std::vector<std::string>> rows;
    for (int32_t i = 0; i < count; ++i) {
        const reboot_description &r = records[i];
        rows.push_back({printable(field(r.time)), printable(field(r.program)),
                        printable(field(r.reason)), kind_name(r.restart_kind),
                        printable(field(r.pid)), printable(field(r.extra))});
    }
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

void print_json(const reboot_description *records, int32_t count)
{
    nlohmann::json list = nlohmann::json::array();
    for (int32_t i = 0; i < count; ++i) {
        const reboot_description &r = records[i];
        list.push_back({{"program", field(r.program)},
                        {"reason", field(r.reason)},
                        {"extra", field(r.extra)},
                        {"load_module", field(r.load_module)},
                        {"time", field(r.time)},
                        {"pid", field(r.pid)},
                        {"restart_kind", r.restart_kind},
                        {"restart_kind_name", kind_name(r.restart_kind)},
                        {"reboot_reason", r.reboot_reason}});
    }
    // Texts that are not UTF-8 are shown with replacement characters.
    std::printf("%s\n", list.dump(2, ' ', false, nlohmann::json::error_handler_t::replace).c_str());
}

} // namespace

int cmd_mode(int argc, char **argv)
{
    enum { kNumber = 1000 };
    static const option options[] = {{"number", no_argument, nullptr, kNumber},
                                     {nullptr, 0, nullptr, 0}};
    const char *name = "mode";
    bool number = false;
    cli::Options parser(name, argc, argv, "", options, kModeHelp);
    for (int c; (c = parser.next()) != -1;) {
        switch (c) {
        case kNumber:
            number = true;
            break;
        }
    }
    if (auto code = parser.finish())
        return *code;
    int32_t mode = reboot_get_current_mode();
    if (number)
        std::printf("%d\n", mode);
    else
        std::printf("%s (%d)\n", mode_name(mode), mode);
    return 0;
}

int cmd_history(int argc, char **argv)
{
    enum { kJson = 1000 };
    static const option options[] = {{"json", no_argument, nullptr, kJson},
                                     {nullptr, 0, nullptr, 0}};
    const char *name = "history";
    int32_t requested = 10;
    bool json = false;
    cli::Options parser(name, argc, argv, "n:", options, kHistoryHelp);
    for (int c; (c = parser.next()) != -1;) {
        switch (c) {
        case 'n':
            if (!parser.int32_value("-n", requested))
                return cli::kUsageError;
            break;
        case kJson:
            json = true;
            break;
        }
    }
    if (auto code = parser.finish())
        return *code;
    int32_t count = 0;
    reboot_description *entries = nullptr;
    int32_t result = reboot_history(requested, &count, &entries);
    std::unique_ptr<reboot_description, FreeDeleter> owned(entries);
    if (result != 0)
        return cli::report_failure(name, "no records", result);
    if (json)
        print_json(entries, count);
    else
        print_table(entries, count);
    return 0;
}
