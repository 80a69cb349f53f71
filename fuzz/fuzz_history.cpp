// The history reader over arbitrary event-log files. The first byte of an
// input picks how many records are asked for (-1 to 11, its low seven bits)
// and, with its high bit, that the rest is repeated up to a file of a
// megabyte or more (so that lines of megabytes come up); the rest is the
// file. The reader must close what it opens, free what it allocates (the
// array is freed here), and give either all records with the log left as it
// was, or none with the log cleared; and, for a file of ordinary size, give
// exactly what the plain byte-by-byte reference gives (result, records,
// traces, file afterwards). On a megabyte file the reference would take
// seconds a run.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <string>
#include <sys/stat.h>
#include <unistd.h>

#include "files.h"
#include "history_model.h"
#include "sandbox.h"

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
// real "/var/log/vask/vask" can be written freely.
extern "C" int LLVMFuzzerInitialize(int *, char ***argv)
{
    int status = sandbox::reenter_self(*argv);
    if (status >= 0)
        std::exit(status);
    mkdir("/var/log/vask", 0755);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    if (size == 0)
        return 0;
    const int32_t requested = static_cast<int32_t>((data[0] & 0x7f) % 13) - 1;
    std::string content(reinterpret_cast<const char *>(data) + 1, size - 1);
    const bool large = (data[0] & 0x80) != 0 && !content.empty();
    if (large) {
        constexpr size_t kLarge = size_t{1} << 20;
        const std::string piece = content;
        while (content.size() < kLarge)
            content += piece;
    }

    write_log(content);
    // The byte-by-byte reference costs a system call per byte of a long
    // line: a megabyte file is held to the rules below only (the tests
    // compare the two on megabyte lines).
    HistoryOutcome expected;
    std::string expected_file;
    if (!large) {
        expected = model_history(requested);
        expected_file = read_file(kLog);
    }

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
        if (actual.count > 0)
            check(!actual.entries_null && file == content, "all records, log left as it was");
        else if (!content.empty())
            check(actual.entries_null && file.empty(), "no records, log cleared");
    }

    if (large)
        return 0;
    check(actual.result == expected.result, "result as the reference");
    check(actual.count == expected.count, "count as the reference");
    check(actual.entries_null == expected.entries_null, "array as the reference");
    check(same_records(actual, expected), "records as the reference");
    check(actual.traces == expected.traces, "traces as the reference");
    check(file == expected_file, "file as the reference leaves it");
    return 0;
}
