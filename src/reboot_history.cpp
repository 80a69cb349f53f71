// Restart history: the last records of the event-log file, oldest first.
//
// The reader finds where the last lines start by stepping back from the end
// of the file one byte at a time, the way a buffered reader does with "seek
// back two, read one", and then reads those lines forwards. Which bytes are
// looked at, and so which lines are counted and returned, follows that
// stepping exactly; but the bytes come from a few block reads of the file's
// tail, scanned in memory, so that a call costs a handful of system calls
// whatever the length of the log.
//
// All reads lie within the size that the file had when it was opened: a
// record that another process appends meanwhile is not seen, and can never
// make the two passes disagree and the reader clear the log.
#include <algorithm>
#include <cctype>
#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include "export.h"
#include "morvin.h"
#include "trace.h"
#include "unique_fd.h"

namespace {

constexpr const char *kVaskFile = "/var/log/vask/vask";
constexpr int kMaxEntries = 10;
constexpr size_t kFirstBlock = 4096;
// Field 0, the event-log service's own, and fields 1 to 8.
constexpr int kFieldCount = 9;
// How long a view that may end inside a record being written waits for the
// rest: up to 200 checks, 50 us apart.
constexpr int kGrowthChecks = 200;
constexpr long kGrowthPauseNs = 50'000;

using morvin::UniqueFd;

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
    void swap(HeapBuffer &other) { std::swap(data_, other.data_); }

  private:
    char *data_ = nullptr;
};

enum class Status { ok, read_failed, no_memory };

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

// The bytes [begin(), end()) of the file, read towards its start one block
// at a time, each block twice the last, so that long lines cost few reads.
// One spare byte after end() lets each line be handed on as a C string.
class Tail {
  public:
    Tail(int fd, off_t end) : fd_(fd), begin_(end), end_(end) {}

    off_t begin() const { return begin_; }
    off_t end() const { return end_; }
    char *at(off_t offset) const { return buffer_.get() + (offset - begin_); }

    // Reads the block before begin().
    Status extend()
    {
        size_t block = std::min(static_cast<off_t>(next_block_), begin_);
        size_t kept = static_cast<size_t>(end_ - begin_);
        HeapBuffer grown;
        if (!grown.allocate(block + kept + 1))
            return Status::no_memory;
        if (kept > 0)
            std::memcpy(grown.get() + block, buffer_.get(), kept);
        if (!read_exactly(fd_, grown.get(), block, begin_ - static_cast<off_t>(block)))
            return Status::read_failed;
        buffer_.swap(grown);
        begin_ -= static_cast<off_t>(block);
        next_block_ *= 2;
        *at(end_) = '\0';
        return Status::ok;
    }

    // Leaves out everything from `end` on.
    void cut(off_t end)
    {
        end_ = end;
        *at(end_) = '\0';
    }

  private:
    int fd_;
    HeapBuffer buffer_;
    off_t begin_;
    off_t end_;
    size_t next_block_ = kFirstBlock;
};

struct Count {
    int lines;
    off_t start; // where the forward read begins
};

// The backward count over the file [0, tail.end()), of at least two bytes.
// The stepping reads the byte two before its position and so moves one byte
// towards the start per step: the first byte looked at is the third from
// the end, and the last two are never looked at. In a file of two bytes the
// first step back fails, which leaves the reader on the last byte: it is
// looked at first, then the first byte. Reaching the first byte counts the
// first line; otherwise the count stops at the `requested`-th line feed,
// just after it.
Status count_back(Tail &tail, int requested, Count &count)
{
    const off_t size = tail.end();
    off_t p = size >= 3 ? size - 3 : size - 1;
    int lines = 0;
    for (;;) {
        if (p < tail.begin()) {
            Status status = tail.extend();
            if (status != Status::ok)
                return status;
        }
        const char *low = tail.at(tail.begin());
        const void *hit = memrchr(low, '\n', static_cast<size_t>(p - tail.begin() + 1));
        if (hit == nullptr) {
            if (tail.begin() == 0) {
                count = {lines + 1, 0};
                return Status::ok;
            }
            p = tail.begin() - 1;
            continue;
        }
        off_t q = tail.begin() + (static_cast<const char *>(hit) - low);
        ++lines;
        if (q == 0) {
            count = {lines + 1, 0};
            return Status::ok;
        }
        if (lines == requested) {
            count = {lines, q + 1};
            return Status::ok;
        }
        p = q - 1;
    }
}

// True when the file grows beyond `size` within a few milliseconds.
bool grows_soon(int fd, off_t size)
{
    for (int i = 0; i < kGrowthChecks; ++i) {
        struct stat now {};
        if (fstat(fd, &now) == 0 && now.st_size > size)
            return true;
        timespec pause{0, kGrowthPauseNs};
        nanosleep(&pause, nullptr);
    }
    return false;
}

// The kernel makes an appended record visible one page at a time, so a view
// that ends inside a line exactly at a page boundary may hold the first
// pages of a record still being written. When the file grows within a few
// milliseconds, that was so, and the view ends after the last line feed
// before that record, as the file stood before it was written. A file that
// stays as it is keeps its last line without line feed, read as usual.
Status drop_record_in_progress(Tail &tail, int fd)
{
    const off_t size = tail.end();
    if (size == 0 || *tail.at(size - 1) == '\n' || size % getpagesize() != 0)
        return Status::ok;
    if (!grows_soon(fd, size))
        return Status::ok;
    for (;;) {
        const char *low = tail.at(tail.begin());
        const void *hit = memrchr(low, '\n', static_cast<size_t>(tail.end() - tail.begin()));
        if (hit != nullptr) {
            tail.cut(tail.begin() + (static_cast<const char *>(hit) - low) + 1);
            return Status::ok;
        }
        tail.cut(tail.begin());
        if (tail.begin() == 0)
            return Status::ok;
        Status status = tail.extend();
        if (status != Status::ok)
            return status;
    }
}

// White space as isspace classifies it in the caller's locale. The visible
// characters of ASCII are never white space in any locale, which spares the
// call for nearly every byte asked about.
bool is_space(char c)
{
    auto byte = static_cast<unsigned char>(c);
    if (byte > ' ' && byte < 0x7f)
        return false;
    return std::isspace(byte) != 0;
}

struct Field {
    const char *begin;
    const char *end;

    size_t size() const { return static_cast<size_t>(end - begin); }
};

// Splits the text [p, end) at runs of "$", leading ones skipped, as strtok
// does: an empty field is no field. Each of fields 1 to 8 loses its leading
// and trailing white space. False when fewer than nine fields are there;
// anything after the ninth is ignored.
bool split_fields(const char *p, const char *end, Field (&fields)[kFieldCount])
{
    for (Field &field : fields) {
        while (p < end && *p == '$')
            ++p;
        if (p == end)
            return false;
        auto *separator =
            static_cast<const char *>(std::memchr(p, '$', static_cast<size_t>(end - p)));
        field = {p, separator != nullptr ? separator : end};
        p = field.end;
    }
    for (int i = 1; i < kFieldCount; ++i) {
        Field &field = fields[i];
        while (field.begin < field.end && is_space(*field.begin))
            ++field.begin;
        while (field.end > field.begin && is_space(field.end[-1]))
            --field.end;
    }
    return true;
}

// Copies at most width minus one characters into a zeroed text field.
template <size_t Width> void copy_cut(char (&to)[Width], const Field &field)
{
    std::memcpy(to, field.begin, std::min(field.size(), Width - 1));
}

bool starts_with(const Field &field, const char *prefix)
{
    size_t n = std::strlen(prefix);
    return field.size() >= n && std::memcmp(field.begin, prefix, n) == 0;
}

int32_t restart_kind(const Field &field)
{
    if (starts_with(field, "Coldwtest"))
        return REBOOT_KIND_COLD_WITH_TEST;
    if (starts_with(field, "Cold"))
        return REBOOT_KIND_COLD;
    if (starts_with(field, "Warm"))
        return REBOOT_KIND_WARM;
    return REBOOT_KIND_COLD;
}

bool is_digit(char c)
{
    return c >= '0' && c <= '9';
}

// The number of a reason read as sscanf reads "Ordered restart - %u": each
// blank of the format takes any run of white space, none included; the
// number may carry a sign, and it wraps as strtoul's result does when
// stored in 32 bits (a value beyond the range of unsigned long gives all
// bits set); text after the number is ignored. Done by hand because sscanf
// costs more than the rest of the line's reading.
uint32_t reboot_reason(const Field &field)
{
    const char *p = field.begin;
    const char *const end = field.end;
    auto literal = [&](const char *text) {
        size_t n = std::strlen(text);
        if (static_cast<size_t>(end - p) < n || std::memcmp(p, text, n) != 0)
            return false;
        p += n;
        return true;
    };
    auto blanks = [&] {
        while (p < end && is_space(*p))
            ++p;
    };
    if (!literal("Ordered"))
        return REBOOT_REASON_NONE;
    blanks();
    if (!literal("restart"))
        return REBOOT_REASON_NONE;
    blanks();
    if (!literal("-"))
        return REBOOT_REASON_NONE;
    blanks();
    bool negative = p < end && *p == '-';
    if (p < end && (*p == '-' || *p == '+'))
        ++p;
    if (p == end || !is_digit(*p))
        return REBOOT_REASON_NONE;
    unsigned long value = 0;
    bool overflow = false;
    for (; p < end && is_digit(*p); ++p) {
        unsigned digit = static_cast<unsigned>(*p - '0');
        overflow = overflow || __builtin_mul_overflow(value, 10ul, &value) ||
                   __builtin_add_overflow(value, digit, &value);
    }
    if (overflow)
        value = ULONG_MAX;
    else if (negative)
        value = 0ul - value;
    return static_cast<uint32_t>(value);
}

void fill(reboot_description &record, const Field (&fields)[kFieldCount])
{
    copy_cut(record.reason, fields[1]);
    record.reboot_reason = reboot_reason(fields[1]);
    copy_cut(record.time, fields[2]);
    copy_cut(record.program, fields[3]);
    copy_cut(record.pid, fields[4]);
    record.restart_kind = restart_kind(fields[5]);
    copy_cut(record.extra, fields[8]);
}

struct Records {
    reboot_description work[kMaxEntries] = {};
    int filled = 0;
};

void trace_mismatch()
{
    MORVIN_TRACE(ERROR,
                 "Mismatch in number of extracted vask lines and filled reboot_description struct");
}

// Fills the next record from one line, taken as a C string (up to its
// first NUL). False when the line lacks a field, after its traces.
bool read_line(char *line, char *next, const Count &count, Records &records)
{
    MORVIN_TRACE(TRACE1, "Extracted Line: %s", line);
    char *text_end = static_cast<char *>(std::memchr(line, '\0', static_cast<size_t>(next - line)));
    Field fields[kFieldCount];
    if (!split_fields(line, text_end != nullptr ? text_end : next, fields)) {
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
    fill(record, fields);
    MORVIN_TRACE(TRACE2,
                 "Reason: %s, Reboot reason: %u, Time: %s, Program: %s, Pid: %s, Rank: %d, "
                 "Loadmodule: %s, Extra: %s\n",
                 record.reason, record.reboot_reason, record.time, record.program, record.pid,
                 record.restart_kind, record.load_module, record.extra);
    ++records.filled;
    return true;
}

// The forward read of [start, tail.end()), line by line, each line up to and
// including its line feed or the end of the view. True when every line gave
// a record and as many lines were read as counted.
bool read_forward(Tail &tail, off_t start, const Count &count, Records &records)
{
    for (off_t offset = start; offset < tail.end();) {
        char *line = tail.at(offset);
        size_t left = static_cast<size_t>(tail.end() - offset);
        char *lf = static_cast<char *>(std::memchr(line, '\n', left));
        char *next = lf != nullptr ? lf + 1 : line + left;
        // The byte after the line stands in for its NUL while it is read;
        // after the last line that is the tail's spare byte.
        char saved = *next;
        *next = '\0';
        if (!read_line(line, next, count, records))
            return false;
        *next = saved;
        offset += next - line;
    }
    if (records.filled != count.lines) {
        trace_mismatch();
        return false;
    }
    return true;
}

// Empties the log, or creates it, when it does not read back cleanly.
void clear_log(int failure)
{
    MORVIN_TRACE(INFO,
                 "ABN: Failure to extract vask data, clear vask file and return SUCCESS with no "
                 "entries, ret = %d",
                 failure);
    int fd = open(kVaskFile, O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
    if (fd < 0) {
        int err = errno;
        if (err != 0)
            MORVIN_TRACE(ERROR, "Failed to clear vask file: %s.\n", std::strerror(err));
        return;
    }
    close(fd);
}

// What the reading of the file came to: records to give, a file to clear
// (with the failure value), or no memory for the tail.
enum class Outcome { records, clear, no_memory };

Outcome read_log(int requested, Records &records, int &failure)
{
    failure = -4;
    UniqueFd fd(open(kVaskFile, O_RDONLY | O_CLOEXEC));
    if (fd.get() < 0) {
        failure = -errno;
        return Outcome::clear;
    }
    struct stat st {};
    if (fstat(fd.get(), &st) != 0)
        return Outcome::clear;
    Tail tail(fd.get(), st.st_size);
    Status status = st.st_size > 0 ? tail.extend() : Status::ok;
    if (status == Status::ok)
        status = drop_record_in_progress(tail, fd.get());

    Count count{0, 0};
    if (status == Status::ok) {
        if (tail.end() <= 1)
            MORVIN_TRACE(INFO, "%s file is empty", kVaskFile);
        else
            status = count_back(tail, requested, count);
    }
    if (status == Status::no_memory)
        return Outcome::no_memory;
    if (status == Status::read_failed)
        return Outcome::clear;

    MORVIN_TRACE(TRACE1, "Number of extracted vask lines = %d", count.lines);
    return read_forward(tail, count.start, count, records) ? Outcome::records : Outcome::clear;
}

} // namespace

MORVIN_EXPORT int32_t reboot_history(int32_t requested, int32_t *count,
                                     reboot_description **entries)
{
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
    int failure = 0;
    switch (read_log(requested, records, failure)) {
    case Outcome::clear:
        clear_log(failure);
        return REBOOT_RESULT_OK;
    case Outcome::no_memory:
        MORVIN_TRACE(ERROR, "Memory allocation failed");
        return REBOOT_RESULT_SYSTEM_ERROR;
    case Outcome::records:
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
