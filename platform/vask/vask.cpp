#include "vask.h"

#include <cerrno>
#include <fcntl.h>
#include <string>
#include <string_view>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include "board_state.h"
#include "morvin_base/unique_fd.h"

namespace {

constexpr const char *kDirectory = "/var/log/vask";

// One field of the line: never empty, never holding the separator or a line
// break, since the reader splits on "$" and on lines.
void append_field(std::string &line, const char *text)
{
    line += '$';
    if (text == nullptr || text[0] == '\0') {
        line += '-';
        return;
    }
    for (const char *p = text; *p != '\0'; ++p) {
        unsigned char c = static_cast<unsigned char>(*p);
        line += (c == '$' || c < 0x20 || c == 0x7f) ? '_' : static_cast<char>(c);
    }
}

// A record goes into the file whole or not at all: room for it is taken
// before it is written, and a write that still falls short (a file system
// without that reservation) is cut off again, so that a full disk never
// leaves a torn line for the next record to be glued to. Writers of this
// service append under the file's lock, so that the end of the file stays
// where this record began until it is whole.
int append_record(const std::string &line)
{
    if (mkdir(kDirectory, 0755) != 0 && errno != EEXIST)
        return -errno;
    morvin::base::UniqueFd fd(open(VASK_FILE, O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0644));
    if (fd.get() < 0)
        return -errno;
    while (flock(fd.get(), LOCK_EX) != 0) {
        if (errno != EINTR)
            return -errno;
    }
    struct stat before {};
    if (fstat(fd.get(), &before) != 0)
        return -errno;
    const auto size = static_cast<off_t>(line.size());
    if (fallocate(fd.get(), FALLOC_FL_KEEP_SIZE, before.st_size, size) != 0 &&
        errno != EOPNOTSUPP && errno != ENOSYS)
        return -errno;
    ssize_t n;
    do {
        n = write(fd.get(), line.data(), line.size());
    } while (n < 0 && errno == EINTR);
    if (n == size)
        return 0;
    int err = n < 0 ? errno : ENOSPC;
    if (n > 0 && ftruncate(fd.get(), before.st_size) != 0)
        err = errno;
    return -err;
}

} // namespace

extern "C" __attribute__((visibility("default"))) int32_t
vask_write(const char *reason, const char *program, int32_t pid, const char *restart_type_name,
           int32_t rank, const char *load_module, const char *extra)
{
    std::string line = "vask";
    append_field(line, reason);
    append_field(line, board_state::timestamp().c_str());
    append_field(line, program);
    append_field(line, std::to_string(pid).c_str());
    append_field(line, restart_type_name);
    append_field(line, std::to_string(rank).c_str());
    append_field(line, load_module);
    append_field(line, extra);
    line += '\n';
    int rc = append_record(line);
    board_state::journal("vask", std::string_view(line).substr(0, line.size() - 1));
    return rc;
}
