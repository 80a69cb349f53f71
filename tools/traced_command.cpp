#include "traced_command.h"

#include <fcntl.h>
#include <sched.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cinttypes>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "morvin_base/wait_status.h"

namespace trace {

namespace {

using morvin::base::UniqueFd;

constexpr int kInterrupts[] = {SIGINT, SIGTERM, SIGHUP, SIGQUIT};

// What the holder tells once its namespace stands, or why not. It goes
// through a pipe whole, padding included, so it is zeroed with memset.
struct Report {
    int error;      // errno of the failed step, 0 when it stands
    char step[32];  // the failed step
    uint64_t inode; // the namespace's inode number
};

// Moves all `size` bytes through `transfer` (read or write), through
// interruptions and short counts; false at an error or at the pipe's end.
template <typename Byte, typename Transfer>
bool transfer_all(Transfer transfer, int fd, Byte *bytes, size_t size)
{
    while (size > 0) {
        ssize_t n = transfer(fd, bytes, size);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return false;
        bytes += n;
        size -= static_cast<size_t>(n);
    }
    return true;
}

bool write_all(int fd, const void *data, size_t size)
{
    return transfer_all(write, fd, static_cast<const char *>(data), size);
}

bool read_all(int fd, void *data, size_t size)
{
    return transfer_all(read, fd, static_cast<char *>(data), size);
}

bool write_file(const char *path, const char *text)
{
    UniqueFd file(open(path, O_WRONLY | O_CLOEXEC));
    if (!file)
        return false;
    bool written = write_all(file.get(), text, std::strlen(text));
    // The caller reports the write's errno, not the close's.
    int error = errno;
    file.reset();
    errno = error;
    return written;
}

// An ordinary user cannot make a time namespace in the machine's user
// namespace; in one of their own they can, keeping their user and group
// ids inside.
bool enter_own_user_namespace()
{
    uid_t uid = geteuid();
    gid_t gid = getegid();
    if (unshare(CLONE_NEWUSER) != 0)
        return false;
    char map[64];
    std::snprintf(map, sizeof map, "%u %u 1", static_cast<unsigned>(uid),
                  static_cast<unsigned>(uid));
    if (!write_file("/proc/self/uid_map", map) || !write_file("/proc/self/setgroups", "deny"))
        return false;
    std::snprintf(map, sizeof map, "%u %u 1", static_cast<unsigned>(gid),
                  static_cast<unsigned>(gid));
    return write_file("/proc/self/gid_map", map);
}

// A new pipe, closed on exec, into the two holders. False, with errno set,
// when there is none.
bool open_pipe(UniqueFd &read_end, UniqueFd &write_end)
{
    int ends[2];
    if (pipe2(ends, O_CLOEXEC) != 0)
        return false;
    read_end.reset(ends[0]);
    write_end.reset(ends[1]);
    return true;
}

sigset_t interrupt_set()
{
    sigset_t set;
    sigemptyset(&set);
    for (int signal : kInterrupts)
        sigaddset(&set, signal);
    return set;
}

// "time:[4026532175]" -> 4026532175.
bool namespace_inode(const char *link, uint64_t &inode)
{
    char target[64];
    ssize_t n = readlink(link, target, sizeof target - 1);
    if (n < 0)
        return false;
    target[n] = '\0';
    if (std::sscanf(target, "time:[%" SCNu64 "]", &inode) != 1) {
        errno = EINVAL;
        return false;
    }
    return true;
}

} // namespace

Signals::Signals()
{
    blocked_ = interrupt_set();
    sigaddset(&blocked_, SIGCHLD);
    sigprocmask(SIG_BLOCK, &blocked_, &old_mask_);
    struct sigaction ignore {};
    ignore.sa_handler = SIG_IGN;
    sigemptyset(&ignore.sa_mask);
    sigaction(SIGPIPE, &ignore, &old_pipe_);
}

Signals::~Signals()
{
    restore();
}

int Signals::wait(std::chrono::milliseconds timeout, siginfo_t *info) const
{
    siginfo_t ignored;
    siginfo_t *into = info != nullptr ? info : &ignored;
    int signal;
    if (timeout.count() < 0) {
        do {
            signal = sigwaitinfo(&blocked_, into);
        } while (signal < 0 && errno == EINTR);
        return signal < 0 ? 0 : signal;
    }
    timespec limit{static_cast<time_t>(timeout.count() / 1000),
                   static_cast<long>(timeout.count() % 1000) * 1000000L};
    signal = sigtimedwait(&blocked_, into, &limit);
    return signal < 0 ? 0 : signal;
}

int Signals::pending_interrupt() const
{
    sigset_t interrupts = interrupt_set();
    timespec now{0, 0};
    int signal = sigtimedwait(&interrupts, nullptr, &now);
    return signal < 0 ? 0 : signal;
}

bool Signals::is_interrupt(int signal)
{
    for (int interrupt : kInterrupts) {
        if (signal == interrupt)
            return true;
    }
    return false;
}

bool Signals::sent_by_a_process(const siginfo_t &info)
{
    // SI_USER, SI_QUEUE, SI_TKILL and the like are at most 0; the
    // terminal's signals come as SI_KERNEL.
    return info.si_code <= 0;
}

void Signals::restore() const
{
    sigaction(SIGPIPE, &old_pipe_, nullptr);
    sigprocmask(SIG_SETMASK, &old_mask_, nullptr);
}

TracedCommand::~TracedCommand()
{
    if (holder_ < 0)
        return;
    go_.reset(); // before start(): the holder sees the end and leaves
    int wait_status;
    while (waitpid(holder_, &wait_status, 0) < 0 && errno == EINTR) {
    }
}

std::optional<uint64_t> TracedCommand::prepare(std::string &error)
{
    UniqueFd report_read, report_write, go_read, go_write, failure_read, failure_write;
    if (!open_pipe(report_read, report_write) || !open_pipe(go_read, go_write) ||
        !open_pipe(failure_read, failure_write)) {
        error = std::string("pipe: ") + std::strerror(errno);
        return std::nullopt;
    }
    std::fflush(nullptr);
    pid_t holder = fork();
    if (holder == 0) {
        // The parent's ends: the holder sees the parent's end by its own.
        report_read.reset();
        go_write.reset();
        failure_read.reset();
        hold(report_write.get(), go_read.get(), failure_write.get());
    }
    if (holder < 0) {
        error = std::string("fork: ") + std::strerror(errno);
        return std::nullopt;
    }
    holder_ = holder;
    go_ = std::move(go_write);
    exec_failure_ = std::move(failure_read);
    // Only the holder keeps these, so that its end ends the reads.
    report_write.reset();
    go_read.reset();
    failure_write.reset();
    Report answer;
    std::memset(&answer, 0, sizeof answer);
    if (!read_all(report_read.get(), &answer, sizeof answer)) {
        error = "the process that runs COMMAND ended at its start";
        return std::nullopt;
    }
    if (answer.error != 0) {
        answer.step[sizeof answer.step - 1] = '\0';
        error = std::string("cannot give COMMAND a time namespace of its own (") + answer.step +
                ": " + std::strerror(answer.error) + ")";
        return std::nullopt;
    }
    return answer.inode;
}

void TracedCommand::hold(int report, int go, int exec_failure) const
{
    Report answer;
    std::memset(&answer, 0, sizeof answer);
    auto fail = [&](const char *step) {
        answer.error = errno;
        std::snprintf(answer.step, sizeof answer.step, "%s", step);
        write_all(report, &answer, sizeof answer);
        _exit(1);
    };
    if (geteuid() != 0 && !enter_own_user_namespace())
        fail("user namespace");
    // Only the children of this process enter the new namespace.
    if (unshare(CLONE_NEWTIME) != 0)
        fail("unshare");
    if (!namespace_inode("/proc/self/ns/time_for_children", answer.inode))
        fail("/proc/self/ns/time_for_children");
    if (!write_all(report, &answer, sizeof answer))
        _exit(1);
    close(report);
    char byte;
    if (!read_all(go, &byte, 1))
        _exit(0); // morvin trace went on without the command
    close(go);

    pid_t command = fork();
    if (command == 0) {
        signals_.restore();
        execvp(argv_[0], argv_);
        int error = errno;
        write_all(exec_failure, &error, sizeof error);
        _exit(error == ENOENT || error == ENOTDIR ? 127 : 126);
    }
    close(exec_failure);
    if (command < 0)
        _exit(126);
    for (;;) {
        siginfo_t info;
        int signal = signals_.wait(std::chrono::milliseconds(-1), &info);
        if (signal == SIGCHLD) {
            int wait_status;
            pid_t ended = waitpid(command, &wait_status, WNOHANG);
            if (ended == command)
                _exit(morvin::base::exit_code(wait_status, 1));
        } else if (Signals::is_interrupt(signal) && Signals::sent_by_a_process(info)) {
            kill(command, signal);
        }
    }
}

bool TracedCommand::start()
{
    if (!go_)
        return false;
    char byte = 1;
    bool sent = write_all(go_.get(), &byte, 1);
    go_.reset();
    return sent;
}

void TracedCommand::forward(int signal) const
{
    if (holder_ > 0 && status_ < 0)
        kill(holder_, signal);
}

bool TracedCommand::ended()
{
    if (holder_ < 0)
        return true;
    int wait_status;
    pid_t pid = waitpid(holder_, &wait_status, WNOHANG);
    if (pid != holder_)
        return false;
    holder_ = -1;
    collect(wait_status);
    return true;
}

void TracedCommand::collect(int wait_status)
{
    status_ = morvin::base::exit_code(wait_status, 1);
    int error = 0;
    if (exec_failure_ && read_all(exec_failure_.get(), &error, sizeof error))
        run_error_ = std::strerror(error);
    exec_failure_.reset();
}

} // namespace trace
