/*
 * Turns recorded events into text, either as table rows or as single JSON lines. Rows go through
 * table_row(), which gathers time, process, thread, level, place and message into six cells;
 * print_table() collects all rows before printing, while RowPrinter prints each at once and
 * remembers whether the heading is out. json_line() takes its own path and keeps values in their
 * JSON types. The small helpers for names, times and field texts are shared, so a change there can
 * show in more than one form.
 */
#include "trace_print.h"

#include <cstdio>
#include <ctime>

#include "cli.h"
#include "trace_session.h"

namespace trace {

namespace {

using json = nlohmann::ordered_json;

// Six names in the order of table_row()'s cells and of the widths below; a new column needs all
// three changed.
const std::vector<std::string> kHeading = {"TIME", "PROCESS", "TID", "LEVEL", "WHERE", "MESSAGE"};
// The widths of the columns of rows printed as they come (the last one is
// not padded): what the library's own events need, mostly.
const std::vector<size_t> kFixedWidths = {15, 16, 7, 6, 28};

// Payload fields that message() does not list as name=value: the first two belong to WHERE, the
// others start the message.
constexpr const char *kPayloadShown[] = {"file", "line", "obj", "msg"};

std::string short_name(const std::string &name)
{
    // Only a whole "provider:" prefix is cut; any other name stays as it is.
    const std::string prefix = std::string(kProvider) + ":";
    if (name.compare(0, prefix.size(), prefix) == 0)
        return name.substr(prefix.size());
    return name;
}

// A string comes without JSON quotes, anything else as compact JSON. The replace handler keeps
// dump() from throwing on text inside a nested value that is not UTF-8.
std::string text_of(const json &value)
{
    if (value.is_string())
        return value.get<std::string>();
    return value.dump(-1, ' ', false, json::error_handler_t::replace);
}

std::string local_time(int64_t ns)
{
    time_t seconds = static_cast<time_t>(ns / 1000000000);
    long micro = static_cast<long>((ns % 1000000000) / 1000);
    // Division rounds toward zero, so a time before 1970 leaves a negative remainder. For -1500 ns
    // the parts are 0 s and -1 us, which become -1 s and 999999 us.
    if (micro < 0) {
        --seconds;
        micro += 1000000;
    }
    tm local{};
    localtime_r(&seconds, &local);
    char text[32];
    std::snprintf(text, sizeof text, "%02d:%02d:%02d.%06ld", local.tm_hour, local.tm_min,
                  local.tm_sec, micro);
    return text;
}

std::string utc_time(int64_t ns)
{
    time_t seconds = static_cast<time_t>(ns / 1000000000);
    long nano = static_cast<long>(ns % 1000000000);
    // The same borrow in nanoseconds: -1 becomes second -1 and 999999999, shown as
    // 1969-12-31T23:59:59.999999999Z.
    if (nano < 0) {
        --seconds;
        nano += 1000000000;
    }
    tm utc{};
    gmtime_r(&seconds, &utc);
    char date[32];
    std::strftime(date, sizeof date, "%Y-%m-%dT%H:%M:%S", &utc);
    char text[48];
    std::snprintf(text, sizeof text, "%s.%09ldZ", date, nano);
    return text;
}

std::string message(const json &fields)
{
    std::string text;
    // Appended piece by piece: GCC 12 takes a literal put in front of a
    // string for an overlapping copy (-Wrestrict) in optimised builds.
    if (fields.contains("obj") && text_of(fields["obj"]) != "-")
        text.append("[").append(text_of(fields["obj"])).append("] ");
    if (fields.contains("msg")) {
        std::string msg = text_of(fields["msg"]);
        // Many of the library's messages end in a line break.
        while (!msg.empty() && (msg.back() == '\n' || msg.back() == '\r'))
            msg.pop_back();
        text += msg;
    }
    // Fields {obj: "-", msg: "up\n", n: 3} give "up n=3"; without msg the result is "n=3", with no
    // blank in front.
    for (const auto &[name, value] : fields.items()) {
        bool shown = false;
        for (const char *known : kPayloadShown)
            shown = shown || name == known;
        if (!shown)
            text += (text.empty() ? "" : " ") + name + "=" + text_of(value);
    }
    // Done once at the end, so that the names and values of extra fields pass through it too.
    return cli::printable(text);
}

} // namespace

std::vector<std::string> table_row(const Event &event)
{
    std::string process = event.procname.empty() ? "?" : event.procname;
    if (event.vpid)
        process.append("[").append(std::to_string(*event.vpid)).append("]");
    std::string where = "-";
    if (event.fields.contains("file")) {
        where = text_of(event.fields["file"]);
        // A line number is shown only behind a file; alone it would not appear in any column.
        if (event.fields.contains("line"))
            where.append(":").append(text_of(event.fields["line"]));
    }
    return {local_time(event.time_ns),
            cli::printable(process),
            event.vtid ? std::to_string(*event.vtid) : "-",
            cli::printable(short_name(event.name)),
            cli::printable(where),
            message(event.fields)};
}

void print_table(const std::vector<Event> &events)
{
    if (events.empty()) {
        std::printf("no events recorded\n");
        return;
    }
    std::vector<std::vector<std::string>> rows;
    rows.reserve(events.size());
    for (const Event &event : events)
        rows.push_back(table_row(event));
    cli::print_table(kHeading, rows);
}

std::string json_line(const Event &event)
{
    // The ordered JSON type keeps keys as inserted, so the fixed keys come first. A payload field
    // that shares one of their names replaces the value but keeps the key's place.
    json object = json::object();
    object["time"] = utc_time(event.time_ns);
    object["time_ns"] = event.time_ns;
    object["procname"] = event.procname.empty() ? json(nullptr) : json(event.procname);
    object["vpid"] = event.vpid ? json(*event.vpid) : json(nullptr);
    object["vtid"] = event.vtid ? json(*event.vtid) : json(nullptr);
    object["event"] = short_name(event.name);
    object["loglevel"] = event.loglevel ? json(*event.loglevel) : json(nullptr);
    for (const auto &[name, value] : event.fields.items())
        object[name] = value;
    // Texts that are not UTF-8 are shown with replacement characters.
    return object.dump(-1, ' ', false, json::error_handler_t::replace);
}

void RowPrinter::print(const Event &event)
{
    // The flag belongs to the object, so one RowPrinter must serve a whole run for the heading to
    // appear once.
    if (!heading_printed_) {
        cli::print_row(kHeading, kFixedWidths);
        heading_printed_ = true;
    }
    cli::print_row(table_row(event), kFixedWidths);
}

} // namespace trace
