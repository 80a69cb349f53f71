// A program of a simulated boot, for the simulator's tests: a thread of it
// subscribes to the restart notification, another keeps a clock ticking in
// a file, and then it orders a restart or a power cycle and writes a marker
// once the order has returned.
//
//   sim_order_child FOLDER ORDER
//
// ORDER: "test-by-pid" (a restart with test by the pid text "order-child"),
// "immediate", or "power-cycle". It writes into FOLDER:
//   process     "<pid> <name>", its process id and name as /proc tells them
//   callback    "<cause> <text>", once its subscriber's callback has run
//   ordered_ms  CLOCK_MONOTONIC in milliseconds, just before the order
//   tick_ms     CLOCK_MONOTONIC in milliseconds, rewritten every 5 ms until
//               the process ends
//   marker      the order's result, once the order has returned
// FOLDER is made when missing. It exits with 0 after the marker, 2 for bad
// arguments, 3 when its subscription did not stand within 20 s.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <optional>
#include <string>
#include <thread>

#include "morvin.h"
#include "proc_thread.h"

namespace {

std::string folder;

long monotonic_ms()
{
    timespec now{};
    clock_gettime(CLOCK_MONOTONIC, &now);
    return now.tv_sec * 1000L + now.tv_nsec / 1000000L;
}

// One write of the whole text, in place of what was there: a reader never
// sees half a text, and a killed process leaves the last one whole.
void put(const char *name, const std::string &text)
{
    std::string path = folder + "/" + name;
    int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0644);
    if (fd < 0)
        return;
    ssize_t written = pwrite(fd, text.data(), text.size(), 0);
    if (written == static_cast<ssize_t>(text.size()))
        static_cast<void>(ftruncate(fd, written));
    close(fd);
}

void on_restart(int32_t cause, const char *text, void *)
{
    put("callback", std::to_string(cause) + " " + text);
}

void subscribe()
{
    int32_t causes[] = {0};
    reboot_notification(causes, 1, on_restart, nullptr);
}

[[noreturn]] void tick()
{
    for (;;) {
        put("tick_ms", std::to_string(monotonic_ms()));
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
}

// Until the subscriber blocks on its own pipe: a broadcast that came
// earlier would pass it by.
bool subscribed(long tid)
{
    const std::string pipe = "/run/restart/notifications/" + std::to_string(tid) + ".fifo";
    for (int i = 0; i < 4000; ++i) {
        if (access(pipe.c_str(), F_OK) == 0 && proc::opening_fifo(tid))
            return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return false;
}

} // namespace

int main(int argc, char **argv)
{
    if (argc != 3)
        return 2;
    folder = argv[1];
    const std::string order = argv[2];
    if (order != "test-by-pid" && order != "immediate" && order != "power-cycle")
        return 2;
    if (mkdir(folder.c_str(), 0755) != 0 && errno != EEXIST)
        return 2;
    std::optional<proc::Thread> self = proc::thread(getpid());
    put("process", std::to_string(getpid()) + " " + (self ? self->process : "?"));

    std::atomic<long> subscriber_tid{0};
    std::thread([&subscriber_tid] {
        subscriber_tid = gettid();
        subscribe();
    }).detach();
    std::thread(tick).detach();
    while (subscriber_tid == 0)
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    if (!subscribed(subscriber_tid))
        return 3;

    put("ordered_ms", std::to_string(monotonic_ms()));
    int32_t result = 0;
    if (order == "test-by-pid")
        result = reboot_test_with_pid("order-child", "rehearsal", 0, "order-child");
    else if (order == "immediate")
        result = reboot_immediate("order-child", "rehearsal");
    else
        result = reboot_power_cycle(0);
    put("marker", std::to_string(result));
    // The subscriber, parked after its acknowledgement, ends with the
    // process.
    std::fflush(nullptr);
    _exit(0);
}
