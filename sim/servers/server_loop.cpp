#include "server_loop.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/signalfd.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace morvin_sim {

namespace {

sigset_t stop_signals()
{
    sigset_t set;
    sigemptyset(&set);
    sigaddset(&set, SIGTERM);
    sigaddset(&set, SIGINT);
    return set;
}

bool write_ready_file(const std::string &file)
{
    std::string fresh = file + ".tmp";
    FILE *f = std::fopen(fresh.c_str(), "we");
    if (f == nullptr)
        return false;
    std::fprintf(f, "%ld\n", static_cast<long>(getpid()));
    bool written = std::fclose(f) == 0;
    return written && std::rename(fresh.c_str(), file.c_str()) == 0;
}

} // namespace

uint32_t Message::word(size_t offset) const
{
    uint32_t value;
    std::memcpy(&value, bytes() + offset, sizeof value);
    return value;
}

void Message::put_word(size_t offset, uint32_t value)
{
    std::memcpy(bytes() + offset, &value, sizeof value);
}

bool parse_number(const char *text, uint32_t &value)
{
    if (text == nullptr || text[0] == '\0' || text[0] == '-')
        return false;
    char *end = nullptr;
    errno = 0;
    unsigned long long n = std::strtoull(text, &end, 0);
    if (errno != 0 || *end != '\0' || n > UINT32_MAX)
        return false;
    value = static_cast<uint32_t>(n);
    return true;
}

ServerLoop::ServerLoop()
{
    sigset_t set = stop_signals();
    sigprocmask(SIG_BLOCK, &set, nullptr);
    signal_fd_ = signalfd(-1, &set, SFD_CLOEXEC);
}

ServerLoop::~ServerLoop()
{
    if (!ready_file_.empty())
        unlink(ready_file_.c_str());
    if (signal_fd_ >= 0)
        close(signal_fd_);
}

bool ServerLoop::open(const char *program, const char *mailbox_name, const Readiness &readiness)
{
    if (signal_fd_ < 0) {
        std::fprintf(stderr, "%s: signalfd: %s\n", program, std::strerror(errno));
        return false;
    }
    if (lumo_name(mailbox_name) != 0) {
        std::fprintf(stderr, "%s: cannot name the mailbox \"%s\": %s\n", program, mailbox_name,
                     std::strerror(errno));
        return false;
    }
    if (!readiness.file.empty()) {
        if (!write_ready_file(readiness.file)) {
            std::fprintf(stderr, "%s: %s: %s\n", program, readiness.file.c_str(),
                         std::strerror(errno));
            return false;
        }
        ready_file_ = readiness.file;
    }
    if (readiness.fd >= 0) {
        ssize_t n = write(readiness.fd, "ready\n", 6);
        close(readiness.fd);
        if (n != 6) {
            std::fprintf(stderr, "%s: ready descriptor: %s\n", program, std::strerror(errno));
            return false;
        }
    }
    return true;
}

int ServerLoop::run(const std::function<void(Message &)> &handle, const std::function<int()> &due)
{
    pollfd fds[2] = {{lumo_descriptor(), POLLIN, 0}, {signal_fd_, POLLIN, 0}};
    for (;;) {
        if (poll(fds, 2, due ? due() : -1) < 0) {
            if (errno == EINTR)
                continue;
            return 1;
        }
        if (fds[1].revents != 0)
            return 0;
        for (;;) {
            Message msg(lumo_receive(nullptr, 0, LUMO_ANY_SENDER));
            if (!msg)
                break;
            handle(msg);
        }
    }
}

} // namespace morvin_sim
