// Cost of one restart broadcast with 1, 100 and 1000 subscriber threads that
// acknowledge at once: the time until reboot_notify() returns, per
// subscriber, beside a bare loop that does only the system calls any such
// broadcast needs (both directories opened without following a link,
// readdir; open non-blocking, write 208 bytes, close, with the
// acknowledgement pipe opened and read empty before the first record; then
// poll beside a deadline timer and read the 4-byte acknowledgements),
// measured in the same run on the same subscribers. Runs inside a sandbox
// of its own, since it uses /run/restart.
#include <benchmark/benchmark.h>

#include <dirent.h>
#include <fcntl.h>
#include <poll.h>
#include <pthread.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/timerfd.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <optional>
#include <string>
#include <thread>

#include "morvin.h"
#include "notification_protocol.h"
#include "subscriber_process.h"
#include "untraced.h"

namespace {

using Clock = std::chrono::steady_clock;
using bench::SubscriberProcess;
using morvin::kAcknowledgementPipe;
using morvin::kNotificationDirectory;
using morvin::reboot_notify_record;

constexpr int kTimeout = 5;
constexpr int kSizes[] = {1, 100, 1000};

// The least a broadcast does, without traces or checks. Returns the
// number of subscribers that were notified and did not acknowledge.
int bare_broadcast(const reboot_notify_record &record)
{
    int count = 0;
    const int flags = O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC;
    int restart = open(morvin::kRestartDirectory, flags);
    DIR *dir = fdopendir(openat(restart, morvin::kNotificationDirectoryName, flags));
    int read_end = -1;
    int write_end = -1;
    while (const dirent *entry = readdir(dir)) {
        if (entry->d_type != DT_FIFO)
            continue;
        int fd = openat(dirfd(dir), entry->d_name, O_WRONLY | O_NONBLOCK | O_CLOEXEC);
        if (fd < 0)
            continue;
        if (read_end < 0) {
            // Before the first record: the acknowledgement pipe, read empty.
            read_end = openat(restart, morvin::kAcknowledgementPipeName,
                              O_RDONLY | O_NONBLOCK | O_CLOEXEC);
            char stale[256];
            while (read(read_end, stale, sizeof stale) > 0) {
            }
            write_end = openat(restart, morvin::kAcknowledgementPipeName,
                               O_WRONLY | O_NONBLOCK | O_CLOEXEC);
        }
        if (write(fd, &record, sizeof record) == static_cast<ssize_t>(sizeof record))
            ++count;
        close(fd);
    }
    closedir(dir);
    if (count > 0) {
        // The deadline on a timer beside the pipe.
        int timer = timerfd_create(CLOCK_MONOTONIC, TFD_NONBLOCK | TFD_CLOEXEC);
        itimerspec deadline{};
        clock_gettime(CLOCK_MONOTONIC, &deadline.it_value);
        deadline.it_value.tv_sec += kTimeout;
        timerfd_settime(timer, TFD_TIMER_ABSTIME, &deadline, nullptr);
        while (count > 0) {
            pollfd ready[2] = {{read_end, POLLIN, 0}, {timer, POLLIN, 0}};
            if (poll(ready, 2, -1) <= 0 || ready[1].revents != 0)
                break;
            int32_t ack;
            if (read(read_end, &ack, sizeof ack) != static_cast<ssize_t>(sizeof ack))
                break;
            --count;
        }
        close(timer);
    }
    if (read_end >= 0)
        close(read_end);
    if (write_end >= 0)
        close(write_end);
    close(restart);
    return count;
}

template <typename Broadcast> void measure(benchmark::State &state, Broadcast broadcast)
{
    const int subscribers = static_cast<int>(state.range(0));
    for (auto _ : state) {
        SubscriberProcess process(subscribers);
        if (!process.wait_until_ready()) {
            state.SkipWithError("the subscribers did not come");
            break;
        }
        Clock::time_point start = Clock::now();
        bool all_acknowledged = broadcast();
        std::chrono::duration<double> elapsed = Clock::now() - start;
        state.SetIterationTime(elapsed.count());
        if (!all_acknowledged) {
            state.SkipWithError("not every subscriber acknowledged");
            break;
        }
    }
    state.counters["subscribers"] = subscribers;
}

void library_broadcast(benchmark::State &state)
{
    measure(state, [] {
        Clock::time_point start = Clock::now();
        reboot_notify(0, "Ordered restart; benchmark", kTimeout);
        // Only a time-out makes it wait this long.
        return Clock::now() - start <
               std::chrono::seconds(kTimeout) - std::chrono::milliseconds(100);
    });
}

void bare_loop(benchmark::State &state)
{
    reboot_notify_record record{};
    std::strcpy(record.text, "Ordered restart; benchmark");
    measure(state, [&record] { return bare_broadcast(record) == 0; });
}

// The console output, plus the time per iteration of every run by name.
class Reporter : public benchmark::ConsoleReporter {
  public:
    void ReportRuns(const std::vector<Run> &runs) override
    {
        for (const Run &run : runs) {
            if (!run.error_occurred)
                microseconds_[run.benchmark_name()] = run.GetAdjustedRealTime();
        }
        ConsoleReporter::ReportRuns(runs);
    }

    double microseconds(const std::string &name) const
    {
        auto found = microseconds_.find(name);
        return found == microseconds_.end() ? 0.0 : found->second;
    }

  private:
    std::map<std::string, double> microseconds_;
};

std::string run_name(const char *family, int subscribers)
{
    return std::string(family) + "/" + std::to_string(subscribers) + "/iterations:" +
           std::to_string(subscribers >= 1000  ? 20
                          : subscribers >= 100 ? 50
                                               : 200) +
           "/manual_time";
}

void print_summary(const Reporter &reporter)
{
    std::printf("\nPer subscriber (goal: reboot_notify within 1.3x of the bare loop, and a "
                "per-subscriber cost that stays flat as subscribers grow):\n");
    double per_subscriber_100 = 0;
    double per_subscriber_1000 = 0;
    for (int n : kSizes) {
        double library = reporter.microseconds(run_name("reboot_notify", n)) / n;
        double bare = reporter.microseconds(run_name("bare_loop", n)) / n;
        std::printf("  %4d subscribers: reboot_notify %8.2f us, bare loop %8.2f us, ratio %.2f\n",
                    n, library, bare, bare > 0 ? library / bare : 0.0);
        if (n == 100)
            per_subscriber_100 = library;
        if (n == 1000)
            per_subscriber_1000 = library;
    }
    if (per_subscriber_100 > 0)
        std::printf("  growth: per-subscriber cost at 1000 is %.2fx that at 100 (1.00 is linear)\n",
                    per_subscriber_1000 / per_subscriber_100);
}

} // namespace

int main(int argc, char **argv)
{
    bench::SubscriberProcess::subscriber_main(argc, argv);
    if (std::optional<int> status = untraced::enter_untraced_sandbox(argv))
        return *status;

    mkdir(morvin::kRestartDirectory, 01777);
    mkdir(kNotificationDirectory, 01777);
    mkfifo(kAcknowledgementPipe, 0666);
    // The two families alternate, so that both see the same machine.
    for (int n : kSizes) {
        int iterations = n >= 1000 ? 20 : n >= 100 ? 50 : 200;
        benchmark::RegisterBenchmark("reboot_notify", library_broadcast)
            ->Arg(n)
            ->Iterations(iterations)
            ->UseManualTime()
            ->Unit(benchmark::kMicrosecond);
        benchmark::RegisterBenchmark("bare_loop", bare_loop)
            ->Arg(n)
            ->Iterations(iterations)
            ->UseManualTime()
            ->Unit(benchmark::kMicrosecond);
    }
    benchmark::Initialize(&argc, argv);
    Reporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    print_summary(reporter);
    benchmark::Shutdown();
    return 0;
}
