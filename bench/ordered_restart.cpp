// One whole ordered restart by pid, reboot_with_pid(), against prompt
// simulated LMC and event servers and 10 subscriber threads that
// acknowledge at once, beside the same road run stage by stage through the
// exported functions that make it up, each timed where it falls in the
// round: the LMC lookup (set-up and query), the restart record (restart-log
// note and event-log record), the boot mode, the event-server notice, the
// notification of the 10 subscribers and the board restart. The stages add
// up to about the whole, so that a slow one shows; the goal for the whole
// is under 5 ms, and no time-out is ever waited for.
//
// Each stage is timed inside a round rather than in a loop of its own: on
// its own, a stage runs with warm caches, about twice as fast as where it
// falls in a restart.
//
// Runs in a sandbox of its own (/run/restart, /run/board, /var/log/vask),
// without tracing. Subscribers that have acknowledged never return, so every
// round starts 10 fresh ones, outside the measured time.
#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "kelbo.h"
#include "morvin.h"
#include "sim_servers.h"
#include "subscriber_process.h"
#include "tovik.h"
#include "untraced.h"

namespace {

using Clock = std::chrono::steady_clock;

constexpr int kSubscribers = 10;
constexpr const char *kPid = "0x1002"; // slot 1, whose boot_flag asks for the boot mode
constexpr int32_t kSlot = 1;
constexpr const char *kProgram = "bench";
constexpr const char *kExtra = "benchmark";
constexpr const char *kNotice = "Ordered restart; benchmark";
constexpr int kNotifyTimeout = 5;
// A call that waited out any time-out takes at least this long.
constexpr double kTimeOutSeen = 1.0;
constexpr double kGoalMicroseconds = 5000;
const char *const kStages[] = {"lmc", "record", "boot_mode", "notice", "notify", "board_restart"};

// A round: 10 fresh subscribers, all waiting (not timed), then the timed
// work, which returns each of its stages' times in seconds, or nothing
// when it failed. The run fails when a round waited out a time-out or a
// subscriber was never notified.
template <typename Work> void rounds(benchmark::State &state, Work work)
{
    std::vector<double> total;
    double slowest = 0;
    for (auto _ : state) {
        bench::SubscriberProcess subscribers(kSubscribers);
        if (!subscribers.wait_until_ready()) {
            state.SkipWithError("the subscribers did not come");
            return;
        }
        std::optional<std::vector<double>> times = work();
        if (!times) {
            state.SkipWithError("a stage did not do its work");
            return;
        }
        double elapsed = 0;
        total.resize(times->size());
        for (size_t i = 0; i < times->size(); ++i) {
            total[i] += (*times)[i];
            elapsed += (*times)[i];
        }
        state.SetIterationTime(elapsed);
        slowest = std::max(slowest, elapsed);
        if (elapsed >= kTimeOutSeen) {
            state.SkipWithError("a time-out was waited for");
            return;
        }
        if (subscribers.waiting() != 0) {
            state.SkipWithError("a subscriber was not notified");
            return;
        }
    }
    state.counters["slowest_us"] = slowest * 1e6;
    if (total.size() > 1) {
        for (size_t i = 0; i < total.size(); ++i)
            state.counters[std::string(kStages[i]) + "_us"] =
                total[i] * 1e6 / static_cast<double>(state.iterations());
    }
}

double since(Clock::time_point &mark)
{
    Clock::time_point now = Clock::now();
    double seconds = std::chrono::duration<double>(now - mark).count();
    mark = now;
    return seconds;
}

void whole(benchmark::State &state)
{
    rounds(state, []() -> std::optional<std::vector<double>> {
        Clock::time_point mark = Clock::now();
        if (reboot_with_pid(kProgram, kExtra, kPid) != 0)
            return std::nullopt;
        return std::vector<double>{since(mark)};
    });
}

// The road of reboot_with_pid, one exported stage after the other, each
// timed where it falls in the round.
void stages(benchmark::State &state)
{
    rounds(state, []() -> std::optional<std::vector<double>> {
        std::vector<double> times;
        Clock::time_point mark = Clock::now();
        char need_boot_mode = 0;
        bool ok = reboot_lmc_server_init() == 0 &&
                  reboot_lmc_server_get_lmc_from_pid(kPid, &need_boot_mode) == kSlot &&
                  need_boot_mode == 1;
        times.push_back(since(mark));
        tovik_log("TAV", "Radio Initiates Ordered Cold Restart");
        ok = reboot_vask_write("Ordered restart", kProgram, 0, "Cold", 0, nullptr, kExtra) == 0 &&
             ok;
        times.push_back(since(mark));
        ok = kelbo_set_boot_mode(1) == 0 && ok;
        times.push_back(since(mark));
        reboot_event_server_restart_notice("XLL_Restart", kNotice);
        times.push_back(since(mark));
        reboot_notify(0, kNotice, kNotifyTimeout);
        times.push_back(since(mark));
        ok = kelbo_restart_board(kSlot, REBOOT_TYPE_ORDERED) == 0 && ok;
        times.push_back(since(mark));
        if (!ok)
            return std::nullopt;
        return times;
    });
}

// The console output, plus each run's time per iteration and counters by
// name.
class Collect : public benchmark::ConsoleReporter {
  public:
    void ReportRuns(const std::vector<Run> &runs) override
    {
        for (const Run &run : runs) {
            if (run.run_type == Run::RT_Iteration && !run.error_occurred)
                found[run.run_name.function_name] = run;
        }
        ConsoleReporter::ReportRuns(runs);
    }
    std::map<std::string, Run> found;
};

void print_summary(Collect &collect)
{
    auto whole_run = collect.found.find("ordered_restart/reboot_with_pid");
    auto stages_run = collect.found.find("ordered_restart/stages");
    if (whole_run == collect.found.end() || stages_run == collect.found.end())
        return;
    double whole_us = whole_run->second.GetAdjustedRealTime();
    double road_us = stages_run->second.GetAdjustedRealTime();
    std::printf("\nreboot_with_pid, %d subscribers: %.1f us (goal: under %.0f us: %s), "
                "slowest %.1f us\n",
                kSubscribers, whole_us, kGoalMicroseconds,
                whole_us < kGoalMicroseconds ? "met" : "MISSED",
                static_cast<double>(whole_run->second.counters["slowest_us"]));
    std::printf("the same road stage by stage: %.1f us (%.2f of reboot_with_pid)\n", road_us,
                road_us / whole_us);
    for (const char *stage : kStages) {
        double us = stages_run->second.counters[std::string(stage) + "_us"];
        std::printf("  %-14s %9.1f us  %5.1f%%\n", stage, us, 100 * us / road_us);
    }
}

int run_benchmarks(int argc, char **argv)
{
    unsetenv("SYS_MODE");
    unsetenv("SYS_LF_PID");
    morvin::sim::LmcServerConfig lmc_config;
    lmc_config.lmcs = {{1, 1, "0x1001"}, {1, 0, kPid}, {1, 1, "0x1003"}};
    std::string error;
    morvin::sim::ServerProcess lmc = morvin::sim::start_lmc_server(lmc_config, error);
    morvin::sim::ServerProcess events =
        lmc ? morvin::sim::start_event_server({morvin::sim::EventAnswer::confirm, ""}, error)
            : morvin::sim::ServerProcess();
    if (!lmc || !events) {
        std::fprintf(stderr, "bench_ordered_restart: %s\n", error.c_str());
        return 1;
    }

    benchmark::RegisterBenchmark("ordered_restart/reboot_with_pid", whole)
        ->Iterations(200)
        ->UseManualTime()
        ->Unit(benchmark::kMicrosecond);
    benchmark::RegisterBenchmark("ordered_restart/stages", stages)
        ->Iterations(200)
        ->UseManualTime()
        ->Unit(benchmark::kMicrosecond);
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv))
        return 2;
    Collect collect;
    benchmark::RunSpecifiedBenchmarks(&collect);
    benchmark::Shutdown();
    print_summary(collect);
    return 0;
}

} // namespace

int main(int argc, char **argv)
{
    bench::SubscriberProcess::subscriber_main(argc, argv);
    if (std::optional<int> status = untraced::enter_untraced_sandbox(argv))
        return *status;
    return run_benchmarks(argc, argv);
}
