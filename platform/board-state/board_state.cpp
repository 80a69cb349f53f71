/*
 * Keeps the simulated board's state as small text files in one directory. Writes go through
 * write_line, which first creates the directory, then opens the file afresh and writes once. No
 * state is held between calls: the directory is looked up again each time, so a changed
 * environment variable takes effect at the next call.
 */
#include "board_state.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "morvin_base/unique_fd.h"

namespace board_state {

namespace {

constexpr const char *kDefaultDirectory = "/run/board";

int make_directories(const std::string &dir)
{
    std::string partial;
    // Creates each parent before its child: "/run/board" gives "/run", then "/run/board". EEXIST
    // counts as success, so existing levels are passed over.
    for (size_t pos = 0; pos != std::string::npos;) {
        size_t next = dir.find('/', pos + 1);
        partial = dir.substr(0, next);
        if (!partial.empty() && mkdir(partial.c_str(), 0755) != 0 && errno != EEXIST)
            return -errno;
        pos = next;
    }
    return 0;
}

// `line` and a line feed into the named file, in one write; `flags` say
// whether it is appended or replaces what was there.
int write_line(std::string_view name, std::string_view line, int flags)
{
    if (!ensure_directory())
        return -errno;
    std::string text(line);
    text += '\n';
    morvin::base::UniqueFd fd(
        open(path(name).c_str(), O_WRONLY | O_CREAT | O_CLOEXEC | flags, 0644));
    if (!fd)
        return -errno;
    ssize_t n = write(fd.get(), text.data(), text.size());
    if (n < 0)
        return -errno;
    // A short write is reported as -EIO, since errno is not set for it.
    return static_cast<size_t>(n) == text.size() ? 0 : -EIO;
}

} // namespace

std::string directory()
{
    const char *dir = std::getenv("BOARD_STATE_DIR");
    return (dir != nullptr && dir[0] != '\0') ? dir : kDefaultDirectory;
}

std::string path(std::string_view name)
{
    std::string p = directory();
    p += '/';
    p += name;
    return p;
}

bool ensure_directory()
{
    return make_directories(directory()) == 0;
}

int append_line(std::string_view name, std::string_view line)
{
    return write_line(name, line, O_APPEND);
}

int write_file(std::string_view name, std::string_view text)
{
    return write_line(name, text, O_TRUNC);
}

long read_number(std::string_view name, long fallback)
{
    FILE *f = std::fopen(path(name).c_str(), "re");
    if (f == nullptr)
        return fallback;
    long value = fallback;
    // fscanf yields 1 only when it converted a number; an empty file or plain text gives the
    // fallback.
    if (std::fscanf(f, "%ld", &value) != 1)
        value = fallback;
    std::fclose(f);
    return value;
}

void journal(std::string_view service, std::string_view what)
{
    std::string line(service);
    line += ' ';
    line += what;
    append_line("journal", line);
}

std::string timestamp()
{
    timespec now{};
    clock_gettime(CLOCK_REALTIME, &now);
    tm local{};
    localtime_r(&now.tv_sec, &local);
    char text[32];
    size_t n = strftime(text, sizeof text, "%Y-%m-%d %H:%M:%S", &local);
    // strftime fills 19 characters and the milliseconds follow at that offset, cut and not
    // rounded: 987654321 ns gives ".987".
    std::snprintf(text + n, sizeof text - n, ".%03ld", now.tv_nsec / 1000000);
    return text;
}

} // namespace board_state
