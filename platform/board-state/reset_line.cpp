#include "reset_line.h"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include "board_state.h"

namespace board_state {

namespace {

// Whoever connects says what it ordered right after: a connection that says
// nothing for this long is let go.
constexpr int kOrderWaitMs = 5000;
constexpr size_t kMessageLimit = 512;

using morvin::base::UniqueFd;

bool address_of(const std::string &path, sockaddr_un &address)
{
    address = {};
    address.sun_family = AF_UNIX;
    if (path.size() >= sizeof address.sun_path)
        return false;
    std::memcpy(address.sun_path, path.data(), path.size());
    return true;
}

// The name of this process (its main thread's), as ps and /proc show it.
std::string process_name()
{
    char name[64] = {};
    UniqueFd comm(open("/proc/self/comm", O_RDONLY | O_CLOEXEC));
    ssize_t n = comm ? read(comm.get(), name, sizeof name - 1) : -1;
    if (n <= 0)
        return program_invocation_short_name;
    std::string text(name, static_cast<size_t>(n));
    if (text.back() == '\n')
        text.pop_back();
    return text;
}

} // namespace

void pull_reset_line(std::string_view order)
{
    sockaddr_un address{};
    // morvin-sim listens in its boot's /run/board; a folder too deep for a
    // socket's address has no simulator behind it.
    if (!address_of(path(kResetLine), address))
        return;
    UniqueFd line(socket(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0));
    if (line.get() < 0 ||
        connect(line.get(), reinterpret_cast<const sockaddr *>(&address), sizeof address) != 0)
        return;
    std::string message(order);
    message += '\n';
    message += process_name();
    if (send(line.get(), message.data(), message.size(), MSG_NOSIGNAL) < 0)
        return;
    // The simulator never answers: it ends this process with the boot. The
    // end of the connection means that it let the order go.
    char byte;
    while (recv(line.get(), &byte, 1, 0) < 0 && errno == EINTR) {
    }
}

ResetLine::~ResetLine()
{
    close();
}

std::string ResetLine::listen()
{
    close();
    path_ = path(kResetLine);
    sockaddr_un address{};
    if (!address_of(path_, address))
        return "the board-state folder's path is too long for a socket: " + path_;
    if (!ensure_directory())
        return "cannot create " + directory() + " (" + std::strerror(errno) + ")";
    if (unlink(path_.c_str()) != 0 && errno != ENOENT)
        return "cannot remove " + path_ + " (" + std::strerror(errno) + ")";
    UniqueFd line(socket(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC | SOCK_NONBLOCK, 0));
    if (line.get() < 0 ||
        bind(line.get(), reinterpret_cast<const sockaddr *>(&address), sizeof address) != 0 ||
        ::listen(line.get(), SOMAXCONN) != 0)
        return "cannot listen on " + path_ + " (" + std::strerror(errno) + ")";
    listening_ = std::move(line);
    return "";
}

std::optional<ResetOrder> ResetLine::take()
{
    if (!listening_)
        return std::nullopt;
    for (;;) {
        UniqueFd order(accept4(listening_.get(), nullptr, nullptr, SOCK_CLOEXEC));
        if (order.get() < 0) {
            if (errno == EINTR || errno == ECONNABORTED)
                continue;
            return std::nullopt;
        }
        ucred peer{};
        socklen_t size = sizeof peer;
        if (getsockopt(order.get(), SOL_SOCKET, SO_PEERCRED, &peer, &size) != 0)
            continue;
        pollfd ready{order.get(), POLLIN, 0};
        int n;
        do {
            n = poll(&ready, 1, kOrderWaitMs);
        } while (n < 0 && errno == EINTR);
        char message[kMessageLimit];
        ssize_t length = n == 1 ? recv(order.get(), message, sizeof message, MSG_DONTWAIT) : -1;
        if (length <= 0)
            continue;
        std::string text(message, static_cast<size_t>(length));
        size_t line_feed = text.find('\n');
        ResetOrder taken;
        taken.order = text.substr(0, line_feed);
        if (line_feed != std::string::npos)
            taken.process = text.substr(line_feed + 1);
        // Shown on the simulator's terminal: no control bytes, as ps does.
        for (char &c : taken.process) {
            if (static_cast<unsigned char>(c) < 0x20 || c == 0x7f)
                c = '?';
        }
        taken.pid = peer.pid;
        held_.push_back(std::move(order));
        return taken;
    }
}

void ResetLine::close()
{
    if (listening_) {
        listening_.reset();
        unlink(path_.c_str());
    }
    held_.clear();
}

} // namespace board_state
