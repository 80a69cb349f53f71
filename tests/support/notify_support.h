// Peers of the restart notification for tests: pipes that the test reads or
// writes by hand, subscriber threads of this process and subscriber
// processes, all meeting the library through the real pipes under
// /run/restart of the test's sandbox.
#pragma once

#include <gtest/gtest.h>

#include <fcntl.h>
#include <grp.h>
#include <poll.h>
#include <sys/mount.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "morvin.h"
#include "morvin_base/unique_fd.h"
#include "notification_protocol.h"
#include "owned_pipe.h"
#include "sandbox.h"
#include "trace_capture.h"

namespace notify_test {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;
using morvin::kAcknowledgementPipe;
using morvin::kNotificationDirectory;
using morvin::kRestartDirectory;
using morvin::reboot_notify_record;

inline const int32_t kCauses[] = {0};

using Fd = morvin::base::UniqueFd;

inline std::string notification_pipe(long id)
{
    return std::string(kNotificationDirectory) + "/" + std::to_string(id) + ".fifo";
}

inline void make_directories()
{
    mkdir(kRestartDirectory, 01777);
    mkdir(kNotificationDirectory, 01777);
}

inline bool exists(const std::string &path)
{
    struct stat st;
    return lstat(path.c_str(), &st) == 0;
}

inline bool is_fifo(const std::string &path)
{
    struct stat st;
    return lstat(path.c_str(), &st) == 0 && S_ISFIFO(st.st_mode);
}

inline double seconds_since(Clock::time_point start)
{
    return std::chrono::duration<double>(Clock::now() - start).count();
}

inline std::vector<std::string> with_prefix(const std::vector<std::string> &lines,
                                            const std::string &prefix)
{
    std::vector<std::string> out;
    for (const std::string &line : lines) {
        if (line.compare(0, prefix.size(), prefix) == 0)
            out.push_back(line);
    }
    return out;
}

inline std::vector<std::string> sorted(std::vector<std::string> lines)
{
    std::sort(lines.begin(), lines.end());
    return lines;
}

inline std::string ack_trace(long tid)
{
    return "INFO: Got restart notification ack from " + std::to_string(tid) + "\n";
}

inline std::string stale_trace(const std::string &path)
{
    return "INFO: Stale fifo " + path + ", client has probably died\n";
}

inline std::string timeout_trace(int timeout)
{
    return "INFO: Timeout (" + std::to_string(timeout) +
           ") while waiting for threads to ack restart\n";
}

// The kernel function in which a task sleeps: "wait_for_partner" in the
// open of a pipe that has no peer yet, "pipe_write" (or "anon_pipe_write")
// in a write into a full pipe, "hrtimer_nanosleep" in a sleep; "0" while it
// runs.
inline std::string wchan(pid_t pid, pid_t tid)
{
    std::ifstream in("/proc/" + std::to_string(pid) + "/task/" + std::to_string(tid) + "/wchan");
    std::string name;
    std::getline(in, name);
    return name;
}

inline bool wait_for_wchan(pid_t pid, pid_t tid, const char *what,
                           std::chrono::milliseconds limit = 10s)
{
    Clock::time_point deadline = Clock::now() + limit;
    while (wchan(pid, tid).find(what) == std::string::npos) {
        if (Clock::now() > deadline)
            return false;
        std::this_thread::sleep_for(1ms);
    }
    return true;
}

// Every test starts from an empty /run/restart of its own sandbox, also
// when the whole program runs in one process.
class NotifyTest : public testing::Test {
  protected:
    void SetUp() override
    {
        ASSERT_TRUE(morvin::sim::inside_sandbox());
        clear_restart_tree();
    }
    void TearDown() override { clear_restart_tree(); }

    static void clear_restart_tree()
    {
        umount2(kRestartDirectory, MNT_DETACH);
        std::error_code ignored;
        std::filesystem::remove_all(kRestartDirectory, ignored);
    }
};

// A pipe in the notification directory whose reader is the test itself: a
// subscriber that takes records and never acknowledges.
class ReaderPipe {
  public:
    explicit ReaderPipe(std::string path) : path_(std::move(path))
    {
        mkfifo(path_.c_str(), 0666);
        fd_ = Fd(open(path_.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC));
    }
    const std::string &path() const { return path_; }
    bool ok() const { return static_cast<bool>(fd_); }

    // True once something can be read, within `limit`.
    bool wait_readable(std::chrono::milliseconds limit = 10s) const
    {
        pollfd ready{fd_.get(), POLLIN, 0};
        return poll(&ready, 1, static_cast<int>(limit.count())) == 1;
    }

    // Every byte written into the pipe so far.
    std::string take()
    {
        std::string bytes;
        char buffer[4096];
        ssize_t n;
        while ((n = read(fd_.get(), buffer, sizeof buffer)) > 0)
            bytes.append(buffer, static_cast<size_t>(n));
        return bytes;
    }

  private:
    std::string path_;
    Fd fd_;
};

inline reboot_notify_record as_record(const std::string &bytes)
{
    reboot_notify_record record;
    std::memcpy(&record, bytes.data(), sizeof record);
    return record;
}

// A thread of this process that subscribes with reboot_notification(). The
// callback records what it got and can take its time. A thread that has
// acknowledged never returns and is left parked; one that never got a
// whole notification is released (its read ends on an empty pipe) and
// joined, so that no thread of one test waits on into the next.
class SubscriberThread {
  public:
    explicit SubscriberThread(std::chrono::milliseconds callback_delay = 0ms)
        : state_(std::make_shared<State>())
    {
        state_->delay = callback_delay;
        thread_ = std::thread([state = state_] {
            state->tid = gettid();
            int32_t result =
                reboot_notification(kCauses, 1, &SubscriberThread::callback, state.get());
            std::lock_guard lock(state->mutex);
            state->result = result;
        });
        while (state_->tid.load() == 0)
            std::this_thread::yield();
    }

    ~SubscriberThread()
    {
        Fd ack_reader;
        Clock::time_point deadline = Clock::now() + 10s;
        while (!result() && Clock::now() < deadline) {
            std::string in = wchan(getpid(), tid());
            if (state_->callback_done && in.find("nanosleep") != std::string::npos)
                break;
            if (in == "wait_for_partner" && state_->calls == 0) {
                Fd release(open(pipe().c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC));
            } else if (in == "wait_for_partner" && !ack_reader) {
                mkfifo(kAcknowledgementPipe, 0666);
                ack_reader = Fd(open(kAcknowledgementPipe, O_RDONLY | O_NONBLOCK | O_CLOEXEC));
            }
            std::this_thread::sleep_for(1ms);
        }
        if (result())
            thread_.join();
        else
            thread_.detach();
    }

    SubscriberThread(const SubscriberThread &) = delete;
    SubscriberThread &operator=(const SubscriberThread &) = delete;

    pid_t tid() const { return state_->tid; }
    std::string pipe() const { return notification_pipe(tid()); }

    // Blocked in opening its notification pipe: a reader for a broadcast.
    bool wait_until_waiting() const { return wait_for_wchan(getpid(), tid(), "wait_for_partner"); }

    // Acknowledged and asleep for good.
    bool wait_until_parked() const
    {
        Clock::time_point deadline = Clock::now() + 10s;
        while (!state_->callback_done ||
               wchan(getpid(), tid()).find("nanosleep") == std::string::npos) {
            if (result() || Clock::now() > deadline)
                return false;
            std::this_thread::sleep_for(1ms);
        }
        return true;
    }

    // Its callback has returned and it waits in opening the acknowledgement
    // pipe, which no broadcaster holds: a subscriber that acknowledges late.
    bool wait_until_acknowledging() const
    {
        Clock::time_point deadline = Clock::now() + 10s;
        while (!state_->callback_done || wchan(getpid(), tid()) != "wait_for_partner") {
            if (result() || Clock::now() > deadline)
                return false;
            std::this_thread::sleep_for(1ms);
        }
        return true;
    }

    std::optional<int32_t> wait_for_result(std::chrono::milliseconds limit = 10s) const
    {
        Clock::time_point deadline = Clock::now() + limit;
        while (!result() && Clock::now() < deadline)
            std::this_thread::sleep_for(1ms);
        return result();
    }

    std::optional<int32_t> result() const
    {
        std::lock_guard lock(state_->mutex);
        return state_->result;
    }
    int calls() const { return state_->calls; }
    int32_t cause() const
    {
        std::lock_guard lock(state_->mutex);
        return state_->cause;
    }
    std::string text() const
    {
        std::lock_guard lock(state_->mutex);
        return state_->text;
    }

  private:
    struct State {
        std::atomic<pid_t> tid{0};
        std::chrono::milliseconds delay{0};
        std::atomic<int> calls{0};
        std::atomic<bool> callback_done{false};
        mutable std::mutex mutex;
        int32_t cause = 0;
        std::string text;
        std::optional<int32_t> result;
    };

    static void callback(int32_t cause, const char *text, void *user_data)
    {
        State *state = static_cast<State *>(user_data);
        {
            std::lock_guard lock(state->mutex);
            state->cause = cause;
            state->text = text;
        }
        ++state->calls;
        std::this_thread::sleep_for(state->delay);
        state->callback_done = true;
    }

    std::shared_ptr<State> state_;
    std::thread thread_;
};

// A child process of the test, killed and reaped when the object goes
// unless it has been waited for already.
class ForkedProcess {
  public:
    ForkedProcess() = default;
    ~ForkedProcess()
    {
        if (pid_ > 0) {
            kill(pid_, SIGKILL);
            waitpid(pid_, nullptr, 0);
        }
    }
    ForkedProcess(const ForkedProcess &) = delete;
    ForkedProcess &operator=(const ForkedProcess &) = delete;

    // Forks a child that ends with this thread and runs `body`; should
    // `body` return, the child exits with 1.
    template <typename Body> void start(Body &&body)
    {
        std::fflush(nullptr);
        pid_ = fork();
        if (pid_ == 0) {
            prctl(PR_SET_PDEATHSIG, SIGKILL);
            body();
            _exit(1);
        }
    }

    pid_t pid() const { return pid_; }
    bool running() const { return pid_ > 0; }

    // The wait status once the child has ended by itself; nothing when
    // there is no child to wait for.
    std::optional<int> wait()
    {
        int status = 0;
        if (pid_ <= 0 || waitpid(pid_, &status, 0) != pid_)
            return std::nullopt;
        pid_ = -1;
        return status;
    }

  private:
    pid_t pid_ = -1;
};

// In a child process: gives up root for the unprivileged user 65534, as a
// local attacker on the board would be. False where the sandbox has no such
// user (a user namespace that maps only the caller).
inline bool become_nobody()
{
    return setgroups(0, nullptr) == 0 && setresgid(65534, 65534, 65534) == 0 &&
           setresuid(65534, 65534, 65534) == 0;
}

// The exit code of a child that could not become user 65534.
inline constexpr int kNoUnprivilegedUser = 77;

// Runs `body` (returning true on success) as user 65534 in a child process:
// 0, 1 when `body` failed, kNoUnprivilegedUser, or -1 when the child died
// first. The child answers through a pipe and is then killed, so that it
// never runs the exit of a copy of this process (under valgrind, the exit
// of a copy would report the memory of this process's parked threads).
template <typename Body> int run_as_nobody(Body &&body)
{
    OwnedPipe report;
    if (!report.open())
        return -1;
    ForkedProcess child;
    child.start([&] {
        char answer = !become_nobody() ? kNoUnprivilegedUser : body() ? 0 : 1;
        [[maybe_unused]] ssize_t n = write(report.write_end.get(), &answer, 1);
        pause();
    });
    report.write_end.reset();
    char answer = 0;
    return read(report.read_end.get(), &answer, 1) == 1 ? answer : -1;
}

// A process of its own that subscribes with reboot_notification() from its
// main thread, with SIGPIPE at its default action, and reports back through
// a pipe, one line each: "callback <cause> <text>" when notified, and, if
// the call returns, "result <n>", "trace <EVENT: msg>" for each of its
// traces, "sigpipe <default|changed> <blocked|unblocked> <pending|none>"
// and "end". Killed when the object goes.
class ChildSubscriber {
  public:
    ChildSubscriber()
    {
        OwnedPipe report;
        if (!report.open())
            return;
        process_.start([&] {
            report.read_end.reset();
            run(report.write_end.get());
        });
        report_ = std::move(report.read_end);
    }

    pid_t pid() const { return process_.pid(); }
    std::string pipe() const { return notification_pipe(pid()); }
    bool wait_until_waiting() const { return wait_until_in("wait_for_partner"); }
    bool wait_until_in(const char *what) const { return wait_for_wchan(pid(), pid(), what); }

    // The next line of the report without its line break; nothing when none
    // came within `limit`.
    std::optional<std::string> next_line(std::chrono::milliseconds limit = 10s)
    {
        Clock::time_point deadline = Clock::now() + limit;
        for (;;) {
            size_t end = buffer_.find('\n');
            if (end != std::string::npos) {
                std::string line = buffer_.substr(0, end);
                buffer_.erase(0, end + 1);
                return line;
            }
            auto left =
                std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
            pollfd ready{report_.get(), POLLIN, 0};
            if (left.count() <= 0 || poll(&ready, 1, static_cast<int>(left.count())) <= 0)
                return std::nullopt;
            char chunk[512];
            ssize_t n = read(report_.get(), chunk, sizeof chunk);
            if (n <= 0)
                return std::nullopt;
            buffer_.append(chunk, static_cast<size_t>(n));
        }
    }

    // Lines up to "end", which is left out.
    std::vector<std::string> lines_until_end()
    {
        std::vector<std::string> lines;
        while (std::optional<std::string> line = next_line()) {
            if (*line == "end")
                break;
            lines.push_back(*line);
        }
        return lines;
    }

    // The exit status once the child has ended by itself.
    std::optional<int> wait_for_exit() { return process_.wait(); }

  private:
    static void say(int fd, const std::string &line)
    {
        std::string text = line + "\n";
        [[maybe_unused]] ssize_t n = write(fd, text.data(), text.size());
    }

    static void callback(int32_t cause, const char *text, void *user_data)
    {
        say(*static_cast<int *>(user_data), "callback " + std::to_string(cause) + " " + text);
    }

    [[noreturn]] static void run(int report)
    {
        signal(SIGPIPE, SIG_DFL);
        TraceCapture trace;
        int32_t result = reboot_notification(kCauses, 1, &ChildSubscriber::callback, &report);
        say(report, "result " + std::to_string(result));
        for (std::string line : trace.lines()) {
            if (!line.empty() && line.back() == '\n')
                line.pop_back();
            say(report, "trace " + line);
        }
        struct sigaction action;
        sigaction(SIGPIPE, nullptr, &action);
        sigset_t mask;
        sigset_t pending;
        pthread_sigmask(SIG_SETMASK, nullptr, &mask);
        sigpending(&pending);
        say(report, std::string("sigpipe ") +
                        (action.sa_handler == SIG_DFL ? "default " : "changed ") +
                        (sigismember(&mask, SIGPIPE) ? "blocked " : "unblocked ") +
                        (sigismember(&pending, SIGPIPE) ? "pending" : "none"));
        say(report, "end");
        _exit(0);
    }

    ForkedProcess process_;
    Fd report_;
    std::string buffer_;
};

} // namespace notify_test
