// reboot_history on a 10-line event log and on a 1 GB log of the same
// lines, beside a byte-by-byte backward stdio scan (seek back two, read one,
// then read the lines forwards) of the same files in the same run. Prints
// how many times faster the reader is (goal: 50x), how the 1 GB figure
// compares with the 10-line one (goal: within 1.2x), and how many system
// calls one call makes on the file, counted with strace (goal: 6 at most).
//
// The logs are made in a temporary directory under /var/tmp, which a
// sandbox binds onto /var/log/vask; it is removed at the end. Tracing is
// kept out of the measurement (untraced.h).
#include <benchmark/benchmark.h>

#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <map>
#include <string>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

#include "morvin.h"
#include "sandbox.h"
#include "untraced.h"

namespace {

const char *const kLog = "/var/log/vask/vask";
const char *const kSmall = "/var/log/vask/ten_lines";
const char *const kBig = "/var/log/vask/one_gigabyte";
constexpr long long kBigSize = 1LL << 30;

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

bool write_all(int fd, const std::string &text)
{
    return write(fd, text.data(), text.size()) == static_cast<ssize_t>(text.size());
}

// The big log: the same ten lines over and over, ending as the small one.
bool make_logs(const std::string &directory)
{
    const std::string lines = ten_lines();
    int small = open((directory + "/ten_lines").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    bool ok = small >= 0 && write_all(small, lines);
    close(small);
    std::string chunk;
    while (chunk.size() + lines.size() <= (1u << 20))
        chunk += lines;
    int big = open((directory + "/one_gigabyte").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    ok = ok && big >= 0;
    for (long long written = 0; ok && written + static_cast<long long>(chunk.size()) <= kBigSize;
         written += static_cast<long long>(chunk.size()))
        ok = write_all(big, chunk);
    ok = ok && write_all(big, lines);
    close(big);
    return ok;
}

// While it lives, `file` is the event log.
class UseLog {
  public:
    explicit UseLog(const char *file) : file_(file) { std::rename(file_, kLog); }
    ~UseLog() { std::rename(kLog, file_); }
    UseLog(const UseLog &) = delete;
    UseLog &operator=(const UseLog &) = delete;

  private:
    const char *file_;
};

int history_once()
{
    int32_t count = 0;
    reboot_description *entries = nullptr;
    int32_t result = reboot_history(10, &count, &entries);
    std::free(entries);
    return result == 0 ? count : -1;
}

// The byte-by-byte way: from one byte before the end, seek back two and
// read one until ten line feeds or the start; then read the lines.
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

void run(benchmark::State &state, const char *file, int (*once)())
{
    UseLog use(file);
    for (auto _ : state) {
        int records = once();
        if (records != 10) {
            state.SkipWithError("the ten records were not read");
            break;
        }
        benchmark::DoNotOptimize(records);
    }
}

// Keeps each run's time per iteration, in microseconds, by name.
class Collect : public benchmark::ConsoleReporter {
  public:
    void ReportRuns(const std::vector<Run> &runs) override
    {
        for (const Run &r : runs) {
            if (r.run_type == Run::RT_Iteration)
                micros[r.benchmark_name()] = r.GetAdjustedRealTime() * 1e-3;
        }
        ConsoleReporter::ReportRuns(runs);
    }
    std::map<std::string, double> micros;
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
int count_system_calls(const char *file, const char *mode)
{
    UseLog use(file);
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

void verdict(const char *what, double value, const char *unit, bool ok, const char *goal)
{
    std::printf("%-46s %10.2f%s  (goal %s: %s)\n", what, value, unit, goal, ok ? "met" : "MISSED");
}

int run_benchmarks(int argc, char **argv)
{
    if (!bench::run_untraced(argv))
        return 1;
    benchmark::RegisterBenchmark("history/10_lines", run, kSmall, history_once);
    benchmark::RegisterBenchmark("history/1_GB", run, kBig, history_once);
    benchmark::RegisterBenchmark("stdio_scan/10_lines", run, kSmall, stdio_scan_once);
    benchmark::RegisterBenchmark("stdio_scan/1_GB", run, kBig, stdio_scan_once);
    benchmark::Initialize(&argc, argv);
    Collect collect;
    benchmark::RunSpecifiedBenchmarks(&collect);
    benchmark::Shutdown();

    auto &t = collect.micros;
    if (t.size() == 4) {
        std::printf("\n");
        double small = t["history/10_lines"];
        double big = t["history/1_GB"];
        verdict("stdio scan / history, 10 lines", t["stdio_scan/10_lines"] / small, "x",
                t["stdio_scan/10_lines"] / small >= 50, ">= 50x");
        verdict("stdio scan / history, 1 GB", t["stdio_scan/1_GB"] / big, "x",
                t["stdio_scan/1_GB"] / big >= 50, ">= 50x");
        verdict("history, 1 GB / 10 lines", big / small, "x", big / small <= 1.2, "<= 1.2x");
    }
    for (const char *file : {kSmall, kBig}) {
        const char *name = file == kSmall ? "10 lines" : "1 GB";
        int ours = count_system_calls(file, "history");
        int theirs = count_system_calls(file, "stdio");
        if (ours < 0 || theirs < 0) {
            std::printf("system calls on the file: strace is not available\n");
            break;
        }
        std::string what = std::string("system calls on the file, history, ") + name;
        verdict(what.c_str(), ours, "", ours <= 6, "<= 6");
        std::printf("%-46s %10d\n",
                    (std::string("system calls on the file, stdio scan, ") + name).c_str(), theirs);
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
    if (sandbox::inside())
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
        sandbox::Options options;
        options.vask_directory = directory;
        status = sandbox::run(args.data(), options);
    } else {
        std::perror("making the logs");
    }
    for (const char *name : {"ten_lines", "one_gigabyte", "vask"})
        unlink((std::string(directory) + "/" + name).c_str());
    rmdir(directory);
    return status;
}
