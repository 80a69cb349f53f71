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

// The numbers are typed in by hand and have to stay in step with the REBOOT_MODE constants that
// mode_name() tells apart.
constexpr const char *kModeHelp =
    "usage: morvin mode [--number | --json]\n"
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
    "  --json    a JSON object: {\"mode\": 3, \"name\": \"ORDERED_WITH_TEST\"}\n"
    "\n"
    "Exits with 0, or 2 for a bad argument.\n";

// The default of 10 is also the starting value of `requested` in cmd_history; change both
// together.
constexpr const char *kHistoryHelp = "usage: morvin history [-n N] [--json]\n"
                                     "\n"
                                     "Prints the last N restart records of the event log\n"
                                     "/var/log/vask/vask, oldest first (N: 1 to 10, default 10).\n"
                                     "An event log that does not read back cleanly is emptied.\n"
                                     "\n"
                                     "  -n N    how many records (more than 10 give 10)\n"
                                     "  --json  a JSON array of records, for scripts\n"
                                     "\n"
                                     "Exits with 0, 4 for N below 1, 5 when the records cannot\n"
                                     "be given (no memory), 2 for a bad argument.\n";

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
    // A mode without a name here still prints, as "UNKNOWN" with its number beside it, so the
    // command does not fail on it.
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
    // The table shows just this mark for an unlisted kind, while print_json() gives the number as
    // well.
    default:
        return "?";
    }
}

// A record's text field, up to its terminator and never past its width.
template <size_t N> std::string field(const char (&text)[N])
{
    // find() returns text + N when there is no terminator, so a field filled to the brim yields
    // all its N characters. A char[4] holding a, b, a zero and x yields "ab".
    return std::string(text, std::find(text, text + N, '\0'));
}

// Lets a unique_ptr release the records with free(); its default deleter would use delete, which
// does not go with memory to be freed the C way. One free() covers the whole array.
struct FreeDeleter {
    void operator()(reboot_description *p) const { std::free(p); }
};

void print_records(const reboot_description *records, int32_t count)
{
    // A sentence takes the place of a table that would have a heading and nothing under it.
    if (count == 0) {
        std::printf("no restart records\n");
        return;
    }
    std::vector<std::vector<std::string>> rows;
    for (int32_t i = 0; i < count; ++i) {
        const reboot_description &r = records[i];
        // The cells must keep the order and the number of the headings below, since print_table()
        // pairs them by position. The load module and the numeric reboot reason appear only in the
        // JSON output.
        rows.push_back({cli::printable(field(r.time)), cli::printable(field(r.program)),
                        cli::printable(field(r.reason)), kind_name(r.restart_kind),
                        cli::printable(field(r.pid)), cli::printable(field(r.extra))});
    }
    cli::print_table({"TIME", "PROGRAM", "REASON", "KIND", "PID", "EXTRA"}, rows);
}

void print_json(const reboot_description *records, int32_t count)
{
    // Made an array explicitly: a default json value is null, so a history without records would
    // print "null" where a script expects "[]".
    nlohmann::json list = nlohmann::json::array();
    for (int32_t i = 0; i < count; ++i) {
        const reboot_description &r = records[i];
        // A braced list whose elements are all pairs starting with a string becomes a JSON object.
        // The texts do not go through printable(), because dump() escapes control characters
        // itself and a script gets the original text back.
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
    const char *program = "morvin mode";
    bool number = false;
    bool json = false;
    cli::Options options(program, kModeHelp);
    options.flag("number", number).flag("json", json);
    if (auto code = options.parse(argc, argv))
        return *code;
    // Without this check, --json would silently win over --number in the chain below.
    if (number && json)
        return cli::usage_error(program, "--number and --json exclude each other");
    int32_t mode = reboot_get_current_mode();
    if (json)
        std::printf("%s\n",
                    nlohmann::json({{"mode", mode}, {"name", mode_name(mode)}}).dump(2).c_str());
    else if (number)
        std::printf("%d\n", mode);
    else
        std::printf("%s (%d)\n", mode_name(mode), mode);
    return cli::kSuccess;
}

int cmd_history(int argc, char **argv)
{
    const char *program = "morvin history";
    int32_t requested = 10;
    bool json = false;
    cli::Options options(program, kHistoryHelp);
    // The option has no long name; it is given as -n alone.
    options.int32(nullptr, requested, 'n').flag("json", json);
    if (auto code = options.parse(argc, argv))
        return *code;
    int32_t count = 0;
    reboot_description *entries = nullptr;
    // `requested` goes to the library without a range check here. With "-n 0" the library answers
    // with an invalid argument, which becomes exit code 4, unlike the 2 of an option that does not
    // parse.
    int32_t result = reboot_history(requested, &count, &entries);
    // Takes the records over before the result is looked at, so that each return below releases
    // them. When `entries` is still null, unique_ptr does not call its deleter.
    std::unique_ptr<reboot_description, FreeDeleter> owned(entries);
    if (result == REBOOT_RESULT_INVALID_ARGUMENT)
        return cli::report_failure(program, "N must be 1 or more", result);
    if (result != REBOOT_RESULT_OK)
        return cli::report_failure(program, "the records cannot be given", result);
    // Both printers only borrow `entries`; `owned` keeps the records until this function returns.
    if (json)
        print_json(entries, count);
    else
        print_records(entries, count);
    return cli::kSuccess;
}
