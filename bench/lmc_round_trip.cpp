// One reboot_lmc_server_check_lmc() round trip against the simulated LMC
// server (a 16-byte request, a 216-byte reply of one entry), beside a bare
// Unix datagram request and reply of the same sizes between two processes,
// measured in the same run. Prints the ratio; the goal is within 2x.
#include <benchmark/benchmark.h>

#include <signal.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <map>
#include <string>

#include "morvin.h"
#include "sandbox.h"
#include "sim_servers.h"

namespace {

constexpr size_t kRequestSize = 16;
constexpr size_t kReplySize = 16 + 200;
constexpr const char *kBareServer = "/run/bare/server";
constexpr const char *kBareClient = "/run/bare/client";

sockaddr_un address(const char *path)
{
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    // Copies at most one byte less than the field holds; with the zeroed structure the path stays
    // terminated, and a longer one is cut.
    std::strncpy(addr.sun_path, path, sizeof addr.sun_path - 1);
    return addr;
}

// Returns a descriptor that the caller closes; a failure ends the whole process, so callers need
// no check.
int bound_socket(const char *path)
{
    int fd = socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    sockaddr_un addr = address(path);
    // bind() refuses a path that already exists, and the socket file outlives close(). The library
    // may call a benchmark function several times, so the name is cleared first.
    unlink(path);
    if (fd < 0 || bind(fd, reinterpret_cast<sockaddr *>(&addr), sizeof addr) != 0) {
        std::perror(path);
        std::exit(1);
    }
    return fd;
}

// The bare peer: answers every datagram with kReplySize bytes to its sender.
pid_t start_bare_server()
{
    mkdir("/run/bare", 0755);
    // The child writes one byte here once its socket is bound. Without that wait the first request
    // could be sent before the server's address exists.
    int ready[2];
    if (pipe(ready) != 0)
        std::exit(1);
    pid_t child = fork();
    if (child == 0) {
        // Ends the endless loop below even when the parent exits early, before main's kill().
        prctl(PR_SET_PDEATHSIG, SIGKILL);
        int fd = bound_socket(kBareServer);
        close(ready[0]);
        if (write(ready[1], "r", 1) != 1)
            _exit(1);
        close(ready[1]);
        unsigned char request[64];
        unsigned char reply[kReplySize] = {};
        for (;;) {
            sockaddr_un from{};
            // recvfrom() overwrites the length with the sender's actual one, so it is set anew for
            // each datagram.
            socklen_t len = sizeof from;
            ssize_t n =
                recvfrom(fd, request, sizeof request, 0, reinterpret_cast<sockaddr *>(&from), &len);
            if (n > 0)
                sendto(fd, reply, sizeof reply, 0, reinterpret_cast<sockaddr *>(&from), len);
        }
    }
    // With the parent's write end closed, a child that dies before it is ready makes the read
    // return 0 instead of blocking.
    close(ready[1]);
    char c;
    if (read(ready[0], &c, 1) != 1)
        std::exit(1);
    close(ready[0]);
    return child;
}

void bare_round_trip(benchmark::State &state)
{
    // The client needs a bound name too: the server replies to the address that recvfrom()
    // reports.
    int fd = bound_socket(kBareClient);
    sockaddr_un server = address(kBareServer);
    unsigned char request[kRequestSize] = {};
    // One byte of room beyond the expected reply: a longer datagram reads as 217, not 216, and
    // fails the size check.
    unsigned char reply[kReplySize + 1];
    for (auto _ : state) {
        sendto(fd, request, sizeof request, 0, reinterpret_cast<sockaddr *>(&server),
               sizeof server);
        if (recv(fd, reply, sizeof reply, 0) != static_cast<ssize_t>(kReplySize))
            state.SkipWithError("bare reply lost");
    }
    close(fd);
}

void check_lmc_round_trip(benchmark::State &state)
{
    char flag = 0;
    for (auto _ : state) {
        if (reboot_lmc_server_check_lmc(0, &flag) != 0)
            state.SkipWithError("the check failed");
    }
}

// Keeps each benchmark's real time per iteration for the ratio.
class RatioReporter : public benchmark::ConsoleReporter {
  public:
    RatioReporter() : ConsoleReporter(isatty(STDOUT_FILENO) ? OO_Defaults : OO_Tabular) {}

    void ReportRuns(const std::vector<Run> &runs) override
    {
        for (const Run &run : runs) {
            // Aggregates and failed runs are left out; with repetitions the last one wins. The
            // function name lacks the suffix that UseRealTime() adds, so main can look it up as
            // registered.
            if (run.run_type == Run::RT_Iteration && !run.error_occurred)
                times[run.run_name.function_name] = run.GetAdjustedRealTime();
        }
        ConsoleReporter::ReportRuns(runs);
    }
    std::map<std::string, double> times;
};

} // namespace

int main(int argc, char **argv)
{
    // A negative status means that this process carries on; any other is the exit status.
    int status = morvin::sim::rerun_in_sandbox(argv);
    if (status >= 0)
        return status;

    morvin::sim::LmcServerConfig config;
    config.lmcs = {{1, 1, "0x1001"}};
    std::string error;
    morvin::sim::ServerProcess lmc = morvin::sim::start_lmc_server(config, error);
    if (!lmc || reboot_lmc_server_init() != 0) {
        std::fprintf(stderr, "bench: LMC server: %s\n", error.c_str());
        return 1;
    }
    pid_t bare = start_bare_server();

    // Real time, because the time spent waiting for the other process is not in this one's CPU
    // time.
    benchmark::RegisterBenchmark("bare_unix_datagram_round_trip", bare_round_trip)->UseRealTime();
    benchmark::RegisterBenchmark("check_lmc_round_trip", check_lmc_round_trip)->UseRealTime();
    benchmark::Initialize(&argc, argv);
    RatioReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    benchmark::Shutdown();
    kill(bare, SIGKILL);
    waitpid(bare, nullptr, 0);

    auto bare_time = reporter.times.find("bare_unix_datagram_round_trip");
    auto check_time = reporter.times.find("check_lmc_round_trip");
    // A benchmark that was filtered out or failed leaves no entry, so no ratio is printed.
    if (bare_time == reporter.times.end() || check_time == reporter.times.end())
        return 0;
    // For example, 9000 ns against 5000 ns gives 1.80, which is met; exactly 2.0 still counts. A
    // missed goal is only printed and does not change the exit status.
    double ratio = check_time->second / bare_time->second;
    std::printf("check_lmc round trip / bare datagram round trip: %.2f (goal: within 2x) %s\n",
                ratio, ratio <= 2.0 ? "met" : "NOT met");
    return 0;
}
