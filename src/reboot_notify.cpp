// Restart notification: the broadcast that warns every subscribed thread of
// a coming restart and waits for their acknowledgements, and the subscribing
// side that takes over a thread until that warning comes.
//
// The two sides meet only through named pipes under /run/restart (see
// reboot_notify.h). Subscribers of any process share those directories, so
// every pipe there is opened without following a symbolic link and is checked
// to be a named pipe before a byte goes through it.
#include "reboot_notify.h"

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <dirent.h>
#include <fcntl.h>
#include <poll.h>
#include <sys/stat.h>
#include <unistd.h>

#include "export.h"
#include "morvin.h"
#include "trace.h"
#include "unique_fd.h"

namespace morvin {
namespace {

class DirectoryListing {
  public:
    explicit DirectoryListing(const char *path) : dir_(opendir(path)) {}
    ~DirectoryListing() { reset(); }
    DirectoryListing(const DirectoryListing &) = delete;
    DirectoryListing &operator=(const DirectoryListing &) = delete;

    explicit operator bool() const { return dir_ != nullptr; }
    int fd() const { return dirfd(dir_); }
    const dirent *next() { return readdir(dir_); }
    void reset()
    {
        if (dir_ != nullptr)
            closedir(dir_);
        dir_ = nullptr;
    }

  private:
    DIR *dir_;
};

// A pipe path: the longest is the notification directory, "/" and a name of
// up to NAME_MAX bytes.
using PipePath = char[sizeof "/run/restart/notifications/" + 256];

// Opens a pipe of the shared directories, relative to `dir_fd`. A symbolic
// link fails with ELOOP; anything that opens but is no named pipe is closed
// again and fails with EINVAL, so that no byte is ever read from or written
// into a file that somebody put in a pipe's place. Blocking opens resume
// after a signal.
UniqueFd open_pipe(int dir_fd, const char *path, int flags)
{
    UniqueFd fd;
    do {
        fd = UniqueFd(openat(dir_fd, path, flags | O_NOFOLLOW | O_CLOEXEC));
    } while (!fd && errno == EINTR);
    if (!fd)
        return fd;
    struct stat status;
    int err = 0;
    if (fstat(fd.get(), &status) != 0)
        err = errno;
    else if (!S_ISFIFO(status.st_mode))
        err = EINVAL;
    if (err != 0) {
        fd.reset();
        errno = err;
    }
    return fd;
}

UniqueFd open_pipe(const char *path, int flags)
{
    return open_pipe(AT_FDCWD, path, flags);
}

ssize_t read_resuming(int fd, void *buffer, size_t size)
{
    ssize_t n;
    do {
        n = read(fd, buffer, size);
    } while (n < 0 && errno == EINTR);
    return n;
}

ssize_t write_resuming(int fd, const void *buffer, size_t size)
{
    ssize_t n;
    do {
        n = write(fd, buffer, size);
    } while (n < 0 && errno == EINTR);
    return n;
}

// ---------------------------------------------------------------------------
// The broadcast
// ---------------------------------------------------------------------------

reboot_notify_record make_record(int32_t cause, const char *text)
{
    reboot_notify_record record;
    std::memset(&record, 0, sizeof record);
    record.cause = cause;
    // A longer text is cut, so that the terminator always fits the field.
    std::memcpy(record.text, text, strnlen(text, kNotifyTextMax));
    return record;
}

void ignore_sigpipe()
{
    struct sigaction action;
    std::memset(&action, 0, sizeof action);
    action.sa_handler = SIG_IGN;
    sigemptyset(&action.sa_mask);
    sigaction(SIGPIPE, &action, nullptr);
}

// Writes the record into one subscriber's pipe without ever waiting for it.
// True when the subscriber got the record whole.
bool notify_subscriber(const DirectoryListing &listing, const char *name,
                       const reboot_notify_record &record)
{
    PipePath path;
    std::snprintf(path, sizeof path, "%s/%s", kNotificationDirectory, name);
    UniqueFd pipe = open_pipe(listing.fd(), name, O_WRONLY | O_NONBLOCK);
    if (!pipe) {
        int err = errno;
        if (err == ENXIO)
            MORVIN_TRACE(INFO, "Stale fifo %s, client has probably died\n", path);
        else
            MORVIN_TRACE(ERROR, "Failed to open %s (%s)\n", path, strerror(err));
        return false;
    }
    errno = 0;
    ssize_t written = write(pipe.get(), &record, sizeof record);
    int err = errno;
    pipe.reset();
    if (written == static_cast<ssize_t>(sizeof record))
        return true;
    if (err == EPIPE)
        MORVIN_TRACE(INFO, "Client exited before write()\n");
    else
        MORVIN_TRACE(ERROR, "Failed write to %s (%s)\n", path, strerror(err));
    return false;
}

int32_t notify_subscribers(DirectoryListing &listing, const reboot_notify_record &record)
{
    int32_t count = 0;
    // Only what the listing itself reports as a named pipe is a subscriber;
    // no status query is made for entries of another or unknown type.
    while (const dirent *entry = listing.next()) {
        if (entry->d_type == DT_FIFO && notify_subscriber(listing, entry->d_name, record))
            ++count;
    }
    return count;
}

timespec monotonic_now()
{
    timespec now;
    clock_gettime(CLOCK_MONOTONIC, &now);
    return now;
}

// The time from now until `deadline`, never negative.
timespec time_left(const timespec &deadline)
{
    timespec now = monotonic_now();
    timespec left{deadline.tv_sec - now.tv_sec, deadline.tv_nsec - now.tv_nsec};
    if (left.tv_nsec < 0) {
        left.tv_nsec += 1000000000L;
        --left.tv_sec;
    }
    if (left.tv_sec < 0)
        return {0, 0};
    return left;
}

// Reads acknowledgements until `count` have come or the one budget of
// `timeout` seconds, counted from the start of the wait, has run out. The
// wait is poll(), which unlike select() has no limit on descriptor numbers;
// a signal resumes it with the time still left.
void count_acknowledgements(int read_end, int32_t count, int32_t timeout)
{
    timespec deadline = monotonic_now();
    deadline.tv_sec += timeout < 0 ? 0 : timeout;
    for (;;) {
        pollfd ready{read_end, POLLIN, 0};
        timespec left = time_left(deadline);
        int n = ppoll(&ready, 1, &left, nullptr);
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0) {
            MORVIN_TRACE(ERROR, "Failed select (%s)\n", strerror(errno));
            return;
        }
        if (n == 0) {
            MORVIN_TRACE(INFO, "Timeout (%d) while waiting for threads to ack restart\n", timeout);
            return;
        }
        reboot_notify_ack ack = 0;
        errno = 0;
        if (read(read_end, &ack, sizeof ack) != static_cast<ssize_t>(sizeof ack)) {
            MORVIN_TRACE(ERROR, "Failed to read from %s (%s)\n", kAcknowledgementPipe,
                         strerror(errno));
            return;
        }
        MORVIN_TRACE(INFO, "Got restart notification ack from %d\n", ack);
        if (--count == 0)
            return;
    }
}

void await_acknowledgements(int32_t count, int32_t timeout)
{
    // Non-blocking, so that the read end opens without waiting for a writer.
    UniqueFd read_end = open_pipe(kAcknowledgementPipe, O_RDONLY | O_NONBLOCK);
    if (!read_end) {
        MORVIN_TRACE(ERROR, "Failed to open %s for reading (%s)\n", kAcknowledgementPipe,
                     strerror(errno));
        return;
    }
    // Held through the wait so that subscribers closing their write ends
    // after acknowledging never make the read end report end of file.
    UniqueFd write_end = open_pipe(kAcknowledgementPipe, O_WRONLY | O_NONBLOCK);
    if (!write_end) {
        MORVIN_TRACE(ERROR, "Failed to open %s for writing (%s)\n", kAcknowledgementPipe,
                     strerror(errno));
        return;
    }
    count_acknowledgements(read_end.get(), count, timeout);
    read_end.reset();
    write_end.reset();
}

// ---------------------------------------------------------------------------
// The subscriber
// ---------------------------------------------------------------------------

bool make_directory(const char *path)
{
    if (mkdir(path, kDirectoryMode) == 0 || errno == EEXIST)
        return true;
    MORVIN_TRACE(ERROR, "Failed to create directory %s (%s)\n", path, strerror(errno));
    return false;
}

// Waits in the open until a broadcaster opens the pipe for writing, then
// takes one record. False, traced, when no whole record came.
bool receive_record(const char *path, reboot_notify_record &record)
{
    UniqueFd pipe = open_pipe(path, O_RDONLY);
    if (!pipe) {
        MORVIN_TRACE(ERROR, "Failed to open notification file %s (%s)\n", path, strerror(errno));
        return false;
    }
    errno = 0;
    ssize_t n = read_resuming(pipe.get(), &record, sizeof record);
    int err = errno;
    pipe.reset();
    if (n != static_cast<ssize_t>(sizeof record)) {
        MORVIN_TRACE(ERROR, "Failed to read from notification fifo %s (%s)\n", path, strerror(err));
        return false;
    }
    // The callback gets a text that ends within the field, whatever came.
    record.text[kNotifyTextMax] = '\0';
    return true;
}

// Writes the acknowledgement with SIGPIPE blocked in this thread only, so
// that a broadcaster that has gone makes the write fail with EPIPE instead of
// ending the process; the process-wide SIGPIPE setting is not touched. A
// SIGPIPE raised by this write is taken back before the mask is restored,
// unless one was pending already.
ssize_t write_acknowledgement(int fd, reboot_notify_ack ack)
{
    sigset_t sigpipe;
    sigemptyset(&sigpipe);
    sigaddset(&sigpipe, SIGPIPE);
    sigset_t pending;
    sigpending(&pending);
    bool was_pending = sigismember(&pending, SIGPIPE) == 1;
    sigset_t old_mask;
    pthread_sigmask(SIG_BLOCK, &sigpipe, &old_mask);

    ssize_t n = write_resuming(fd, &ack, sizeof ack);
    int err = errno;
    if (n < 0 && err == EPIPE && !was_pending) {
        const timespec no_wait{0, 0};
        while (sigtimedwait(&sigpipe, nullptr, &no_wait) < 0 && errno == EINTR) {
        }
    }

    pthread_sigmask(SIG_SETMASK, &old_mask, nullptr);
    errno = err;
    return n;
}

// False, traced, when the acknowledgement could not be written whole.
bool acknowledge(reboot_notify_ack tid)
{
    // Blocks until a broadcaster holds the read end.
    UniqueFd pipe = open_pipe(kAcknowledgementPipe, O_WRONLY);
    if (!pipe) {
        MORVIN_TRACE(ERROR, "Failed to open %s (%s)\n", kAcknowledgementPipe, strerror(errno));
        return false;
    }
    errno = 0;
    ssize_t n = write_acknowledgement(pipe.get(), tid);
    int err = errno;
    pipe.reset();
    if (n != static_cast<ssize_t>(sizeof tid)) {
        MORVIN_TRACE(ERROR, "Failed to write to %s (%s)\n", kAcknowledgementPipe, strerror(err));
        return false;
    }
    return true;
}

[[noreturn]] void park()
{
    for (;;)
        sleep(10);
}

} // namespace
} // namespace morvin

using namespace morvin;

MORVIN_EXPORT void reboot_notify(int32_t cause, const char *text, int32_t timeout)
{
    DirectoryListing listing(kNotificationDirectory);
    if (!listing)
        return;
    const reboot_notify_record record = make_record(cause, text);
    ignore_sigpipe();
    if (mkfifo(kAcknowledgementPipe, kPipeMode) != 0 && errno != EEXIST) {
        MORVIN_TRACE(ERROR, "Failed to create fifo %s (%s)\n", kAcknowledgementPipe,
                     strerror(errno));
        return;
    }
    int32_t count = notify_subscribers(listing, record);
    listing.reset();
    if (count == 0)
        return;
    await_acknowledgements(count, timeout);
}

MORVIN_EXPORT int32_t reboot_notification(const int32_t *causes, int32_t cause_count,
                                          reboot_notification_callback callback, void *user_data)
{
    const reboot_notify_ack tid = gettid();
    if (cause_count == 0 || causes == nullptr) {
        MORVIN_TRACE(ERROR, "Need at least one reboot cause\n");
        return REBOOT_RESULT_INVALID_ARGUMENT;
    }
    if (callback == nullptr) {
        MORVIN_TRACE(ERROR, "No callback supplied for notification\n");
        return REBOOT_RESULT_INVALID_ARGUMENT;
    }
    if (!make_directory(kRestartDirectory) || !make_directory(kNotificationDirectory))
        return REBOOT_RESULT_SYSTEM_ERROR;

    PipePath path;
    std::snprintf(path, sizeof path, kNotificationPipeFormat, tid);
    if (mkfifo(path, kPipeMode) != 0) {
        MORVIN_TRACE(ERROR, "Failed to create notification fifo %s (%s)\n", path, strerror(errno));
        return REBOOT_RESULT_SYSTEM_ERROR;
    }
    MORVIN_TRACE(INFO, "Blocking %d waiting for restart notification\n", tid);

    reboot_notify_record record;
    if (!receive_record(path, record))
        return REBOOT_RESULT_SYSTEM_ERROR;
    callback(record.cause, record.text, user_data);
    if (!acknowledge(tid))
        return REBOOT_RESULT_SYSTEM_ERROR;
    MORVIN_TRACE(INFO, "Acknowledged restart notification for %d\n", tid);
    park();
}
