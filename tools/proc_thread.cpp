#include "proc_thread.h"

#include <time.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <sstream>

namespace proc {

namespace {

// A fifo's open sleeps in this kernel function until the other end comes.
constexpr const char *kFifoOpenWait = "wait_for_partner";

std::string first_line(const std::string &path)
{
    std::ifstream in(path);
    std::string line;
    std::getline(in, line);
    return line;
}

int64_t nanoseconds(clockid_t clock)
{
    timespec now{};
    clock_gettime(clock, &now);
    return static_cast<int64_t>(now.tv_sec) * 1000000000 + now.tv_nsec;
}

// The start time from /proc/<tid>/stat: field 22, in clock ticks since boot.
// The name in field 2 may hold blanks and parentheses, so the fields are
// counted from the last ')'.
std::optional<int64_t> start_time(const std::string &dir)
{
    std::string stat = first_line(dir + "/stat");
    size_t close = stat.rfind(')');
    if (close == std::string::npos)
        return std::nullopt;
    std::istringstream fields(stat.substr(close + 1));
    std::string field;
    for (int number = 3; fields >> field; ++number) {
        if (number == 22) {
            long ticks_per_second = sysconf(_SC_CLK_TCK);
            int64_t ticks = std::strtoll(field.c_str(), nullptr, 10);
            return ticks * (1000000000 / (ticks_per_second > 0 ? ticks_per_second : 100));
        }
    }
    return std::nullopt;
}

} // namespace

std::optional<Thread> thread(long tid)
{
    const std::string dir = "/proc/" + std::to_string(tid);
    std::ifstream status(dir + "/status");
    if (!status)
        return std::nullopt;
    Thread t;
    bool uid_found = false;
    for (std::string line; std::getline(status, line);) {
        std::istringstream words(line);
        std::string key;
        words >> key;
        if (key == "Tgid:") {
            words >> t.pid;
        } else if (key == "Uid:") {
            // real, effective, saved, file system
            long ids[4] = {};
            for (long &id : ids)
                words >> id;
            t.fs_uid = static_cast<uid_t>(ids[3]);
            uid_found = static_cast<bool>(words);
        }
    }
    auto start = start_time(dir);
    // A thread that ended while it was read, or a /proc that says too little.
    if (t.pid <= 0 || !uid_found || !start)
        return std::nullopt;
    t.start_ns = *start;
    t.name = first_line(dir + "/comm");
    t.process = first_line("/proc/" + std::to_string(t.pid) + "/comm");
    return t;
}

bool opening_fifo(long tid)
{
    return first_line("/proc/" + std::to_string(tid) + "/wchan") == kFifoOpenWait;
}

int64_t boot_time_of(int64_t realtime_ns)
{
    return realtime_ns - (nanoseconds(CLOCK_REALTIME) - nanoseconds(CLOCK_BOOTTIME));
}

} // namespace proc
