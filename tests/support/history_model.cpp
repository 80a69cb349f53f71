/*
 * Computes the expected outcome of a history request and also gathers the library's actual one,
 * both as a HistoryOutcome that a test can compare. The model loads the log into memory, steps
 * backward to find where the wanted lines begin, then reads forward and turns each line into a
 * record. A failure to open or parse ends in clear(), which reports success without entries and
 * may change the file on disk, so running the model and the library one after the other needs the
 * file restored in between.
 */
#include "history_model.h"

#include <cctype>
#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "trace_capture.h"
#include "vexo.h"

namespace {

const char *const kPath = "/var/log/vask/vask";

// As the trace-format helper formats, and cuts.
__attribute__((format(printf, 1, 2))) std::string format(const char *fmt, ...)
{
    char text[VEXO_FORMAT_MAX];
    va_list args;
    va_start(args, fmt);
    std::vsnprintf(text, sizeof text, fmt, args);
    va_end(args);
    return text;
}

std::string trim(const char *text)
{
    std::string s(text);
    size_t b = 0;
    while (b < s.size() && std::isspace(static_cast<unsigned char>(s[b])))
        ++b;
    size_t e = s.size();
    while (e > b && std::isspace(static_cast<unsigned char>(s[e - 1])))
        --e;
    return s.substr(b, e - b);
}

// Good for one run: out_ and work_ only grow along the way. Records gather in work_ and reach out_
// after the last line has parsed, so a bad line never leaves a partial list in the outcome.
class Model {
  public:
    HistoryOutcome run(int32_t requested);

  private:
    void trace(const char *event, const std::string &msg)
    {
        out_.traces.push_back(std::string(event) + ": " + msg);
    }
    // The file that was read is emptied, a missing one created (0644), and
    // one that could not be opened is left as it is.
    enum class Clearing { truncate, create, none };
    HistoryOutcome clear(int failure, Clearing how, int err);
    // -1 on success, else the failure value.
    int read(FILE *file, int32_t requested);
    bool fill(char *line);

    HistoryOutcome out_;
    std::vector<reboot_description> work_;
};

HistoryOutcome Model::run(int32_t requested)
{
    if (requested < 1) {
        trace("ERROR", "Number of requested reboot entries must be larger than 0");
        out_.result = -3;
        return out_;
    }
    if (requested > 10) {
        trace("INFO", format("Maximum number of requested vask entires is %d truncating num to "
                             "that value",
                             10));
        requested = 10;
    }
    // Anything but a regular file in the log's place is left as it is.
    struct stat st {};
    // lstat does not follow links, so a symbolic link is refused too, even one that leads to a
    // regular file. The outcome is then result 0 with null entries.
    if (lstat(kPath, &st) == 0 && !S_ISREG(st.st_mode)) {
        trace("ERROR", format("%s is not a regular file: not read, not cleared", kPath));
        return out_;
    }
    FILE *log = std::fopen(kPath, "r");
    if (log == nullptr) {
        int err = errno;
        return clear(-err, err == ENOENT ? Clearing::create : Clearing::none, err);
    }
    std::string view;
    char block[4096];
    for (size_t n; (n = std::fread(block, 1, sizeof block, log)) > 0;)
        view.append(block, n);
    std::fclose(log);
    // A file that ends inside a line at a page boundary may show the first
    // pages of a record still being written: it is read as it stood before.
    if (!view.empty() && view.size() % static_cast<size_t>(getpagesize()) == 0 &&
        view.back() != '\n') {
        // With 4096-byte pages, an 8192-byte file whose last newline is at index 8000 is cut to
        // 8001 bytes; without a newline nothing is left.
        size_t lf = view.rfind('\n');
        view.resize(lf == std::string::npos ? 0 : lf + 1);
    }
    // The passes read the view through a stream of its own, in memory,
    // where a seek costs no system call. Each step back refills the
    // stream's buffer: a small one keeps lines of megabytes quick.
    FILE *file = fmemopen(view.data(), view.size(), "r");
    char buffer[64];
    std::setvbuf(file, buffer, _IOFBF, sizeof buffer);
    int failure = read(file, requested);
    std::fclose(file);
    if (failure != -1)
        return clear(failure, Clearing::truncate, 0);
    // An empty log also gets here: no records and a count of 0, but entries_null is false, unlike
    // after clear().
    out_.entries_null = false;
    out_.records = work_;
    out_.count = static_cast<int32_t>(work_.size());
    return out_;
}

int Model::read(FILE *file, int32_t requested)
{
    int lines = 0;
    // On an empty view this seek fails and the position stays 0. A one-byte view lands on 0 as
    // well and takes the same branch, but its byte is still read as a line below.
    std::fseek(file, -1, SEEK_END);
    if (std::ftell(file) == 0) {
        trace("INFO", format("%s file is empty", kPath));
        std::fseek(file, 0, SEEK_SET);
    } else {
        for (;;) {
            // Back two and forward one moves a single byte toward the start. For "a\nb\n" the
            // position goes from 3 to 1, the newline there is read and counted, and the stream
            // stands at 2, the start of "b". With one entry requested the loop stops there; the
            // newline that ends the file is not counted.
            std::fseek(file, -2, SEEK_CUR);
            int c = std::fgetc(file);
            if (c == '\n')
                ++lines;
            // Position 1 means byte 0 was just read. The first line has no newline before it, so
            // it is counted here.
            if (std::ftell(file) == 1) {
                ++lines;
                std::fseek(file, 0, SEEK_SET);
                break;
            }
            if (lines == requested)
                break;
        }
    }
    trace("TRACE1", format("Number of extracted vask lines = %d", lines));

    char *line = nullptr;
    size_t capacity = 0;
    int failure = -1;
    while (getline(&line, &capacity, file) != -1) {
        // Traced before fill(), because strtok_r overwrites the separators in the line. Reading
        // runs to the end of the view, so records come out in file order, oldest line first.
        trace("TRACE1", format("Extracted Line: %s", line));
        if (!fill(line)) {
            trace("ERROR", "Could not extract values from vask line.");
            if (static_cast<int>(work_.size()) != lines)
                trace("ERROR", "Mismatch in number of extracted vask lines and filled "
                               "reboot_description struct");
            failure = -4;
            break;
        }
    }
    std::free(line);
    if (failure == -1 && static_cast<int>(work_.size()) != lines) {
        trace("ERROR",
              "Mismatch in number of extracted vask lines and filled reboot_description struct");
        failure = -4;
    }
    return failure;
}

bool Model::fill(char *line)
{
    std::vector<std::string> fields;
    char *state = nullptr;
    // strtok_r skips empty fields, so "a$$b" yields two tokens and later fields move up, while a
    // field of blanks counts and is trimmed to an empty string. Tokens after the ninth are
    // ignored.
    for (char *t = strtok_r(line, "$", &state); t != nullptr && fields.size() < 9;
         t = strtok_r(nullptr, "$", &state))
        fields.push_back(trim(t));
    if (fields.size() < 9)
        return false;
    reboot_description r{};
    // The record starts zeroed and each copy leaves the last byte alone, so longer text is cut but
    // stays terminated.
    std::strncpy(r.reason, fields[1].c_str(), sizeof r.reason - 1);
    unsigned number = 0;
    // "Ordered restart - 12" gives 12; text that does not match gives 4294967295.
    r.reboot_reason =
        std::sscanf(fields[1].c_str(), "Ordered restart - %u", &number) == 1 ? number : 4294967295u;
    std::strncpy(r.time, fields[2].c_str(), sizeof r.time - 1);
    std::strncpy(r.program, fields[3].c_str(), sizeof r.program - 1);
    std::strncpy(r.pid, fields[4].c_str(), sizeof r.pid - 1);
    const char *kind = fields[5].c_str();
    // Only prefixes are compared, so "Coldwtest" must be tried before "Cold", which would match it
    // too and give 0 instead of 2.
    if (std::strncmp(kind, "Coldwtest", 9) == 0)
        r.restart_kind = 2;
    else if (std::strncmp(kind, "Cold", 4) == 0)
        r.restart_kind = 0;
    else if (std::strncmp(kind, "Warm", 4) == 0)
        r.restart_kind = 3;
    else
        r.restart_kind = 0;
    std::strncpy(r.extra, fields[8].c_str(), sizeof r.extra - 1);
    trace("TRACE2", format("Reason: %s, Reboot reason: %u, Time: %s, Program: %s, Pid: %s, Rank: "
                           "%d, Loadmodule: %s, Extra: %s\n",
                           r.reason, r.reboot_reason, r.time, r.program, r.pid, r.restart_kind,
                           r.load_module, r.extra));
    work_.push_back(r);
    return true;
}

HistoryOutcome Model::clear(int failure, Clearing how, int err)
{
    trace("INFO", format("ABN: Failure to extract vask data, clear vask file and return SUCCESS "
                         "with no entries, ret = %d",
                         failure));
    if (how == Clearing::truncate) {
        if (truncate(kPath, 0) != 0)
            err = errno;
    } else if (how == Clearing::create) {
        // O_EXCL leaves alone a file that has appeared since the failed open; that shows as an
        // error in the trace. A successful create keeps the err passed in, so the ERROR trace
        // below is written then as well.
        int fd = open(kPath, O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
        if (fd < 0)
            err = errno;
        else
            close(fd);
    }
    if (err != 0)
        trace("ERROR", format("Failed to clear vask file: %s.\n", std::strerror(err)));
    // The failure value survives only in the trace above. count still holds its initial 0, as it
    // is set on the successful path alone.
    out_.result = 0;
    out_.entries_null = true;
    out_.records.clear();
    return out_;
}

} // namespace

HistoryOutcome model_history(int32_t requested)
{
    return Model().run(requested);
}

HistoryOutcome library_history(int32_t requested)
{
    HistoryOutcome out;
    // Has to exist before the call, so that the traces the call emits are captured.
    TraceCapture capture;
    // Starts at -1 so that a call which leaves the count unset can be told from one that reports
    // 0.
    int32_t count = -1;
    reboot_description *entries = nullptr;
    out.result = reboot_history(requested, &count, &entries);
    out.traces = capture.lines();
    out.events = capture.events();
    out.count = count;
    out.entries_null = entries == nullptr;
    if (entries != nullptr && count > 0)
        out.records.assign(entries, entries + count);
    std::free(entries);
    return out;
}

std::string describe(const reboot_description &r)
{
    // Bounded by the field's width, so a field filled to its last byte without a terminator is not
    // read past its end.
    auto text = [](const char *field, size_t width) {
        return std::string(field, strnlen(field, width));
    };
    return "{reason=" + text(r.reason, sizeof r.reason) +
           " reboot_reason=" + std::to_string(r.reboot_reason) +
           " time=" + text(r.time, sizeof r.time) +
           " program=" + text(r.program, sizeof r.program) + " pid=" + text(r.pid, sizeof r.pid) +
           " kind=" + std::to_string(r.restart_kind) +
           " load_module=" + text(r.load_module, sizeof r.load_module) +
           " extra=" + text(r.extra, sizeof r.extra) + "}";
}
