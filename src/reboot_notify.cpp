// Restart notification: the broadcast that warns every subscribed thread of
// a coming restart and waits for their acknowledgements, and the subscribing
// side that takes over a thread until that warning comes.
//
// The two sides meet only through named pipes under /run/restart (see
// notification_protocol.h). Subscribers of any process share those directories, so
// neither side ever follows a symbolic link there: each directory is opened
// once as a directory of its own, every later step works relative to it, and
// every pipe is checked to be a named pipe before a byte goes through it.
#include "notification_protocol.h"

#include <array>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <dirent.h>
#include <fcntl.h>
#include <poll.h>
#include <sys/stat.h>
#include <sys/timerfd.h>
#include <unistd.h>

#include "export.h"
#include "morvin.h"
#include "morvin_base/directory_listing.h"
#include "morvin_base/unique_fd.h"
#include "trace.h"

namespace morvin {
namespace {

using base::DirectoryListing;
using base::UniqueFd;

// Opens the directory `name` relative to `dir_fd` without following a
// symbolic link: for listing (O_RDONLY), or only as the place of later
// steps (O_PATH, which needs no read permission, as the paths never did).
// The kernel refuses a link there as "not a directory"; it is reported as
// ELOOP instead, so that a trace says what stands there.
UniqueFd open_directory(int dir_fd, const char *name, int access)
{
    UniqueFd fd(openat(dir_fd, name, access | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    if (!fd && errno == ENOTDIR) {
        struct stat status;
        bool link =
            fstatat(dir_fd, name, &status, AT_SYMLINK_NOFOLLOW) == 0 && S_ISLNK(status.st_mode);
        errno = link ? ELOOP : ENOTDIR;
    }
    return fd;
}

// A pipe path: the longest is the notification directory, "/" and a name of
// up to NAME_MAX bytes.
using PipePath = char[sizeof MORVIN_NOTIFICATION_DIRECTORY "/" + 256];

// Opens the pipe `name` of the shared directory open at `dir_fd`. A symbolic
// link fails with ELOOP; anything that opens but is no named pipe is closed
// again and fails with EINVAL, so that no byte is ever read from or written
// into a file that somebody put in a pipe's place. Blocking opens resume
// after a signal.
UniqueFd open_pipe(int dir_fd, const char *name, int flags)
{
    UniqueFd fd;
    do {
        fd = UniqueFd(openat(dir_fd, name, flags | O_NOFOLLOW | O_CLOEXEC));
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

// How long a broadcast waits, before its first record goes out, for others
// that hold the acknowledgement pipe open to write what they have and go.
// Those are above all subscribers of an earlier broadcast that acknowledge
// late: they wait in opening the pipe until a broadcast opens its read end,
// and then write at once.
constexpr timespec kStaleWriterGrace{0, 100'000'000};

// Opens /run/restart and, within it, the notification directory, for a
// listing. A directory that cannot be listed (missing: nobody has subscribed
// yet) means nobody to warn: false, with nothing traced. Only a symbolic link
// in a directory's place is traced, since somebody put it there to divert
// the broadcast.
bool open_listing(UniqueFd &restart_dir, DirectoryListing &listing)
{
    const char *path = kRestartDirectory;
    int err = 0;
    restart_dir = open_directory(AT_FDCWD, kRestartDirectory, O_PATH);
    if (!restart_dir) {
        err = errno;
    } else {
        path = kNotificationDirectory;
        UniqueFd notifications =
            open_directory(restart_dir.get(), kNotificationDirectoryName, O_RDONLY);
        if (notifications && listing.open(notifications))
            return true;
        err = errno;
    }
    if (err == ELOOP)
        MORVIN_TRACE(ERROR, "Failed to open %s (%s)\n", path, strerror(err));
    return false;
}

reboot_notify_record make_record(int32_t cause, const char *text)
{
    reboot_notify_record record;
    std::memset(&record, 0, sizeof record);
    record.cause = cause;
    // A longer text is cut, so that the terminator always fits the field;
    // no text at all is an empty one.
    if (text != nullptr)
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

timespec monotonic_now()
{
    timespec now;
    clock_gettime(CLOCK_MONOTONIC, &now);
    return now;
}

timespec later(timespec time, const timespec &delay)
{
    time.tv_sec += delay.tv_sec;
    time.tv_nsec += delay.tv_nsec;
    if (time.tv_nsec >= 1000000000L) {
        time.tv_nsec -= 1000000000L;
        ++time.tv_sec;
    }
    return time;
}

// A timer that expires at `deadline` on CLOCK_MONOTONIC: a wait beside it
// ends there whatever signals and stops of the process come in between.
// (The kernel resumes a stopped timed wait with the time that was left when
// it stopped, so a relative time-out would grow by every stop.) Re-arming
// forgets an earlier expiry.
bool arm_timer(int timer, const timespec &deadline)
{
    itimerspec setting{};
    setting.it_value = deadline;
    return timerfd_settime(timer, TFD_TIMER_ABSTIME, &setting, nullptr) == 0;
}

// The acknowledgements already counted in one wait, so that a value that
// comes again counts once. It lives on the stack, as the library allocates
// nothing here; beyond its capacity of different values, a repeat of a
// value that did not fit is counted again.
class AcknowledgementSet {
  public:
    // True when `ack` had not come before.
    bool insert(reboot_notify_ack ack)
    {
        for (size_t i = 0; i < size_; ++i) {
            if (values_[i] == ack)
                return false;
        }
        if (size_ < values_.size())
            values_[size_++] = ack;
        return true;
    }

  private:
    std::array<reboot_notify_ack, 1024> values_;
    size_t size_ = 0;
};

// The broadcast's side of the acknowledgement pipe. It is opened just
// before the first record goes out, and whatever the pipe holds then is
// read away: no subscriber can acknowledge this broadcast before it has its
// record, so all of it is stale (planted, or a late acknowledgement of an
// earlier broadcast). A failure to open is traced only where the wait would
// begin, after the broadcast, so that every subscriber is warned whatever
// becomes of the acknowledgements.
class AcknowledgementWait {
  public:
    explicit AcknowledgementWait(int restart_dir) : restart_dir_(restart_dir) {}

    // Once, before the first record goes out.
    void prepare();
    // After the broadcast, when `count` subscribers got their record.
    void await(int32_t count, int32_t timeout);

  private:
    enum class Failure { none, read_end, write_end, wait };

    void fail(Failure failure)
    {
        failure_ = failure;
        error_ = errno;
    }
    bool discard_stale();
    void count_acknowledgements(int32_t count, int32_t timeout);

    int restart_dir_;
    bool prepared_ = false;
    Failure failure_ = Failure::none;
    int error_ = 0;
    // Closed in the reverse order: the timer, the read end, the write end.
    UniqueFd write_end_;
    UniqueFd read_end_;
    UniqueFd timer_;
};

void AcknowledgementWait::prepare()
{
    if (prepared_)
        return;
    prepared_ = true;
    // Non-blocking, so that the read end opens without waiting for a writer.
    read_end_ = open_pipe(restart_dir_, kAcknowledgementPipeName, O_RDONLY | O_NONBLOCK);
    if (!read_end_)
        return fail(Failure::read_end);
    timer_ = UniqueFd(timerfd_create(CLOCK_MONOTONIC, TFD_NONBLOCK | TFD_CLOEXEC));
    if (!timer_ || !discard_stale())
        return fail(Failure::wait);
    // Held through the wait so that subscribers closing their write ends
    // after acknowledging never make the read end report end of file.
    write_end_ = open_pipe(restart_dir_, kAcknowledgementPipeName, O_WRONLY | O_NONBLOCK);
    if (!write_end_)
        return fail(Failure::write_end);
}

// Reads the pipe empty. While others hold a write end (a late subscriber
// that the opening of the read end has just let through, somebody who
// planted acknowledgements, another broadcast), what they write is read away
// too, until they have all gone or the grace is over. Only end of file
// tells that nobody else holds the pipe, hence no write end of our own yet.
bool AcknowledgementWait::discard_stale()
{
    if (!arm_timer(timer_.get(), later(monotonic_now(), kStaleWriterGrace)))
        return false;
    for (;;) {
        char stale[256];
        ssize_t n = read(read_end_.get(), stale, sizeof stale);
        if (n > 0 || (n < 0 && errno == EINTR))
            continue;
        if (n == 0 || errno != EAGAIN)
            return true;
        std::array<pollfd, 2> ready{{{read_end_.get(), POLLIN, 0}, {timer_.get(), POLLIN, 0}}};
        if (poll(ready.data(), ready.size(), -1) < 0) {
            if (errno == EINTR)
                continue;
            return false;
        }
        if (ready[1].revents != 0)
            return true;
    }
}

void AcknowledgementWait::await(int32_t count, int32_t timeout)
{
    switch (failure_) {
    case Failure::read_end:
        MORVIN_TRACE(ERROR, "Failed to open %s for reading (%s)\n", kAcknowledgementPipe,
                     strerror(error_));
        return;
    case Failure::write_end:
        MORVIN_TRACE(ERROR, "Failed to open %s for writing (%s)\n", kAcknowledgementPipe,
                     strerror(error_));
        return;
    case Failure::wait:
        MORVIN_TRACE(ERROR, "Failed select (%s)\n", strerror(error_));
        return;
    case Failure::none:
        break;
    }
    count_acknowledgements(count, timeout);
    read_end_.reset();
    write_end_.reset();
}

// Reads acknowledgements until `count` different ones have come or the one
// budget of `timeout` seconds, counted from the start of the wait, has run
// out. The wait is poll(), which unlike select() has no limit on descriptor
// numbers, beside the timer that holds the deadline; a signal resumes it.
void AcknowledgementWait::count_acknowledgements(int32_t count, int32_t timeout)
{
    timespec deadline = monotonic_now();
    deadline.tv_sec += timeout < 0 ? 0 : timeout;
    if (!arm_timer(timer_.get(), deadline)) {
        MORVIN_TRACE(ERROR, "Failed select (%s)\n", strerror(errno));
        return;
    }
    AcknowledgementSet counted;
    bool last_counted = true;
    for (;;) {
        std::array<pollfd, 2> ready{{{read_end_.get(), POLLIN, 0}, {timer_.get(), POLLIN, 0}}};
        if (poll(ready.data(), ready.size(), -1) < 0) {
            if (errno == EINTR)
                continue;
            MORVIN_TRACE(ERROR, "Failed select (%s)\n", strerror(errno));
            return;
        }
        bool readable = ready[0].revents != 0;
        // When the time is up, acknowledgements that already wait are still
        // taken, but only while each one counts: repeated values never keep
        // the wait going.
        if (ready[1].revents != 0 && (!readable || !last_counted)) {
            MORVIN_TRACE(INFO, "Timeout (%d) while waiting for threads to ack restart\n", timeout);
            return;
        }
        reboot_notify_ack ack = 0;
        errno = 0;
        if (read(read_end_.get(), &ack, sizeof ack) != static_cast<ssize_t>(sizeof ack)) {
            MORVIN_TRACE(ERROR, "Failed to read from %s (%s)\n", kAcknowledgementPipe,
                         strerror(errno));
            return;
        }
        MORVIN_TRACE(INFO, "Got restart notification ack from %d\n", ack);
        last_counted = counted.insert(ack);
        if (last_counted && --count == 0)
            return;
    }
}

// Writes the record into one subscriber's pipe without ever waiting for it.
// True when the subscriber got the record whole.
bool notify_subscriber(const DirectoryListing &listing, const char *name,
                       const reboot_notify_record &record, AcknowledgementWait &acknowledgements)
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
    acknowledgements.prepare();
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

int32_t notify_subscribers(DirectoryListing &listing, const reboot_notify_record &record,
                           AcknowledgementWait &acknowledgements)
{
    int32_t count = 0;
    while (const dirent *entry = listing.next()) {
        if (is_subscriber_pipe(*entry) &&
            notify_subscriber(listing, entry->d_name, record, acknowledgements))
            ++count;
    }
    return count;
}

// ---------------------------------------------------------------------------
// The subscriber
// ---------------------------------------------------------------------------

// Makes the directory `name` within `dir_fd` unless it exists, and opens it
// without following a link: a link or anything else in its place fails as
// a directory that cannot be made, traced with its full `path`.
UniqueFd make_directory(int dir_fd, const char *name, const char *path)
{
    UniqueFd dir;
    if (mkdirat(dir_fd, name, kDirectoryMode) == 0 || errno == EEXIST)
        dir = open_directory(dir_fd, name, O_PATH);
    if (!dir)
        MORVIN_TRACE(ERROR, "Failed to create directory %s (%s)\n", path, strerror(errno));
    return dir;
}

// Waits in the open until a broadcaster opens the pipe `name` of `dir_fd`
// (`path` in full) for writing, then takes one record. False, traced, when
// no whole record came.
bool receive_record(int dir_fd, const char *name, const char *path, reboot_notify_record &record)
{
    UniqueFd pipe = open_pipe(dir_fd, name, O_RDONLY);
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

// Acknowledges through the pipe of `restart_dir`. False, traced, when the
// acknowledgement could not be written whole.
bool acknowledge(int restart_dir, reboot_notify_ack tid)
{
    // Blocks until a broadcaster holds the read end.
    UniqueFd pipe = open_pipe(restart_dir, kAcknowledgementPipeName, O_WRONLY);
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
    UniqueFd restart_dir;
    DirectoryListing listing;
    if (!open_listing(restart_dir, listing))
        return;
    const reboot_notify_record record = make_record(cause, text);
    ignore_sigpipe();
    if (mkfifoat(restart_dir.get(), kAcknowledgementPipeName, kPipeMode) != 0 && errno != EEXIST) {
        MORVIN_TRACE(ERROR, "Failed to create fifo %s (%s)\n", kAcknowledgementPipe,
                     strerror(errno));
        return;
    }
    AcknowledgementWait acknowledgements(restart_dir.get());
    int32_t count = notify_subscribers(listing, record, acknowledgements);
    listing.reset();
    if (count == 0)
        return;
    acknowledgements.await(count, timeout);
}

MORVIN_EXPORT int32_t reboot_notification(const int32_t *causes, int32_t cause_count,
                                          reboot_notification_callback callback, void *user_data)
{
    const reboot_notify_ack tid = gettid();
    if (cause_count < 1 || causes == nullptr) {
        MORVIN_TRACE(ERROR, "Need at least one reboot cause\n");
        return REBOOT_RESULT_INVALID_ARGUMENT;
    }
    if (callback == nullptr) {
        MORVIN_TRACE(ERROR, "No callback supplied for notification\n");
        return REBOOT_RESULT_INVALID_ARGUMENT;
    }
    UniqueFd restart_dir = make_directory(AT_FDCWD, kRestartDirectory, kRestartDirectory);
    if (!restart_dir)
        return REBOOT_RESULT_SYSTEM_ERROR;
    UniqueFd notifications =
        make_directory(restart_dir.get(), kNotificationDirectoryName, kNotificationDirectory);
    if (!notifications)
        return REBOOT_RESULT_SYSTEM_ERROR;

    char name[32];
    std::snprintf(name, sizeof name, kNotificationPipeNameFormat, tid);
    PipePath path;
    std::snprintf(path, sizeof path, kNotificationPipeFormat, tid);
    if (mkfifoat(notifications.get(), name, kPipeMode) != 0) {
        MORVIN_TRACE(ERROR, "Failed to create notification fifo %s (%s)\n", path, strerror(errno));
        return REBOOT_RESULT_SYSTEM_ERROR;
    }
    MORVIN_TRACE(INFO, "Blocking %d waiting for restart notification\n", tid);

    reboot_notify_record record;
    bool received = receive_record(notifications.get(), name, path, record);
    notifications.reset();
    if (!received)
        return REBOOT_RESULT_SYSTEM_ERROR;
    callback(record.cause, record.text, user_data);
    bool acknowledged = acknowledge(restart_dir.get(), tid);
    // The thread keeps nothing open once it parks for good.
    restart_dir.reset();
    if (!acknowledged)
        return REBOOT_RESULT_SYSTEM_ERROR;
    MORVIN_TRACE(INFO, "Acknowledged restart notification for %d\n", tid);
    park();
}
