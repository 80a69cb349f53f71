#include "vask.h"

#include <cerrno>
#include <fcntl.h>
#include <string>
#include <string_view>
#include <sys/stat.h>
#include <unistd.h>

#include "board_state.h"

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

int append_record(const std::string &line)
{
    if (mkdir(kDirectory, 0755) != 0 && errno != EEXIST)
        return -errno;
    int fd = open(VASK_FILE, O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0644);
    if (fd < 0)
        return -errno;
    ssize_t n = write(fd, line.data(), line.size());
    int err = n < 0 ? errno : 0;
    close(fd);
    if (n < 0)
        return -err;
    return static_cast<size_t>(n) == line.size() ? 0 : -ENOSPC;
}

}  // namespace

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
