// The history reader over arbitrary event-log files. The first byte of an
// input picks how many records are asked for (-1 to 11: its low seven bits
// modulo 13), whether the file ends at a page boundary (the low seven bits
// divided by 13, 5 or more: the file is cut to its last whole page), and,
// with its high bit, that the rest is repeated up to a file of a megabyte or
// more (so that lines of megabytes come up); the rest is the file. The
// reader must close what it opens, free what it allocates (the array is
// freed here), hold no more than one block of 64 KiB beside the array at
// any time, and give either all records with the log left as it was, or
// none with the log cleared (or, for a file that ends inside a line at a
// page boundary, the lines before that one); and give exactly what the
// plain byte-by-byte reference gives (result, records, traces, file
// afterwards).
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <optional>
#include <string>
#include <sys/stat.h>
#include <unistd.h>

#include "allocation_peak.h"
#include "files.h"
#include "history_model.h"
#include "sandbox.h"
#include "untraced.h"

namespace {

const char *const kLog = "/var/log/vask/vask";

void write_log(const std::string &content)
{
    int fd = open(kLog, O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (fd < 0 || write(fd, content.data(), content.size()) != static_cast<ssize_t>(content.size()))
        std::abort();
    close(fd);
}

int lowest_free_descriptor()
{
    int fd = dup(0);
    close(fd);
    return fd;
}

[[noreturn]] void fail(const char *what)
{
    std::fprintf(stderr, "fuzz_history: %s\n", what);
    std::abort();
}

void check(bool ok, const char *what)
{
    if (!ok)
        fail(what);
}

bool same_records(const HistoryOutcome &a, const HistoryOutcome &b)
{
    if (a.records.size() != b.records.size())
        return false;
    for (size_t i = 0; i < a.records.size(); ++i) {
        if (std::memcmp(&a.records[i], &b.records[i], sizeof(reboot_description)) != 0)
            return false;
    }
    return true;
}

} // namespace

// Every run of the target happens inside a sandbox of its own, so that the
// real "/var/log/vask/vask" can be written freely, and untraced, so that
// only the reader opens descriptors while it runs (the traces are seen
// in the process itself).
extern "C" int LLVMFuzzerInitialize(int *, char ***argv)
{
    if (std::optional<int> status = untraced::enter_untraced_sandbox(*argv))
        std::exit(*status);
    mkdir("/var/log/vask", 0755);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    if (size == 0)
        return 0;
    const int32_t requested = static_cast<int32_t>((data[0] & 0x7f) % 13) - 1;
    const bool page_boundary = (data[0] & 0x7f) / 13 >= 5;
    std::string content(reinterpret_cast<const char *>(data) + 1, size - 1);
    if ((data[0] & 0x80) != 0 && !content.empty()) {
        constexpr size_t kLarge = size_t{1} << 20;
        const std::string piece = content;
        while (content.size() < kLarge)
            content += piece;
    }
    const size_t page = static_cast<size_t>(getpagesize());
    if (page_boundary && content.size() >= page)
        content.resize(content.size() / page * page);
    const bool in_progress =
        !content.empty() && content.size() % page == 0 && content.back() != '\n';

    write_log(content);
    HistoryOutcome expected = model_history(requested);
    std::string expected_file = read_file(kLog);

    write_log(content);
    int free_descriptor = lowest_free_descriptor();
    HistoryOutcome actual = library_history(requested);
    check(lowest_free_descriptor() == free_descriptor, "a descriptor was left open");
    std::string file = read_file(kLog);

    if (requested < 1) {
        check(actual.result == REBOOT_RESULT_INVALID_ARGUMENT, "refused");
        check(actual.count == 0 && actual.entries_null && file == content, "nothing done");
    } else {
        check(actual.result == 0, "success");
        check(actual.count <= requested && actual.count <= 10, "at most the records asked for");
        // A line in progress at a page boundary is left out: with no line
        // before it, there is nothing to read and nothing to clear.
        if (actual.count > 0)
            check(!actual.entries_null && file == content, "all records, log left as it was");
        else if (!content.empty() && !in_progress)
            check(actual.entries_null && file.empty(), "no records, log cleared");
    }
    check(actual.result == expected.result, "result as the reference");
    check(actual.count == expected.count, "count as the reference");
    check(actual.entries_null == expected.entries_null, "array as the reference");
    check(same_records(actual, expected), "records as the reference");
    check(actual.traces == expected.traces, "traces as the reference");
    check(file == expected_file, "file as the reference leaves it");

    // Once more, untraced, for the memory that the call holds at its peak.
    write_log(content);
    int32_t count = 0;
    reboot_description *entries = nullptr;
    allocation_peak::start();
    reboot_history(requested, &count, &entries);
    allocation_peak::Peak peak = allocation_peak::stop();
    std::free(entries);
    check(peak.complete &&
              peak.bytes <= 64 * 1024 + static_cast<size_t>(count) * sizeof(reboot_description),
          "at most one block beside the array");
    return 0;
}
