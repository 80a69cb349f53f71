// Restart history: the last records of the event-log file, oldest first.
//
// The rules the reader keeps:
// - The lines it counts and returns are exactly those that stepping back
//   from the end of the file one byte at a time ("seek back two, read one"),
//   then reading forwards, would give; the bytes themselves come from block
//   reads.
// - A call needs the same memory, one buffer of kBlock bytes, and a handful
//   of system calls whatever the length of the log and of its lines: no
//   line is held whole, and of each field only what its record holds is
//   kept, of a line's text only what a trace carries.
// - Only what the file held when it was opened is read: a record appended
//   meanwhile is never seen, and so can never make the two passes disagree.
// - A log that does not read back cleanly is emptied and gives no records;
//   a call without memory for its buffer fails and leaves the log alone;
//   anything but a regular file in the log's place is neither read nor
//   emptied.
#include <algorithm>
#include <cctype>
#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "export.h"
#include "morvin.h"
#include "morvin_base/unique_fd.h"
#include "trace.h"

namespace {

constexpr const char *kVaskFile = "/var/log/vask/vask";
constexpr int kMaxEntries = 10;
// The first read takes the end of the file, which holds the last records
// of any ordinary log; every later read a block of the buffer's size.
constexpr size_t kFirstBlock = 4096;
constexpr size_t kBlock = 64 * 1024;
// Field 0, the event-log service's own, and fields 1 to 8.
constexpr int kFieldCount = 9;
constexpr int kLastField = kFieldCount - 1;
// The trace-format helper cuts every message to this many characters, so
// no more of a line can ever show in its trace.
constexpr size_t kTraceText = VEXO_FORMAT_MAX - 1;
static_assert(kTraceText < kBlock, "the line's trace text is a small part of the call's memory");
// How far a field that still needs its bytes is looked through at a time
// for its end: more than the widest field of a record.
constexpr size_t kLookahead = 256;

using morvin::base::UniqueFd;

// The failure value that the clearing trace shows for a log that opened but
// did not read back: that of a failed file operation.
constexpr int kNotReadBack = REBOOT_RESULT_SYSTEM_ERROR;

class HeapBuffer {
  public:
    HeapBuffer() = default;
    ~HeapBuffer() { std::free(data_); }
    HeapBuffer(const HeapBuffer &) = delete;
    HeapBuffer &operator=(const HeapBuffer &) = delete;

    char *get() const { return data_; }
    bool allocate(size_t size)
    {
        std::free(data_);
        data_ = static_cast<char *>(std::malloc(size));
        return data_ != nullptr;
    }

  private:
    char *data_ = nullptr;
};

// What every step of the reading comes to.
struct Outcome {
    enum class Kind {
        // Done: the reading goes on, or, at its end, gives its records.
        ok,
        // The log does not read back cleanly, or cannot be opened: it is
        // emptied, and the call gives no records.
        clear,
        // No memory for the reading: the call fails, the log is left alone.
        no_memory,
        // Something other than a regular file stands in the log's place: it
        // is neither read nor emptied, and the call gives no records.
        not_regular,
    };

    static Outcome ok() { return {Kind::ok}; }
    // `failure`: the value that the clearing trace shows.
    static Outcome clear(int failure = kNotReadBack) { return {Kind::clear, failure}; }
    static Outcome no_memory() { return {Kind::no_memory}; }
    static Outcome not_regular() { return {Kind::not_regular}; }

    // The reading ends here.
    bool stops() const { return kind != Kind::ok; }

    Kind kind;
    int failure = 0;
};

// Reads exactly `size` bytes at `offset`. A file that has become shorter
// than the size taken at the start gives a short read: a failure too.
bool read_exactly(int fd, char *to, size_t size, off_t offset)
{
    while (size > 0) {
        ssize_t n = pread(fd, to, size, offset);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return false;
        to += n;
        size -= static_cast<size_t>(n);
        offset += n;
    }
    return true;
}

// One block of the file, [begin(), end()), in the call's one buffer, which
// is allocated at the first read.
class Block {
  public:
    explicit Block(int fd) : fd_(fd) {}

    off_t begin() const { return begin_; }
    off_t end() const { return end_; }
    bool holds(off_t offset) const { return offset >= begin_ && offset < end_; }
    const char *at(off_t offset) const { return buffer_.get() + (offset - begin_); }

    Outcome read(off_t from, size_t size)
    {
        if (buffer_.get() == nullptr && !buffer_.allocate(kBlock))
            return Outcome::no_memory();
        begin_ = end_ = from;
        if (!read_exactly(fd_, buffer_.get(), size, from))
            return Outcome::clear();
        end_ = from + static_cast<off_t>(size);
        return Outcome::ok();
    }

  private:
    int fd_;
    HeapBuffer buffer_;
    off_t begin_ = 0;
    off_t end_ = 0;
};

// The offset of the last line feed in [0, p], or -1 when there is none;
// reads the blocks before the one held as the search needs them.
Outcome last_line_feed(Block &block, off_t p, off_t &found)
{
    for (; p >= 0; p = block.begin() - 1) {
        if (!block.holds(p)) {
            size_t size = static_cast<size_t>(std::min(p + 1, static_cast<off_t>(kBlock)));
            if (Outcome read = block.read(p + 1 - static_cast<off_t>(size), size); read.stops())
                return read;
        }
        const char *low = block.at(block.begin());
        const void *hit = memrchr(low, '\n', static_cast<size_t>(p - block.begin() + 1));
        if (hit != nullptr) {
            found = block.begin() + (static_cast<const char *>(hit) - low);
            return Outcome::ok();
        }
    }
    found = -1;
    return Outcome::ok();
}

struct Count {
    int lines;
    off_t start; // where the forward read begins
};

// The backward count over the view [0, size), of at least two bytes. The
// stepping reads the byte two before its position and so moves one byte
// towards the start per step: the first byte looked at is the third from
// the end, and the last two are never looked at. In a view of two bytes the
// first step back fails, which leaves the reader on the last byte: it is
// looked at first, then the first byte. Reaching the first byte counts the
// first line; otherwise the count stops at the `requested`-th line feed,
// just after it.
Outcome count_back(Block &block, off_t size, int requested, Count &count)
{
    off_t p = size >= 3 ? size - 3 : size - 1;
    int lines = 0;
    for (;;) {
        off_t q = -1;
        if (Outcome search = last_line_feed(block, p, q); search.stops())
            return search;
        if (q < 0) {
            count = {lines + 1, 0};
            return Outcome::ok();
        }
        ++lines;
        if (q == 0) {
            count = {lines + 1, 0};
            return Outcome::ok();
        }
        if (lines == requested) {
            count = {lines, q + 1};
            return Outcome::ok();
        }
        p = q - 1;
    }
}

// The kernel makes an appended record visible one page at a time, so a
// file that ends inside a line exactly at a page boundary may show the
// first pages of a record still being written (the event-log service ends
// every record with a line feed; only a record in progress, or a torn one,
// looks like this). The view then ends after the last line feed before it,
// as the file stood before that record: at once, without waiting for the
// rest, and with nothing cleared for it. `size` becomes the view's size.
Outcome leave_out_record_in_progress(Block &block, off_t &size)
{
    if (size == 0 || size % getpagesize() != 0 || *block.at(size - 1) == '\n')
        return Outcome::ok();
    off_t q = -1;
    Outcome search = last_line_feed(block, size - 1, q);
    if (!search.stops())
        size = q + 1;
    return search;
}

// White space as isspace classifies it in the caller's locale. The visible
// characters of ASCII are never white space in any locale, and the standard
// white-space characters always are, which spares the call for nearly every
// byte asked about.
bool is_space(char c)
{
    auto byte = static_cast<unsigned char>(c);
    if (byte > ' ' && byte < 0x7f)
        return false;
    if (byte == ' ' || (byte >= '\t' && byte <= '\r'))
        return true;
    return std::isspace(byte) != 0;
}

bool is_digit(char c)
{
    return c >= '0' && c <= '9';
}

// A text field of the record, as its bytes come: the value without its
// leading and trailing white space, cut to the field's width minus one.
// Past the kept part, a longer value is looked at only until it shows
// whether the kept part ends in white space of its own or in white space
// that ends the value.
template <size_t Width> class KeptText {
  public:
    void reset()
    {
        started_ = false;
        stored_ = 0;
        length_ = 0;
    }

    // More of the value; it holds no "$" and no NUL.
    void take(const char *p, const char *end)
    {
        if (!started_) {
            while (p < end && is_space(*p))
                ++p;
            if (p == end)
                return;
            started_ = true;
        }
        if (stored_ < kRoom) {
            size_t n = std::min(kRoom - stored_, static_cast<size_t>(end - p));
            std::memcpy(text_ + stored_, p, n);
            for (size_t k = n; k > 0; --k) {
                if (!is_space(p[k - 1])) {
                    length_ = stored_ + k;
                    break;
                }
            }
            stored_ += n;
            p += n;
        }
        if (stored_ == kRoom && length_ < kRoom) {
            for (; p < end; ++p) {
                if (!is_space(*p)) {
                    length_ = kRoom;
                    break;
                }
            }
        }
    }

    // The rest of the value can change nothing.
    bool settled() const { return length_ == kRoom; }
    const char *data() const { return text_; }
    size_t size() const { return length_; }

    bool starts_with(const char *prefix) const
    {
        size_t n = std::strlen(prefix);
        return length_ >= n && std::memcmp(text_, prefix, n) == 0;
    }

    // Into a zeroed field of the record's width.
    void copy_to(char (&to)[Width]) const { std::memcpy(to, text_, length_); }

  private:
    static constexpr size_t kRoom = Width - 1;
    char text_[kRoom];
    bool started_ = false;
    size_t stored_ = 0;
    size_t length_ = 0;
};

// The number of a reason read as sscanf reads "Ordered restart - %u" from
// the value without its surrounding white space, as the value's bytes come:
// each blank of the format takes any run of white space, none included; the
// number may carry a sign, and it wraps as strtoul's result does when
// stored in 32 bits (a value beyond the range of unsigned long gives all
// bits set); text after the number is ignored, and so is white space after
// the value, which can only end the number or fail a match. Done by hand
// because sscanf costs more than the rest of the line's reading and would
// need the value whole.
class ReasonNumber {
  public:
    void reset() { *this = ReasonNumber(); }

    void take(const char *p, const char *end)
    {
        // The reason of nearly every record begins with the pattern itself,
        // its blanks single: taken at once, up to within its last blank.
        const size_t n = std::strlen(kPattern);
        if (state_ == State::lead && static_cast<size_t>(end - p) >= n &&
            std::memcmp(p, kPattern, n) == 0) {
            state_ = State::pattern;
            at_ = n - 1;
            p += n;
        }
        for (; p < end && !settled(); ++p)
            step(*p);
    }

    bool settled() const { return state_ == State::ended || state_ == State::failed; }

    uint32_t value() const
    {
        if (state_ != State::digits && state_ != State::ended)
            return REBOOT_REASON_NONE;
        unsigned long value = overflow_ ? ULONG_MAX : negative_ ? 0ul - value_ : value_;
        return static_cast<uint32_t>(value);
    }

  private:
    enum class State { lead, pattern, sign, first_digit, digits, ended, failed };
    static constexpr const char *kPattern = "Ordered restart - ";

    void step(char c)
    {
        switch (state_) {
        case State::lead:
            if (is_space(c))
                return;
            state_ = State::pattern;
            [[fallthrough]];
        case State::pattern:
            while (kPattern[at_] == ' ' && !is_space(c))
                ++at_;
            if (kPattern[at_] == ' ')
                return;
            if (kPattern[at_] != '\0') {
                if (c == kPattern[at_])
                    ++at_;
                else
                    state_ = State::failed;
                return;
            }
            state_ = State::sign;
            [[fallthrough]];
        case State::sign:
            state_ = State::first_digit;
            if (c == '-' || c == '+') {
                negative_ = c == '-';
                return;
            }
            [[fallthrough]];
        case State::first_digit:
            if (!is_digit(c)) {
                state_ = State::failed;
                return;
            }
            state_ = State::digits;
            [[fallthrough]];
        case State::digits:
            if (!is_digit(c)) {
                state_ = State::ended;
                return;
            }
            overflow_ = overflow_ || __builtin_mul_overflow(value_, 10ul, &value_) ||
                        __builtin_add_overflow(value_, static_cast<unsigned>(c - '0'), &value_);
            return;
        case State::ended:
        case State::failed:
            return;
        }
    }

    State state_ = State::lead;
    size_t at_ = 0;
    bool negative_ = false;
    bool overflow_ = false;
    unsigned long value_ = 0;
};

// The first "$" or NUL in [p, end), or `end`. Most fields are short: they
// are looked through a byte at a time, which costs less than the calls
// that search long ones.
const char *field_end(const char *p, const char *end)
{
    const char *near = p + std::min(static_cast<size_t>(end - p), size_t{32});
    for (; p < near; ++p) {
        if (*p == '$' || *p == '\0')
            return p;
    }
    if (p == end)
        return end;
    auto *dollar = static_cast<const char *>(std::memchr(p, '$', static_cast<size_t>(end - p)));
    const char *stop = dollar != nullptr ? dollar : end;
    auto *nul = static_cast<const char *>(std::memchr(p, '\0', static_cast<size_t>(stop - p)));
    return nul != nullptr ? nul : stop;
}

// One line of the forward read, taken in as its bytes come, up to and
// including its line feed. The line counts as the C string it would be
// when held whole: up to its first NUL. Its fields are split at runs of
// "$", leading ones skipped, as strtok does (an empty field is no field);
// anything after the ninth field is ignored.
class LineReader {
  public:
    void reset()
    {
        text_size_ = 0;
        text_ended_ = false;
        field_ = -1;
        in_field_ = false;
        ended_ = false;
        reason_.reset();
        number_.reset();
        time_.reset();
        program_.reset();
        pid_.reset();
        kind_.reset();
        extra_.reset();
    }

    void take(const char *p, const char *end)
    {
        keep_text(p, end);
        while (p < end && !ended_) {
            if (!in_field_) {
                while (p < end && *p == '$')
                    ++p;
                if (p == end)
                    return;
                if (*p == '\0') {
                    ended_ = true;
                    return;
                }
                ++field_;
                in_field_ = true;
            }
            p = take_field(p, end);
        }
    }

    // The line's text as far as a trace shows it.
    const char *text()
    {
        text_[text_size_] = '\0';
        return text_;
    }

    bool has_all_fields() const { return field_ == kLastField; }

    // Into a zeroed record.
    void fill(reboot_description &record) const
    {
        reason_.copy_to(record.reason);
        record.reboot_reason = number_.value();
        time_.copy_to(record.time);
        program_.copy_to(record.program);
        pid_.copy_to(record.pid);
        record.restart_kind = restart_kind();
        extra_.copy_to(record.extra);
    }

  private:
    void keep_text(const char *p, const char *end)
    {
        if (text_ended_ || text_size_ == kTraceText)
            return;
        size_t n = std::min(kTraceText - text_size_, static_cast<size_t>(end - p));
        auto *nul = static_cast<const char *>(std::memchr(p, '\0', n));
        if (nul != nullptr) {
            n = static_cast<size_t>(nul - p);
            text_ended_ = true;
        }
        std::memcpy(text_ + text_size_, p, n);
        text_size_ += n;
    }

    // The rest of the field being read can change nothing.
    bool settled() const
    {
        switch (field_) {
        case 1:
            return reason_.settled() && number_.settled();
        case 2:
            return time_.settled();
        case 3:
            return program_.settled();
        case 4:
            return pid_.settled();
        case 5:
            return kind_.settled();
        case kLastField:
            return extra_.settled();
        default:
            return true;
        }
    }

    void take_value(const char *p, const char *end)
    {
        switch (field_) {
        case 1:
            reason_.take(p, end);
            number_.take(p, end);
            break;
        case 2:
            time_.take(p, end);
            break;
        case 3:
            program_.take(p, end);
            break;
        case 4:
            pid_.take(p, end);
            break;
        case 5:
            kind_.take(p, end);
            break;
        case kLastField:
            extra_.take(p, end);
            break;
        default:
            break;
        }
    }

    // Takes the field being read from [p, end); returns `end`, or the "$"
    // or NUL that ends the field.
    const char *take_field(const char *p, const char *end)
    {
        while (p < end) {
            const char *stop;
            if (settled()) {
                if (field_ == kLastField) {
                    ended_ = true;
                    return end;
                }
                stop = field_end(p, end);
            } else {
                stop = field_end(p, p + std::min(static_cast<size_t>(end - p), kLookahead));
                take_value(p, stop);
            }
            p = stop;
            if (p < end && (*p == '$' || *p == '\0')) {
                in_field_ = false;
                ended_ = *p == '\0' || field_ == kLastField;
                return p;
            }
        }
        return p;
    }

    int32_t restart_kind() const
    {
        if (kind_.starts_with("Coldwtest"))
            return REBOOT_KIND_COLD_WITH_TEST;
        if (kind_.starts_with("Cold"))
            return REBOOT_KIND_COLD;
        if (kind_.starts_with("Warm"))
            return REBOOT_KIND_WARM;
        return REBOOT_KIND_COLD;
    }

    char text_[kTraceText + 1];
    size_t text_size_ = 0;
    bool text_ended_ = false;
    int field_ = -1;
    bool in_field_ = false;
    // The C string has ended, or its last field needs no more bytes.
    bool ended_ = false;
    KeptText<sizeof reboot_description::reason> reason_;
    ReasonNumber number_;
    KeptText<sizeof reboot_description::time> time_;
    KeptText<sizeof reboot_description::program> program_;
    KeptText<sizeof reboot_description::pid> pid_;
    // Enough of field 5 to tell the restart-type names apart.
    KeptText<sizeof "Coldwtest"> kind_;
    KeptText<sizeof reboot_description::extra> extra_;
};

struct Records {
    reboot_description work[kMaxEntries] = {};
    int filled = 0;
};

void trace_mismatch()
{
    MORVIN_TRACE(ERROR,
                 "Mismatch in number of extracted vask lines and filled reboot_description struct");
}

// Fills the next record from a line read whole. False when the line lacks
// a field, after its traces.
bool end_line(LineReader &line, const Count &count, Records &records)
{
    MORVIN_TRACE(TRACE1, "Extracted Line: %s", line.text());
    if (!line.has_all_fields()) {
        MORVIN_TRACE(ERROR, "Could not extract values from vask line.");
        if (records.filled != count.lines)
            trace_mismatch();
        return false;
    }
    // One view of the file never shows more well-formed lines than were
    // counted, and at most ten are counted; the work array holds ten.
    if (records.filled == kMaxEntries) {
        trace_mismatch();
        return false;
    }
    reboot_description &record = records.work[records.filled];
    line.fill(record);
    MORVIN_TRACE(TRACE2,
                 "Reason: %s, Reboot reason: %u, Time: %s, Program: %s, Pid: %s, Rank: %d, "
                 "Loadmodule: %s, Extra: %s\n",
                 record.reason, record.reboot_reason, record.time, record.program, record.pid,
                 record.restart_kind, record.load_module, record.extra);
    ++records.filled;
    return true;
}

// The forward read of [start, size), line by line, each line up to and
// including its line feed or the end of the view, block by block. Done when
// every line gave a record and as many lines were read as counted.
Outcome read_forward(Block &block, off_t start, off_t size, const Count &count, Records &records)
{
    LineReader line;
    bool in_line = false;
    for (off_t offset = start; offset < size;) {
        if (!block.holds(offset)) {
            size_t length = static_cast<size_t>(std::min(size - offset, off_t{kBlock}));
            if (Outcome read = block.read(offset, length); read.stops())
                return read;
        }
        const char *p = block.at(offset);
        const char *end = block.at(std::min(block.end(), size));
        offset += end - p;
        while (p < end) {
            auto *lf =
                static_cast<const char *>(std::memchr(p, '\n', static_cast<size_t>(end - p)));
            const char *next = lf != nullptr ? lf + 1 : end;
            line.take(p, next);
            in_line = true;
            p = next;
            if (lf != nullptr) {
                if (!end_line(line, count, records))
                    return Outcome::clear();
                line.reset();
                in_line = false;
            }
        }
    }
    if (in_line && !end_line(line, count, records))
        return Outcome::clear();
    if (records.filled != count.lines) {
        trace_mismatch();
        return Outcome::clear();
    }
    return Outcome::ok();
}

// The log as this call opened it. Anyone who may write into its folder may
// put a link, a named pipe or a device in its place: the log is opened
// without following a link or waiting for a pipe's writer, read only when
// it is a regular file, and emptied only through the descriptor it was
// read with, so that what is emptied is the very file that did not read
// back, never what the path leads to by then.
struct LogFile {
    UniqueFd fd;
    // `fd` is the regular file, open for writing too: it may be emptied.
    bool writable = false;
    // Why it is not open for writing, when it is not.
    int write_error = 0;
};

bool may_not_write(int err)
{
    return err == EACCES || err == EPERM || err == EROFS || err == ETXTBSY;
}

// Opens the log for reading, and for writing as well where the caller may
// write it, and takes its size. A log that cannot be opened is cleared with
// minus the system error number of the open.
Outcome open_log(LogFile &log, off_t &size)
{
    constexpr int kFlags = O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC;
    log.fd = UniqueFd(open(kVaskFile, O_RDWR | kFlags));
    bool writable = static_cast<bool>(log.fd);
    if (!writable) {
        int err = errno;
        log.write_error = err;
        if (may_not_write(err)) {
            log.fd = UniqueFd(open(kVaskFile, O_RDONLY | kFlags));
            err = errno;
        }
        if (!log.fd) {
            // A link, or a directory opened for writing.
            if (err == ELOOP || err == EISDIR)
                return Outcome::not_regular();
            return Outcome::clear(-err);
        }
    }
    struct stat st {};
    if (fstat(log.fd.get(), &st) != 0) {
        log.write_error = errno;
        return Outcome::clear();
    }
    if (!S_ISREG(st.st_mode))
        return Outcome::not_regular();
    log.writable = writable;
    size = st.st_size;
    return Outcome::ok();
}

// Empties the log, or creates it when it was missing, when it does not read
// back cleanly.
void clear_log(int failure, const LogFile &log)
{
    MORVIN_TRACE(INFO,
                 "ABN: Failure to extract vask data, clear vask file and return SUCCESS with no "
                 "entries, ret = %d",
                 failure);
    int err = 0;
    if (log.writable) {
        if (ftruncate(log.fd.get(), 0) != 0)
            err = errno;
    } else if (log.write_error == ENOENT) {
        // As the event-log service makes it. Never through a link, nor over
        // a file that has appeared meanwhile.
        UniqueFd created(
            open(kVaskFile, O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0644));
        if (!created)
            err = errno;
    } else {
        err = log.write_error;
    }
    if (err != 0)
        MORVIN_TRACE(ERROR, "Failed to clear vask file: %s.\n", std::strerror(err));
}

// The records of the last `requested` lines of the log, into `records`.
Outcome read_log(int requested, LogFile &log, Records &records)
{
    off_t size = 0;
    if (Outcome opened = open_log(log, size); opened.stops())
        return opened;
    Block block(log.fd.get());
    if (size > 0) {
        size_t first = static_cast<size_t>(std::min(size, off_t{kFirstBlock}));
        Outcome end = block.read(size - static_cast<off_t>(first), first);
        if (!end.stops())
            end = leave_out_record_in_progress(block, size);
        if (end.stops())
            return end;
    }

    Count count{0, 0};
    if (size <= 1) {
        MORVIN_TRACE(INFO, "%s file is empty", kVaskFile);
    } else if (Outcome counted = count_back(block, size, requested, count); counted.stops()) {
        return counted;
    }
    MORVIN_TRACE(TRACE1, "Number of extracted vask lines = %d", count.lines);
    return read_forward(block, count.start, size, count, records);
}

} // namespace

MORVIN_EXPORT int32_t reboot_history(int32_t requested, int32_t *count,
                                     reboot_description **entries)
{
    if (count == nullptr || entries == nullptr) {
        MORVIN_TRACE(ERROR, "Null pointer for the count or the entries of the reboot history");
        return REBOOT_RESULT_INVALID_ARGUMENT;
    }
    *entries = nullptr;
    *count = 0;
    if (requested < 1) {
        MORVIN_TRACE(ERROR, "Number of requested reboot entries must be larger than 0");
        return REBOOT_RESULT_INVALID_ARGUMENT;
    }
    if (requested > kMaxEntries) {
        MORVIN_TRACE(INFO,
                     "Maximum number of requested vask entires is %d truncating num to that value",
                     kMaxEntries);
        requested = kMaxEntries;
    }

    Records records;
    LogFile log;
    const Outcome read = read_log(requested, log, records);
    switch (read.kind) {
    case Outcome::Kind::clear:
        clear_log(read.failure, log);
        return REBOOT_RESULT_OK;
    case Outcome::Kind::not_regular:
        MORVIN_TRACE(ERROR, "%s is not a regular file: not read, not cleared", kVaskFile);
        return REBOOT_RESULT_OK;
    case Outcome::Kind::no_memory:
        MORVIN_TRACE(ERROR, "Memory allocation failed");
        return REBOOT_RESULT_SYSTEM_ERROR;
    case Outcome::Kind::ok:
        break;
    }

    auto *result = static_cast<reboot_description *>(
        std::calloc(static_cast<size_t>(records.filled), sizeof(reboot_description)));
    if (result == nullptr) {
        MORVIN_TRACE(ERROR, "Memory allocation failed");
        return REBOOT_RESULT_SYSTEM_ERROR;
    }
    std::memcpy(result, records.work, static_cast<size_t>(records.filled) * sizeof *result);
    *entries = result;
    *count = records.filled;
    return REBOOT_RESULT_OK;
}
