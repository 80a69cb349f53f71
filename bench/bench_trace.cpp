// A disabled trace statement against an empty loop iteration, measured in
// the same run: the statement should cost one test of its event's enabled
// state (goal: under 1 ns more per iteration) and call into the
// trace-format helper never.
//
// The statement is the library's own (trace.h). Its tracepoint objects are
// the library's: this program includes the provider's header for their
// declarations only (without LTTNG_UST_TRACEPOINT_DEFINE or
// LTTNG_UST_TRACEPOINT_CREATE_PROBES), so nothing of the provider is
// defined twice and the state tested is the one LTTng-UST keeps for the
// library.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "trace.h"
#include "untraced.h"

namespace {

std::atomic<long> g_vexo_calls{0};

} // namespace

// Stand-ins for the trace-format helper that count their calls; they are
// never meant to run here.
extern "C" const char *vexo_short_fname(const char *path)
{
    ++g_vexo_calls;
    return path;
}

extern "C" const char *vexo_format_str(const char *format, ...)
{
    ++g_vexo_calls;
    return format;
}

namespace {

// Each benchmark iteration runs kSteps steps, so that the loop's own cost
// and the timer's resolution weigh little against one statement.
constexpr int kSteps = 16;

#define MORVIN_STEPS_4(step) step step step step
#define MORVIN_STEPS_16(step)                                                                      \
    MORVIN_STEPS_4(step) MORVIN_STEPS_4(step) MORVIN_STEPS_4(step) MORVIN_STEPS_4(step)

void empty_iteration(benchmark::State &state)
{
    int i = 0;
    for (auto _ : state) {
        MORVIN_STEPS_16({ benchmark::DoNotOptimize(++i); })
    }
}

void disabled_statement(benchmark::State &state)
{
    int i = 0;
    for (auto _ : state) {
        MORVIN_STEPS_16({
            benchmark::DoNotOptimize(++i);
            MORVIN_TRACE(ERROR, "Failed to open %s (%d)", "/run/restart", i);
        })
    }
}

BENCHMARK(empty_iteration)->Repetitions(9);
BENCHMARK(disabled_statement)->Repetitions(9);

// Prints as the console does and keeps each repetition's time per
// iteration.
class Collector : public benchmark::ConsoleReporter {
  public:
    void ReportRuns(const std::vector<Run> &runs) override
    {
        for (const Run &run : runs) {
            if (run.run_type == Run::RT_Iteration && !run.error_occurred)
                ns_[run.run_name.function_name].push_back(run.GetAdjustedRealTime());
        }
        ConsoleReporter::ReportRuns(runs);
    }

    // The fastest repetition: the one that other load on the machine
    // disturbed least.
    double fastest(const std::string &name) const
    {
        auto it = ns_.find(name);
        if (it == ns_.end() || it->second.empty())
            return -1;
        return *std::min_element(it->second.begin(), it->second.end());
    }

  private:
    std::map<std::string, std::vector<double>> ns_;
};

} // namespace

int main(int argc, char **argv)
{
    // A disabled statement is what a board without a tracing session runs:
    // measured in a sandbox where no session of the machine can enable it.
    if (std::optional<int> status = untraced::enter_untraced_sandbox(argv))
        return *status;
    // The repetitions of the two benchmarks alternate in random order, so
    // that a change of the machine's load meets both alike.
    std::vector<char *> args(argv, argv + argc);
    char interleave[] = "--benchmark_enable_random_interleaving=true";
    args.insert(args.begin() + 1, interleave);
    argc = static_cast<int>(args.size());
    args.push_back(nullptr);
    argv = args.data();
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv))
        return 2;
    if (lttng_ust_tracepoint_enabled(com_korvel_tav_libmorvin, ERROR)) {
        std::fprintf(stderr, "bench_trace: a tracing session records ERROR events of this "
                             "process; the statement is not disabled\n");
        return 1;
    }
    Collector collector;
    benchmark::RunSpecifiedBenchmarks(&collector);
    benchmark::Shutdown();

    double empty = collector.fastest("empty_iteration") / kSteps;
    double disabled = collector.fastest("disabled_statement") / kSteps;
    if (empty <= 0 || disabled <= 0) {
        std::printf("disabled trace statement: not measured (filtered out?)\n");
        return 1;
    }
    double extra = disabled - empty;
    std::printf("\nper step (fastest repetition / %d): empty iteration %.3f ns, with a disabled "
                "trace statement %.3f ns\n",
                kSteps, empty, disabled);
    std::printf("extra per statement: %.3f ns (goal: under 1 ns: %s), ratio %.2f\n", extra,
                extra < 1.0 ? "met" : "missed", disabled / empty);
    std::printf("calls into vexo: %ld (must be 0)\n", g_vexo_calls.load());
    if (g_vexo_calls.load() != 0)
        std::printf("a tracing session enabled the event while the benchmark ran (lttng list)\n");
    return g_vexo_calls.load() == 0 ? 0 : 1;
}
