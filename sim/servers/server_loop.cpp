/*
 * Carries a server from start to stop. Constructing a ServerLoop turns the stop signals into input
 * on a descriptor, open names the mailbox and then reports readiness, and run waits on both at
 * once. They must be used in that order, with open and run on the same thread.
 */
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

namespace morvin::sim {

using morvin::base::LumoMessage;
using morvin::base::LumoPlace;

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
    // Written under another name and then renamed, so nobody waiting for the file can find it
    // without the pid.
    std::string fresh = file + ".tmp";
    FILE *f = std::fopen(fresh.c_str(), "we");
    if (f == nullptr)
        return false;
    std::fprintf(f, "%ld\n", static_cast<long>(getpid()));
    bool written = std::fclose(f) == 0;
    return written && std::rename(fresh.c_str(), file.c_str()) == 0;
}

} // namespace

size_t size_of(const LumoMessage &msg)
{
    // The call wants the address of a message pointer; a local copy provides one and leaves msg's
    // own pointer alone.
    void *held = msg.get();
    return lumo_size(&held);
}

uint32_t sender_of(const LumoMessage &msg)
{
    void *held = msg.get();
    return lumo_sender(&held);
}

bool parse_number(const char *text, uint32_t &value)
{
    if (text == nullptr || text[0] == '\0' || text[0] == '-')
        return false;
    char *end = nullptr;
    errno = 0;
    // Base 0 accepts both "256" and "0x100". A trailing character, as in "12x", leaves `end` short
    // of the NUL and fails.
    unsigned long long n = std::strtoull(text, &end, 0);
    if (errno != 0 || *end != '\0' || n > UINT32_MAX)
        return false;
    value = static_cast<uint32_t>(n);
    return true;
}

ServerLoop::ServerLoop()
{
    sigset_t set = stop_signals();
    // Blocking comes first: an unblocked signal would take its default action and end the process
    // instead of reaching the descriptor.
    sigprocmask(SIG_BLOCK, &set, nullptr);
    signal_fd_.reset(signalfd(-1, &set, SFD_CLOEXEC));
}

ServerLoop::~ServerLoop()
{
    if (!ready_file_.empty())
        unlink(ready_file_.c_str());
}

bool ServerLoop::open(const char *mailbox_name, const Readiness &readiness, std::string &error)
{
    if (!signal_fd_) {
        error = std::string("signalfd: ") + std::strerror(errno);
        return false;
    }
    if (lumo_name(mailbox_name) != 0) {
        error = std::string("cannot name the mailbox \"") + mailbox_name +
                "\": " + std::strerror(errno);
        return false;
    }
    if (!readiness.file.empty()) {
        if (!write_ready_file(readiness.file)) {
            error = readiness.file + ": " + std::strerror(errno);
            return false;
        }
        ready_file_ = readiness.file;
    }
    if (readiness.fd >= 0) {
        // Owns the descriptor from here, so it is closed on success and failure alike.
        morvin::base::UniqueFd ready(readiness.fd);
        if (write(ready.get(), "ready\n", 6) != 6) {
            error = std::string("ready descriptor: ") + std::strerror(errno);
            return false;
        }
    }
    return true;
}

int ServerLoop::run(const std::function<void(LumoMessage &)> &handle,
                    const std::function<int()> &due)
{
    pollfd fds[2] = {{lumo_descriptor(), POLLIN, 0}, {signal_fd_.get(), POLLIN, 0}};
    for (;;) {
        if (poll(fds, 2, due ? due() : -1) < 0) {
            if (errno == EINTR)
                continue;
            return 1;
        }
        // Tested before the mailbox, so a stop signal wins over messages still waiting.
        if (fds[1].revents != 0)
            return 0;
        for (;;) {
            // Empties the mailbox before polling again; `due` is not called between these
            // messages.
            LumoMessage msg =
                LumoMessage::receive(nullptr, 0, LUMO_ANY_SENDER, LumoPlace{__FILE__, __LINE__});
            if (!msg)
                break;
            handle(msg);
        }
    }
}

} // namespace morvin::sim
