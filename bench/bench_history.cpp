// reboot_history beside two readers written here, on the same files in the
// same run:
// - a minimal reader of the same ten records (minimal_once): one 4 KiB pread
//   at the end of the log, then 64 KiB preads backwards into one reused
//   buffer, then a streaming forward parse through the same buffer. Timed in
//   pairs with reboot_history, call after call, on ten lines of 100 B, of
//   100 KB and of 10 MB, a 1 GB log of short lines, and a log that ends
//   inside a line at a page boundary (goal: within 1.2x on every row). The
//   peak heap allocation of one call of each is printed for each row (goal:
//   under 100 KiB).
// - the byte-by-byte backward stdio scan (seek back two, read one, then read
//   the lines forwards) on the 10-line log and the 1 GB one (goal: 50x
//   faster; the 1 GB figure within 1.2x of the 10-line one). How many system
//   calls one call makes on the file is counted with strace (goal: 6 at
//   most).
//
// The logs are made in a temporary directory under /var/tmp, which a
// sandbox binds onto /var/log/vask; it is removed at the end. Tracing is
// kept out of the measurement (untraced.h).
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <map>
#include <string>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

#include "allocation_peak.h"
#include "morvin.h"
#include "sandbox.h"
#include "untraced.h"

namespace {

const char *const kLog = "/var/log/vask/vask";
constexpr long long kBigSize = 1LL << 30;

// The logs, by file name in the temporary directory.
const char *const kSmall = "ten_lines";
const char *const kHundredBytes = "ten_lines_of_100_B";
const char *const kHundredKilobytes = "ten_lines_of_100_KB";
const char *const kTenMegabytes = "ten_lines_of_10_MB";
const char *const kBig = "one_gigabyte";
const char *const kPageBoundary = "page_boundary";
const char *const kLogs[] = {kSmall,        kHundredBytes, kHundredKilobytes,
                             kTenMegabytes, kBig,          kPageBoundary};

// The lines of the 10-line log and of the 1 GB one.
std::string ten_lines()
{
    std::string text;
    for (int n = 1; n <= 10; ++n) {
        text += "vask$Ordered restart - " + std::to_string(n) +
                "$2024-05-01 10:00:00.000$/usr/bin/radio-control$1234$Cold$0$-$requested by "
                "operator console, session " +
                std::to_string(n) + "\n";
    }
    return text;
}

// A record of the event-log service, `size` bytes with its line feed.
std::string record(int n, size_t size)
{
    std::string line = "vask$Ordered restart - " + std::to_string(n) +
                       "$2024-05-01 10:00:00.000$radio-control$1234$Cold$0$-$session " +
                       std::to_string(n) + " ";
    line.resize(size - 1, 'x');
    return line + "\n";
}

std::string ten_records(size_t size)
{
    std::string text;
    for (int n = 1; n <= 10; ++n)
        text += record(n, size);
    return text;
}

bool write_all(int fd, const std::string &text)
{
    return write(fd, text.data(), text.size()) == static_cast<ssize_t>(text.size());
}

bool write_log(const std::string &directory, const char *name, const std::string &text)
{
    int fd = open((directory + "/" + name).c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    bool ok = fd >= 0 && write_all(fd, text);
    close(fd);
    return ok;
}

bool make_logs(const std::string &directory)
{
    const std::string lines = ten_lines();
    const std::string short_lines = ten_records(100);
    bool ok = write_log(directory, kSmall, lines) &&
              write_log(directory, kHundredBytes, short_lines) &&
              write_log(directory, kHundredKilobytes, ten_records(100'000));
    // The lines of 10 MB one at a time.
    int fd = open((directory + "/" + kTenMegabytes).c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    ok = ok && fd >= 0;
    for (int n = 1; ok && n <= 10; ++n)
        ok = write_all(fd, record(n, 10'000'000));
    close(fd);
    // Ten lines of 100 B, then the first bytes of a record up to the
    // next page boundary: a record still being written.
    size_t page = static_cast<size_t>(getpagesize());
    std::string partial = short_lines + record(11, 2 * page);
    partial.resize((short_lines.size() / page + 1) * page);
    ok = ok && write_log(directory, kPageBoundary, partial);
    // The big log: the same ten lines over and over, ending as the small one.
    std::string chunk;
    while (chunk.size() + lines.size() <= (1u << 20))
        chunk += lines;
    fd = open((directory + "/" + kBig).c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    ok = ok && fd >= 0;
    for (long long written = 0; ok && written + static_cast<long long>(chunk.size()) <= kBigSize;
         written += static_cast<long long>(chunk.size()))
        ok = write_all(fd, chunk);
    ok = ok && write_all(fd, lines);
    close(fd);
    return ok;
}

// While it lives, the log of that name is the event log.
class UseLog {
  public:
    explicit UseLog(const char *name) : file_(std::string("/var/log/vask/") + name)
    {
        std::rename(file_.c_str(), kLog);
    }
    ~UseLog() { std::rename(kLog, file_.c_str()); }
    UseLog(const UseLog &) = delete;
    UseLog &operator=(const UseLog &) = delete;

  private:
    std::string file_;
};

struct Records {
    int count = -1;
    reboot_description *entries = nullptr;

    Records() = default;
    ~Records() { std::free(entries); }
    Records(const Records &) = delete;
    Records &operator=(const Records &) = delete;
};

void history(Records &out)
{
    if (reboot_history(10, &out.count, &out.entries) != 0)
        out.count = -1;
}

// --- The minimal reader --------------------------------------------------

constexpr size_t kMinimalBlock = 64 * 1024;

bool blank(char c)
{
    return c == ' ' || (c >= '\t' && c <= '\r');
}

// One line as it streams by: of each field only what its record keeps, and
// nothing of the line once the last field is full.
class MinimalLine {
  public:
    void reset()
    {
        field_ = -1;
        in_field_ = false;
        std::memset(kept_, 0, sizeof kept_);
    }

    void take(const char *p, const char *end)
    {
        while (p < end && field_ < 9) {
            if (!in_field_) {
                while (p < end && *p == '$')
                    ++p;
                if (p == end)
                    return;
                ++field_;
                in_field_ = true;
            }
            size_t room = kRoom[field_] - kept_[field_];
            if (room == 0 && field_ == 8)
                return;
            size_t window = room > 0 ? std::min(room, static_cast<size_t>(end - p))
                                     : static_cast<size_t>(end - p);
            auto *dollar = static_cast<const char *>(std::memchr(p, '$', window));
            const char *stop = dollar != nullptr ? dollar : p + window;
            size_t n = std::min(room, static_cast<size_t>(stop - p));
            std::memcpy(text_[field_] + kept_[field_], p, n);
            kept_[field_] += n;
            p = stop;
            if (dollar != nullptr)
                in_field_ = false;
        }
    }

    bool fill(reboot_description &r)
    {
        if (field_ < 8)
            return false;
        copy(r.reason, 1);
        copy(r.time, 2);
        copy(r.program, 3);
        copy(r.pid, 4);
        copy(r.extra, 8);
        const char *reason = "Ordered restart - ";
        r.reboot_reason = std::strncmp(r.reason, reason, std::strlen(reason)) == 0
                              ? static_cast<uint32_t>(std::strtoul(r.reason + 18, nullptr, 10))
                              : REBOOT_REASON_NONE;
        char kind[10] = {};
        copy(kind, 5);
        r.restart_kind = std::strncmp(kind, "Coldwtest", 9) == 0 ? REBOOT_KIND_COLD_WITH_TEST
                         : std::strncmp(kind, "Warm", 4) == 0    ? REBOOT_KIND_WARM
                                                                 : REBOOT_KIND_COLD;
        return true;
    }

  private:
    static constexpr size_t kRoom[9] = {0, 63, 23, 63, 9, 9, 0, 0, 137};

    template <size_t Width> void copy(char (&to)[Width], int field)
    {
        const char *b = text_[field];
        const char *e = b + kept_[field];
        while (b < e && blank(*b))
            ++b;
        while (e > b && blank(e[-1]))
            --e;
        std::memcpy(to, b, std::min(static_cast<size_t>(e - b), Width - 1));
    }

    int field_ = -1;
    bool in_field_ = false;
    size_t kept_[9] = {};
    char text_[9][138];
};

void minimal(Records &out)
{
    int fd = open(kLog, O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return;
    struct stat st {};
    if (fstat(fd, &st) != 0) {
        close(fd);
        return;
    }
    char *buffer = static_cast<char *>(std::malloc(kMinimalBlock));
    off_t view = st.st_size;
    off_t begin = view - std::min(view, off_t{4096});
    off_t end = view;
    bool ok = pread(fd, buffer, static_cast<size_t>(end - begin), begin) == end - begin;
    // The offset of the last line feed in [0, p], or -1.
    auto last_line_feed = [&](off_t p) -> off_t {
        for (; ok && p >= 0; p = begin - 1) {
            if (p < begin || p >= end) {
                end = p + 1;
                begin = end - std::min(end, static_cast<off_t>(kMinimalBlock));
                ok = pread(fd, buffer, static_cast<size_t>(end - begin), begin) == end - begin;
            }
            auto *hit = static_cast<const char *>(
                memrchr(buffer, '\n', static_cast<size_t>(p - begin + 1)));
            if (hit != nullptr)
                return begin + (hit - buffer);
        }
        return -1;
    };
    if (view > 0 && view % getpagesize() == 0 && buffer[view - 1 - begin] != '\n')
        view = last_line_feed(view - 1) + 1;
    // Back to the tenth line feed before the one that ends the view.
    off_t start = 0;
    int lines = 0;
    for (off_t p = view - 2; ok && p >= 0;) {
        off_t q = last_line_feed(p);
        if (q < 0)
            break;
        if (++lines == 10) {
            start = q + 1;
            break;
        }
        p = q - 1;
    }

    reboot_description work[10] = {};
    int filled = 0;
    MinimalLine line;
    bool in_line = false;
    for (off_t at = start; ok && at < view;) {
        if (at < begin || at >= end) {
            begin = at;
            end = std::min(view, at + static_cast<off_t>(kMinimalBlock));
            ok = pread(fd, buffer, static_cast<size_t>(end - begin), begin) == end - begin;
        }
        const char *p = buffer + (at - begin);
        const char *stop = buffer + (std::min(end, view) - begin);
        at = std::min(end, view);
        while (p < stop) {
            auto *lf =
                static_cast<const char *>(std::memchr(p, '\n', static_cast<size_t>(stop - p)));
            line.take(p, lf != nullptr ? lf : stop);
            in_line = true;
            p = lf != nullptr ? lf + 1 : stop;
            if (lf != nullptr) {
                if (filled < 10 && line.fill(work[filled]))
                    ++filled;
                line.reset();
                in_line = false;
            }
        }
    }
    if (in_line && filled < 10 && line.fill(work[filled]))
        ++filled;
    std::free(buffer);
    close(fd);
    if (!ok)
        return;
    out.entries = static_cast<reboot_description *>(
        std::calloc(static_cast<size_t>(filled), sizeof(reboot_description)));
    std::memcpy(out.entries, work, static_cast<size_t>(filled) * sizeof(reboot_description));
    out.count = filled;
}

// --- The byte-by-byte stdio scan ---------------------------------------------

// From one byte before the end, seek back two and read one until ten line
// feeds or the start; then read the lines.
int stdio_scan_once()
{
    FILE *file = std::fopen(kLog, "r");
    if (file == nullptr)
        return -1;
    int lines = 0;
    std::fseek(file, -1, SEEK_END);
    if (std::ftell(file) != 0) {
        for (;;) {
            std::fseek(file, -2, SEEK_CUR);
            if (std::fgetc(file) == '\n')
                ++lines;
            if (std::ftell(file) == 1) {
                ++lines;
                std::fseek(file, 0, SEEK_SET);
                break;
            }
            if (lines == 10)
                break;
        }
    }
    char *line = nullptr;
    size_t capacity = 0;
    int read = 0;
    while (getline(&line, &capacity, file) != -1)
        ++read;
    std::free(line);
    std::fclose(file);
    return read;
}

int history_once()
{
    Records records;
    history(records);
    return records.count;
}

// --- Benchmarks ----------------------------------------------------------------

void run(benchmark::State &state, const char *name, int (*once)())
{
    UseLog use(name);
    for (auto _ : state) {
        int records = once();
        if (records != 10) {
            state.SkipWithError("the ten records were not read");
            break;
        }
        benchmark::DoNotOptimize(records);
    }
}

size_t peak_of(void (*reader)(Records &))
{
    Records records;
    allocation_peak::start();
    reader(records);
    std::free(records.entries);
    records.entries = nullptr;
    return allocation_peak::stop().bytes;
}

// reboot_history and the minimal reader, one call of each in turns (their
// order swapped every time), so that both meet the same machine.
void paired(benchmark::State &state, const char *name)
{
    UseLog use(name);
    {
        Records ours;
        Records theirs;
        history(ours);
        minimal(theirs);
        if (ours.count != 10 || theirs.count != 10 ||
            std::memcmp(ours.entries, theirs.entries, 10 * sizeof(reboot_description)) != 0) {
            state.SkipWithError("the two readers do not give the same ten records");
            return;
        }
    }
    using Clock = std::chrono::steady_clock;
    Clock::duration ours{};
    Clock::duration theirs{};
    bool swap = false;
    for (auto _ : state) {
        for (int turn = 0; turn < 2; ++turn) {
            Records records;
            bool mine = (turn == 0) != swap;
            Clock::time_point start = Clock::now();
            (mine ? history : minimal)(records);
            (mine ? ours : theirs) += Clock::now() - start;
            benchmark::DoNotOptimize(records.count);
        }
        swap = !swap;
    }
    auto per_call = [&](Clock::duration total) {
        return std::chrono::duration<double, std::nano>(total).count() /
               static_cast<double>(state.iterations());
    };
    state.counters["history_ns"] = per_call(ours);
    state.counters["minimal_ns"] = per_call(theirs);
    state.counters["history_peak_bytes"] = static_cast<double>(peak_of(history));
    state.counters["minimal_peak_bytes"] = static_cast<double>(peak_of(minimal));
}

// Keeps each run's time per iteration, in microseconds, and its counters,
// by name.
class Collect : public benchmark::ConsoleReporter {
  public:
    void ReportRuns(const std::vector<Run> &runs) override
    {
        for (const Run &r : runs) {
            if (r.run_type != Run::RT_Iteration || r.error_occurred)
                continue;
            micros[r.benchmark_name()] = r.GetAdjustedRealTime() * 1e-3;
            for (const auto &[counter, value] : r.counters) {
                double &fastest = counters[r.run_name.function_name + "." + counter];
                if (fastest == 0 || value.value < fastest)
                    fastest = value.value;
            }
        }
        ConsoleReporter::ReportRuns(runs);
    }
    std::map<std::string, double> micros;
    // Over the repetitions, the least of each counter.
    std::map<std::string, double> counters;
};

std::string self_path()
{
    char path[PATH_MAX];
    ssize_t n = readlink("/proc/self/exe", path, sizeof path - 1);
    path[n > 0 ? n : 0] = '\0';
    return path;
}

// System calls on the event log of one call in a program of its own, as
// strace sees them; -1 when strace cannot tell.
int count_system_calls(const char *name, const char *mode)
{
    UseLog use(name);
    char trace[] = "/tmp/bench_history_strace_XXXXXX";
    int fd = mkstemp(trace);
    if (fd < 0)
        return -1;
    close(fd);
    std::string command = "strace -qq -P " + std::string(kLog) + " -o " + trace + " " +
                          self_path() + " --count-only=" + mode + " >/dev/null 2>&1";
    int calls = -1;
    if (std::system(command.c_str()) == 0) {
        calls = 0;
        FILE *out = std::fopen(trace, "r");
        for (int c; out != nullptr && (c = std::fgetc(out)) != EOF;)
            calls += c == '\n';
        if (out != nullptr)
            std::fclose(out);
    }
    unlink(trace);
    return calls;
}

void verdict(const std::string &what, double value, const char *unit, bool ok, const char *goal)
{
    std::printf("%-56s %10.2f%s  (goal %s: %s)\n", what.c_str(), value, unit, goal,
                ok ? "met" : "MISSED");
}

const struct {
    const char *log;
    const char *row;
} kPairs[] = {
    {kHundredBytes, "10_lines_of_100_B"}, {kHundredKilobytes, "10_lines_of_100_KB"},
    {kTenMegabytes, "10_lines_of_10_MB"}, {kBig, "1_GB_of_short_lines"},
    {kPageBoundary, "page_boundary"},
};

int run_benchmarks(int argc, char **argv)
{
    if (!untraced::run_untraced(argv))
        return 1;
    for (const auto &pair : kPairs)
        benchmark::RegisterBenchmark((std::string("paired/") + pair.row).c_str(), paired, pair.log)
            ->Repetitions(5)
            ->MinTime(0.2);
    benchmark::RegisterBenchmark("history/10_lines", run, kSmall, history_once);
    benchmark::RegisterBenchmark("history/1_GB", run, kBig, history_once);
    benchmark::RegisterBenchmark("stdio_scan/10_lines", run, kSmall, stdio_scan_once);
    benchmark::RegisterBenchmark("stdio_scan/1_GB", run, kBig, stdio_scan_once);
    benchmark::Initialize(&argc, argv);
    Collect collect;
    benchmark::RunSpecifiedBenchmarks(&collect);
    benchmark::Shutdown();

    std::printf("\n");
    for (const auto &pair : kPairs) {
        auto &c = collect.counters;
        std::string row = std::string("paired/") + pair.row;
        if (c.count(row + ".history_ns") == 0)
            continue;
        double ratio = c[row + ".history_ns"] / c[row + ".minimal_ns"];
        verdict("history / minimal reader, " + std::string(pair.row), ratio, "x", ratio <= 1.2,
                "<= 1.2x");
        double peak = c[row + ".history_peak_bytes"];
        verdict("peak allocation of a call, history, " + std::string(pair.row), peak / 1024, " KiB",
                peak < 100 * 1024, "< 100 KiB");
        std::printf("%-56s %10.2f KiB\n",
                    ("peak allocation of a call, minimal, " + std::string(pair.row)).c_str(),
                    c[row + ".minimal_peak_bytes"] / 1024);
    }
    auto &t = collect.micros;
    if (t.count("history/10_lines") && t.count("history/1_GB") && t.count("stdio_scan/10_lines") &&
        t.count("stdio_scan/1_GB")) {
        double small = t["history/10_lines"];
        double big = t["history/1_GB"];
        verdict("stdio scan / history, 10 lines", t["stdio_scan/10_lines"] / small, "x",
                t["stdio_scan/10_lines"] / small >= 50, ">= 50x");
        verdict("stdio scan / history, 1 GB", t["stdio_scan/1_GB"] / big, "x",
                t["stdio_scan/1_GB"] / big >= 50, ">= 50x");
        verdict("history, 1 GB / 10 lines", big / small, "x", big / small <= 1.2, "<= 1.2x");
    }
    for (const char *name : {kSmall, kBig}) {
        const char *size = name == kSmall ? "10 lines" : "1 GB";
        int ours = count_system_calls(name, "history");
        int theirs = count_system_calls(name, "stdio");
        if (ours < 0 || theirs < 0) {
            std::printf("system calls on the file: strace is not available\n");
            break;
        }
        verdict(std::string("system calls on the file, history, ") + size, ours, "", ours <= 6,
                "<= 6");
        std::printf("%-56s %10d\n",
                    (std::string("system calls on the file, stdio scan, ") + size).c_str(), theirs);
    }
    return 0;
}

} // namespace

int main(int argc, char **argv)
{
    if (argc == 2 && std::strncmp(argv[1], "--count-only=", 13) == 0)
        return (std::strcmp(argv[1] + 13, "history") == 0 ? history_once() : stdio_scan_once()) ==
                       10
                   ? 0
                   : 1;
    if (morvin::sim::inside_sandbox())
        return run_benchmarks(argc, argv);

    char directory[] = "/var/tmp/morvin-bench-history-XXXXXX";
    if (mkdtemp(directory) == nullptr) {
        std::perror("mkdtemp");
        return 1;
    }
    std::printf("making the logs in %s ...\n", directory);
    std::fflush(stdout);
    int status = 1;
    if (make_logs(directory)) {
        std::string self = self_path();
        std::vector<char *> args(argv, argv + argc);
        args[0] = self.data();
        args.push_back(nullptr);
        morvin::sim::SandboxOptions options;
        options.vask_directory = directory;
        status = morvin::sim::run_in_sandbox(args.data(), options);
    } else {
        std::perror("making the logs");
    }
    for (const char *name : kLogs)
        unlink((std::string(directory) + "/" + name).c_str());
    unlink((std::string(directory) + "/vask").c_str());
    rmdir(directory);
    return status;
}
