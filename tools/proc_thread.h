// What /proc tells of a thread, by its kernel thread id: for morvin wait,
// to know when its own subscription stands, and for morvin subscribers, to
// tell the state of a notification pipe's thread without opening the pipe
// (which would wake it).
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <optional>
#include <string>

namespace proc {

struct Thread {
    long pid = -1;        // its process (thread group)
    uid_t fs_uid = 0;     // the user whose files it creates
    std::string process;  // the process's name
    std::string name;     // the thread's own name
    int64_t start_ns = 0; // when it started, in CLOCK_BOOTTIME nanoseconds
};

// The thread of that id, or nothing when no such thread lives.
std::optional<Thread> thread(long tid);

// True when the thread sleeps in opening a named pipe, until the pipe's
// other end is opened. False when it does not, or when the kernel does not
// tell (its wait channel is hidden).
bool opening_fifo(long tid);

// A wall-clock time (CLOCK_REALTIME) as CLOCK_BOOTTIME nanoseconds, the
// clock of the threads' start times.
int64_t boot_time_of(int64_t realtime_ns);

} // namespace proc
