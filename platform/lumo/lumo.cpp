/*
 * Passes numbered messages between threads and processes over Unix datagram sockets, one mailbox
 * per thread, opened on first need. A message is one heap block, a header followed by the payload;
 * callers hold the payload pointer and the functions step back to the header. Sending writes the
 * block to the socket file named after the receiver's id and frees it. Receiving looks first in
 * the thread's queue of set-aside messages, then in the socket, then waits. Names are symbolic
 * links to mailbox files, so a lookup needs only the shared runtime directory.
 */
#include "lumo.h"

#include <atomic>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <deque>
#include <mutex>
#include <poll.h>
#include <pthread.h>
#include <string>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/timerfd.h>
#include <sys/un.h>
#include <unistd.h>
#include <vector>

#include "morvin_base/unique_fd.h"

#define LUMO_API extern "C" __attribute__((visibility("default")))

namespace {

using morvin::base::UniqueFd;

constexpr const char *kDefaultDirectory = "/run/lumo";
constexpr uint32_t kMagic = LUMO_FRAME_MAGIC;
constexpr uint32_t kDeadMagic = 0x44414544u;
// Bounds how long a send blocks while the receiver's queue is full.
constexpr int kSendWaitSeconds = 1;

// Precedes every payload, in memory and on the wire alike, so that a
// message is sent in one piece straight from its buffer.
using Header = lumo_frame_header;
static_assert(sizeof(Header) == 16, "the payload stays 16-byte aligned");

constexpr size_t kMaxFrame = sizeof(Header) + LUMO_MAX_SIZE;

// Process-wide totals: allocating and receiving raise the first, sending and freeing the second.
// Their difference is the number of messages callers hold; frames waiting in a pending queue are
// in neither.
std::atomic<uint64_t> g_allocated{0};
std::atomic<uint64_t> g_released{0};

// Ends the process on misuse of a message or lack of memory, naming the place the caller passed
// in. Ordinary failures such as a missing receiver are returned through errno instead.
[[noreturn]] void stop_process(const char *what, const char *dbg_text, int dbg_number)
{
    std::fprintf(stderr, "lumo: %s (%s:%d)\n", what, dbg_text != nullptr ? dbg_text : "",
                 dbg_number);
    std::abort();
}

Header *header_of(void *payload)
{
    return static_cast<Header *>(payload) - 1;
}

void *payload_of(Header *header)
{
    return header + 1;
}

// `*msg` must be a payload pointer from __lumo_alloc or __lumo_receive, because the header is read
// from the 16 bytes before it.
Header *checked_header(void **msg, const char *dbg_text, int dbg_number)
{
    if (msg == nullptr || *msg == nullptr)
        stop_process("no message", dbg_text, dbg_number);
    Header *header = header_of(*msg);
    if (header->magic != kMagic)
        stop_process("not a message of the service", dbg_text, dbg_number);
    return header;
}

void release_block(Header *header)
{
    header->magic = kDeadMagic;
    std::free(header);
}

std::string runtime_directory()
{
    const char *dir = std::getenv("LUMO_RUNTIME_DIR");
    return (dir != nullptr && dir[0] != '\0') ? dir : kDefaultDirectory;
}

// Creates every level in turn, parents first: "/run/lumo/mailbox" gives "/run", "/run/lumo", then
// the whole path. A level that another process has just made passes as EEXIST. On false, errno
// tells why.
bool make_directories(const std::string &dir)
{
    for (size_t pos = 0; pos != std::string::npos;) {
        size_t next = dir.find('/', pos + 1);
        std::string partial = dir.substr(0, next);
        if (!partial.empty() && mkdir(partial.c_str(), 0755) != 0 && errno != EEXIST)
            return false;
        pos = next;
    }
    return true;
}

std::string mailbox_path(const std::string &dir, uint32_t id)
{
    return dir + "/mailbox/" + std::to_string(id);
}

std::string name_path(const std::string &dir, const char *name)
{
    return dir + "/name/" + name;
}

// Relative to the name directory where the link lives, so it resolves from there; read_name
// expects exactly this form.
std::string link_target(uint32_t id)
{
    return "../mailbox/" + std::to_string(id);
}

bool socket_address(const std::string &path, sockaddr_un &addr)
{
    // The path must leave room for its terminating zero, which is copied along with it.
    if (path.size() >= sizeof addr.sun_path) {
        errno = ENAMETOOLONG;
        return false;
    }
    addr = {};
    addr.sun_family = AF_UNIX;
    std::memcpy(addr.sun_path, path.c_str(), path.size() + 1);
    return true;
}

bool valid_name(const char *name)
{
    if (name == nullptr)
        return false;
    // The bounded length comes first: only a name found to end within the limit is then searched
    // by strchr. Refusing '/', "." and ".." keeps the entry directly inside the name directory.
    size_t len = strnlen(name, LUMO_NAME_MAX + 1);
    return len > 0 && len <= LUMO_NAME_MAX && std::strchr(name, '/') == nullptr &&
           std::strcmp(name, ".") != 0 && std::strcmp(name, "..") != 0;
}

// A mailbox lives while some socket is bound to its path: connecting to a
// path that a dead process left behind is refused.
bool mailbox_alive(const std::string &dir, uint32_t id)
{
    sockaddr_un addr;
    if (!socket_address(mailbox_path(dir, id), addr))
        return false;
    // Connecting a datagram socket sends nothing, so the probed mailbox does not notice.
    UniqueFd probe(socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0));
    if (probe.get() < 0)
        return false;
    return connect(probe.get(), reinterpret_cast<sockaddr *>(&addr), sizeof addr) == 0;
}

// The mailbox that a name entry points to, or LUMO_NO_MAILBOX.
uint32_t read_name(const std::string &dir, const char *name)
{
    char target[64];
    // readlink adds no terminating zero, so one byte of the buffer is kept back for it.
    ssize_t n = readlink(name_path(dir, name).c_str(), target, sizeof target - 1);
    if (n <= 0)
        return LUMO_NO_MAILBOX;
    target[n] = '\0';
    const char *prefix = "../mailbox/";
    size_t prefix_len = std::strlen(prefix);
    if (std::strncmp(target, prefix, prefix_len) != 0)
        return LUMO_NO_MAILBOX;
    char *end = nullptr;
    // strtoul reports overflow only through errno, which must therefore be cleared beforehand.
    // "../mailbox/1234" gives 1234; an empty number, trailing characters, 0 and the reserved
    // values from LUMO_OWN_MAILBOX upwards count as no mailbox.
    errno = 0;
    unsigned long id = std::strtoul(target + prefix_len, &end, 10);
    if (errno != 0 || end == target + prefix_len || *end != '\0' || id == 0 ||
        id >= LUMO_OWN_MAILBOX)
        return LUMO_NO_MAILBOX;
    return static_cast<uint32_t>(id);
}

// Sender and number must both fit. `filter[0]` is the count of numbers that follow: {2, 10, 20}
// accepts messages 10 and 20, while a null filter or a count of 0 accepts any number.
bool matches(const Header *header, const uint32_t *filter, uint32_t from)
{
    if (from != LUMO_ANY_SENDER && header->sender != from)
        return false;
    if (filter == nullptr || filter[0] == 0)
        return true;
    uint32_t msg_no;
    // The message number is the first four bytes of the payload. __lumo_alloc and accept_frame
    // both ensure that a payload is at least that long.
    std::memcpy(&msg_no, header + 1, sizeof msg_no);
    for (uint32_t i = 1; i <= filter[0]; ++i) {
        if (filter[i] == msg_no)
            return true;
    }
    return false;
}

// A copy of a received frame as a message buffer, or null for a frame that
// is not one: it is dropped unread.
Header *accept_frame(const unsigned char *frame, size_t received)
{
    if (received < sizeof(Header) || received > kMaxFrame)
        return nullptr;
    Header header;
    std::memcpy(&header, frame, sizeof header);
    // The stated size must agree with what arrived: a 20-byte frame has to state a payload of 4.
    // This turns away cut or padded frames before the size is relied on.
    if (header.magic != kMagic || header.size != received - sizeof(Header) ||
        header.size < sizeof(uint32_t))
        return nullptr;
    auto *block = static_cast<Header *>(std::malloc(received));
    if (block == nullptr)
        stop_process("out of memory", "receive", 0);
    std::memcpy(block, frame, received);
    return block;
}

// Absolute monotonic time. For 1500 ms at 10.7 s the sums are 11 s and 1200000000 ns, carried to
// 12.2 s; both parts are below one second, so a single carry is enough.
timespec deadline_after(uint32_t timeout_ms)
{
    timespec t{};
    clock_gettime(CLOCK_MONOTONIC, &t);
    t.tv_sec += timeout_ms / 1000;
    t.tv_nsec += static_cast<long>(timeout_ms % 1000) * 1000000L;
    if (t.tv_nsec >= 1000000000L) {
        t.tv_sec += 1;
        t.tv_nsec -= 1000000000L;
    }
    return t;
}

// Time left until `deadline`, zero once it has passed.
void time_left(const timespec &deadline, timespec &left)
{
    timespec now{};
    clock_gettime(CLOCK_MONOTONIC, &now);
    left.tv_sec = deadline.tv_sec - now.tv_sec;
    left.tv_nsec = deadline.tv_nsec - now.tv_nsec;
    // Borrows a second: from 11.9 s to 12.2 s the difference is 1 s and -700000000 ns, which
    // becomes 0 s and 300000000 ns.
    if (left.tv_nsec < 0) {
        left.tv_sec -= 1;
        left.tv_nsec += 1000000000L;
    }
    if (left.tv_sec < 0)
        left = {};
}

// Declared ahead because Mailbox::ready registers it, while its body needs t_mailbox, which is
// defined after the class.
void forget_after_fork();

// The calling thread's mailbox: its socket, the messages that arrived but
// did not match a receive yet, and the names it holds. Removed from the
// runtime directory when the thread ends.
class Mailbox {
  public:
    ~Mailbox() { close_mailbox(true); }

    // Makes the mailbox on first use; false (errno set) when it cannot be.
    bool ready()
    {
        if (fd_.get() >= 0)
            return true;
        static std::once_flag fork_handler;
        // Registered once per process, whichever thread opens a mailbox first. The handler runs in
        // the child, on the thread that called fork(), and so reaches that thread's copy of the
        // mailbox.
        std::call_once(fork_handler, [] { pthread_atfork(nullptr, nullptr, forget_after_fork); });
        return open_mailbox();
    }

    uint32_t id() const { return id_; }
    int fd() const { return fd_.get(); }
    const std::string &directory() const { return dir_; }

    // Remembered so that close_mailbox can remove the entry when the thread ends.
    void add_name(const char *name) { names_.emplace_back(name); }

    // Takes the oldest match and leaves the others in order. The caller then owns the block.
    Header *take_pending(const uint32_t *filter, uint32_t from)
    {
        for (auto it = pending_.begin(); it != pending_.end(); ++it) {
            if (matches(*it, filter, from)) {
                Header *found = *it;
                pending_.erase(it);
                return found;
            }
        }
        return nullptr;
    }

    void keep_pending(Header *header) { pending_.push_back(header); }

    // `dropped` is kept apart from `empty` so that a malformed frame does not end the reading
    // while good ones wait behind it.
    enum class Read { frame, dropped, empty, failed };

    // One frame from the socket, if one is waiting.
    Read read_frame(Header **frame)
    {
        for (;;) {
            // MSG_TRUNC makes recv return the datagram's full length even when it was cut to fit
            // the buffer, so accept_frame can recognise and refuse an oversized frame.
            ssize_t n = recv(fd_.get(), scratch_.data(), scratch_.size(), MSG_DONTWAIT | MSG_TRUNC);
            if (n >= 0) {
                *frame = accept_frame(scratch_.data(), static_cast<size_t>(n));
                return *frame != nullptr ? Read::frame : Read::dropped;
            }
            if (errno == EAGAIN)
                return Read::empty;
            if (errno != EINTR)
                return Read::failed;
        }
    }

    // In a child made by fork(): the mailbox, its names and its queue are
    // the parent's; let go of them without touching the directory.
    void forget() { close_mailbox(false); }

  private:
    // The members are set only after bind has succeeded. A failure leaves the mailbox unopened,
    // and the next ready() tries again.
    bool open_mailbox()
    {
        std::string dir = runtime_directory();
        if (!make_directories(dir + "/mailbox") || !make_directories(dir + "/name"))
            return false;
        // The kernel's thread id serves as the mailbox id: no two live threads of a PID namespace
        // share one.
        uint32_t id = static_cast<uint32_t>(gettid());
        std::string path = mailbox_path(dir, id);
        sockaddr_un addr;
        if (!socket_address(path, addr))
            return false;
        UniqueFd fd(socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0));
        if (fd.get() < 0)
            return false;
        // A thread of the same id that has gone may have left its socket.
        unlink(path.c_str());
        if (bind(fd.get(), reinterpret_cast<sockaddr *>(&addr), sizeof addr) != 0)
            return false;
        // Set on the thread's own socket because __lumo_send sends from it. Reads are not
        // affected: they pass MSG_DONTWAIT.
        timeval wait{kSendWaitSeconds, 0};
        setsockopt(fd.get(), SOL_SOCKET, SO_SNDTIMEO, &wait, sizeof wait);
        scratch_.resize(kMaxFrame + 1);
        fd_ = std::move(fd);
        id_ = id;
        dir_ = dir;
        return true;
    }

    // Returns the object to its unopened state. With `remove_entries` false only this process's
    // copies go: closing the descriptor in a forked child leaves the parent's socket open and its
    // files in place.
    void close_mailbox(bool remove_entries)
    {
        if (fd_.get() >= 0 && remove_entries) {
            for (const std::string &name : names_) {
                // Another mailbox may have taken the name over since; its entry must stay.
                if (read_name(dir_, name.c_str()) == id_)
                    unlink(name_path(dir_, name.c_str()).c_str());
            }
            unlink(mailbox_path(dir_, id_).c_str());
        }
        fd_.reset();
        names_.clear();
        // These were not counted as allocated, so their release is not counted either.
        for (Header *header : pending_)
            release_block(header);
        pending_.clear();
        id_ = 0;
    }

    UniqueFd fd_;
    uint32_t id_ = 0;
    std::string dir_;
    std::vector<std::string> names_;
    std::deque<Header *> pending_;
    std::vector<unsigned char> scratch_;
};

// Each thread reaches only its own mailbox, which is why the queue and the names need no lock.
thread_local Mailbox t_mailbox;

void forget_after_fork()
{
    t_mailbox.forget();
}

// What the socket holds that matches, or null with every other frame kept
// for later receives; `failed` when the socket cannot be read.
Header *take_arrived(Mailbox &box, const uint32_t *filter, uint32_t from, bool &failed)
{
    for (;;) {
        Header *frame = nullptr;
        Mailbox::Read result = box.read_frame(&frame);
        if (result == Mailbox::Read::empty)
            return nullptr;
        if (result == Mailbox::Read::failed) {
            failed = true;
            return nullptr;
        }
        if (result == Mailbox::Read::dropped)
            continue;
        if (matches(frame, filter, from))
            return frame;
        // Ownership passes to the queue, where a later receive with another filter can find it.
        box.keep_pending(frame);
    }
}

// A timer of the kernel that expires at `deadline` on the monotonic clock;
// none when it cannot be made.
UniqueFd deadline_timer(const timespec &deadline)
{
    UniqueFd timer(timerfd_create(CLOCK_MONOTONIC, TFD_CLOEXEC | TFD_NONBLOCK));
    itimerspec at{};
    at.it_value = deadline;
    // An absolute time that has already passed makes the timer expire at once.
    if (timer && timerfd_settime(timer.get(), TFD_TIMER_ABSTIME, &at, nullptr) != 0)
        timer.reset();
    return timer;
}

Header *receive_frame(const uint32_t *filter, uint32_t timeout_ms, uint32_t from)
{
    Mailbox &box = t_mailbox;
    if (!box.ready())
        return nullptr;
    // Queued messages arrived before anything still in the socket, so looking here first keeps
    // matching messages in their order of arrival.
    if (Header *found = box.take_pending(filter, from))
        return found;
    const bool forever = timeout_ms == LUMO_WAIT_FOREVER;
    const timespec deadline = deadline_after(forever ? 0 : timeout_ms);
    bool failed = false;
    if (Header *found = take_arrived(box, filter, from, failed))
        return found;
    // A time-out of 0 still takes what has already arrived; it just does not wait.
    if (failed || timeout_ms == 0)
        return nullptr;
    // The deadline is a point on the monotonic clock, held by a timer beside
    // the socket: a wait that a stop (SIGSTOP, a debugger) or a signal
    // interrupts still ends there. A relative time-out would be restarted
    // after a stop with what was left when it began, the stop added on.
    UniqueFd timer = forever ? UniqueFd() : deadline_timer(deadline);
    // Without a timer (no descriptor to spare) the time left is measured
    // anew after every wake-up.
    const bool bounded = !forever && !timer;
    // Without a timer the second entry is not polled, and its `revents` stays 0 from the
    // initialisation.
    const nfds_t watched = timer ? 2 : 1;
    for (;;) {
        pollfd fds[2] = {{box.fd(), POLLIN, 0}, {timer.get(), POLLIN, 0}};
        timespec left{};
        if (bounded)
            time_left(deadline, left);
        int ready = ppoll(fds, watched, bounded ? &left : nullptr, nullptr);
        if (ready < 0 && errno != EINTR)
            return nullptr;
        // The socket is looked at before the timer, so a message that arrives together with the
        // deadline is still delivered. Frames that do not match are queued and the wait goes on to
        // the same deadline.
        if (ready > 0 && fds[0].revents != 0) {
            if (Header *found = take_arrived(box, filter, from, failed))
                return found;
            if (failed)
                return nullptr;
        }
        // ppoll returns 0 only in the measured wait, when the time left has run out. An
        // interrupted call gets past this test and starts another round.
        if (ready == 0 || (ready > 0 && fds[1].revents != 0))
            return nullptr;
    }
}

} // namespace

LUMO_API uint32_t __lumo_locate(const char *name, const char *, int)
{
    if (!valid_name(name))
        return LUMO_NO_MAILBOX;
    std::string dir = runtime_directory();
    uint32_t id = read_name(dir, name);
    // An entry can outlive its mailbox when a process dies without cleaning up, so the socket
    // behind it is probed too. The caller needs no mailbox of its own for this.
    if (id == LUMO_NO_MAILBOX || !mailbox_alive(dir, id))
        return LUMO_NO_MAILBOX;
    return id;
}

LUMO_API void *__lumo_alloc(size_t size, uint32_t msg_no, const char *dbg_text, int dbg_number)
{
    // The payload must at least hold the message number that is written at its start.
    if (size < sizeof msg_no)
        size = sizeof msg_no;
    // Guards the addition below against wrapping. Sizes above LUMO_MAX_SIZE are accepted here and
    // refused only by __lumo_send, with EMSGSIZE.
    if (size > SIZE_MAX - sizeof(Header))
        stop_process("message too large", dbg_text, dbg_number);
    auto *header = static_cast<Header *>(std::calloc(1, sizeof(Header) + size));
    if (header == nullptr)
        stop_process("out of memory", dbg_text, dbg_number);
    header->magic = kMagic;
    header->sender = LUMO_NO_MAILBOX;
    header->size = size;
    void *payload = payload_of(header);
    std::memcpy(payload, &msg_no, sizeof msg_no);
    g_allocated.fetch_add(1, std::memory_order_relaxed);
    return payload;
}

// Consumes the message whatever the outcome: `*msg` becomes null and the block is freed even when
// -1 is returned, so a caller cannot retry with the same buffer.
LUMO_API int32_t __lumo_send(void **msg, uint32_t to, uint32_t from, const char *dbg_text,
                             int dbg_number)
{
    Header *header = checked_header(msg, dbg_text, dbg_number);
    *msg = nullptr;
    g_released.fetch_add(1, std::memory_order_relaxed);
    Mailbox &box = t_mailbox;
    sockaddr_un addr;
    int err = 0;
    if (!box.ready()) {
        err = errno;
    } else if (header->size > LUMO_MAX_SIZE) {
        err = EMSGSIZE;
    } else if (!socket_address(mailbox_path(box.directory(), to), addr)) {
        err = errno;
    } else {
        // A `from` other than LUMO_OWN_MAILBOX is passed on as given; the receiver's sender filter
        // and __lumo_sender go by this value.
        header->sender = from == LUMO_OWN_MAILBOX ? box.id() : from;
        size_t length = sizeof(Header) + header->size;
        ssize_t n;
        do {
            n = sendto(box.fd(), header, length, MSG_NOSIGNAL, reinterpret_cast<sockaddr *>(&addr),
                       sizeof addr);
        } while (n < 0 && errno == EINTR);
        if (n < 0)
            err = errno;
    }
    release_block(header);
    if (err != 0) {
        // Set again after the release, because the clean-up in between may change errno.
        errno = err;
        return -1;
    }
    return 0;
}

// The caller owns the result and gives it up through __lumo_free or __lumo_send. Null stands for a
// time-out as well as for a mailbox that cannot be opened or read.
LUMO_API void *__lumo_receive(const uint32_t *filter, uint32_t timeout_ms, uint32_t from,
                              const char *, int)
{
    Header *header = receive_frame(filter, timeout_ms, from);
    if (header == nullptr)
        return nullptr;
    g_allocated.fetch_add(1, std::memory_order_relaxed);
    return payload_of(header);
}

LUMO_API void __lumo_free(void **msg, const char *dbg_text, int dbg_number)
{
    // No message is accepted here and ignored, whereas the other calls taking a message stop the
    // process on it.
    if (msg == nullptr || *msg == nullptr)
        return;
    Header *header = checked_header(msg, dbg_text, dbg_number);
    *msg = nullptr;
    release_block(header);
    g_released.fetch_add(1, std::memory_order_relaxed);
}

LUMO_API uint32_t __lumo_sender(void **msg, const char *dbg_text, int dbg_number)
{
    return checked_header(msg, dbg_text, dbg_number)->sender;
}

LUMO_API size_t __lumo_size(void **msg, const char *dbg_text, int dbg_number)
{
    return checked_header(msg, dbg_text, dbg_number)->size;
}

// Naming is repeatable: a name this mailbox already holds gives 0 at once. A live holder gives
// EADDRINUSE, while an entry whose mailbox is gone is replaced.
LUMO_API int32_t __lumo_name(const char *name, const char *, int)
{
    if (!valid_name(name)) {
        errno = EINVAL;
        return -1;
    }
    Mailbox &box = t_mailbox;
    if (!box.ready())
        return -1;
    const std::string &dir = box.directory();
    uint32_t holder = read_name(dir, name);
    if (holder == box.id())
        return 0;
    if (holder != LUMO_NO_MAILBOX && mailbox_alive(dir, holder)) {
        errno = EADDRINUSE;
        return -1;
    }
    // Made beside the entry and renamed over it, so that a locate sees the
    // old entry or the new one, never none.
    std::string entry = name_path(dir, name);
    // The id in the temporary name keeps threads apart: mailbox 1234 naming "abc" makes
    // ".1234.abc". A leftover has to go first, as symlink fails on an existing path.
    std::string fresh = dir + "/name/." + std::to_string(box.id()) + "." + name;
    unlink(fresh.c_str());
    if (symlink(link_target(box.id()).c_str(), fresh.c_str()) != 0)
        return -1;
    if (rename(fresh.c_str(), entry.c_str()) != 0) {
        int err = errno;
        unlink(fresh.c_str());
        errno = err;
        return -1;
    }
    // Recorded only once the entry is in place.
    box.add_name(name);
    return 0;
}

LUMO_API uint32_t __lumo_own_mailbox(const char *, int)
{
    Mailbox &box = t_mailbox;
    return box.ready() ? box.id() : LUMO_NO_MAILBOX;
}

// Opens the mailbox if needed. The descriptor shows only what waits in the socket: messages
// already moved to the pending queue do not make it readable.
LUMO_API int __lumo_descriptor(const char *, int)
{
    Mailbox &box = t_mailbox;
    return box.ready() ? box.fd() : -1;
}

LUMO_API void __lumo_counts(lumo_counts *counts, const char *, int)
{
    if (counts == nullptr)
        return;
    // Two separate loads, so with other threads at work the pair need not belong to one moment.
    counts->allocated = g_allocated.load(std::memory_order_relaxed);
    counts->released = g_released.load(std::memory_order_relaxed);
}

// Unlike __lumo_descriptor this does not open a mailbox; the result is negative while the thread
// has none.
LUMO_API int __lumo_held_descriptor(const char *, int)
{
    return t_mailbox.fd();
}
