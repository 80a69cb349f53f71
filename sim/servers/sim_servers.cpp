/*
 * Starts the server programs as child processes and stops them again. A configuration becomes
 * command-line arguments, start_server finds the program, forks and waits on a pipe for its
 * "ready", and the ServerProcess it returns owns the child. Whoever holds that object ends the
 * child through stop, which also reaps it. On failure the caller gets an empty ServerProcess and a
 * message in `error`.
 */
#include "sim_servers.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/prctl.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "morvin_base/unique_fd.h"
#include "morvin_base/wait_status.h"

#ifndef MORVIN_SIM_PROGRAM_DIR
#define MORVIN_SIM_PROGRAM_DIR ""
#endif

namespace morvin::sim {

namespace {

constexpr int kReadyTimeoutMs = 10000;
constexpr int kStopTimeoutMs = 5000;
// The descriptor on which a started server reports that it is ready.
constexpr int kReadyFd = 3;

using morvin::base::UniqueFd;

// At most "0x", eight digits and the NUL, 11 bytes in all. The servers' parse_number reads this
// form back.
std::string number(uint32_t value)
{
    char text[16];
    std::snprintf(text, sizeof text, "0x%x", value);
    return text;
}

// Waits up to `timeout_ms` for `pid` to end; its status code, or -1.
int wait_for_end(pid_t pid, int timeout_ms)
{
    int status = 0;
    // A process descriptor becomes readable when the process ends, which gives the wait a time
    // limit that waitpid lacks.
    UniqueFd pidfd(static_cast<int>(syscall(SYS_pidfd_open, pid, 0)));
    if (pidfd) {
        pollfd pfd{pidfd.get(), POLLIN, 0};
        int ready;
        do {
            ready = poll(&pfd, 1, timeout_ms);
        } while (ready < 0 && errno == EINTR);
        // The time is up and the child is not reaped, so the caller can signal it and wait again.
        if (ready == 0)
            return -1;
        pid_t done;
        do {
            done = waitpid(pid, &status, 0);
        } while (done < 0 && errno == EINTR);
        return done == pid ? morvin::base::exit_code(status) : -1;
    }
    // Without process descriptors (an older kernel, or a tool such as
    // valgrind that does not know the call): look again every few
    // milliseconds until the time is up.
    constexpr int kStepMs = 5;
    for (int waited = 0;; waited += kStepMs) {
        pid_t done = waitpid(pid, &status, WNOHANG);
        if (done == pid)
            return morvin::base::exit_code(status);
        // An error other than an interruption, such as no such child, ends the wait at once, since
        // looking again would not help.
        if ((done < 0 && errno != EINTR) || waited >= timeout_ms)
            return -1;
        usleep(kStepMs * 1000);
    }
}

// In the child, between fork and exec: only async-signal-safe calls.
[[noreturn]] void exec_child(const char *path, char *const argv[], int ready_fd, pid_t parent)
{
    // Asks for SIGTERM when the parent dies. A parent that died before this call would trigger
    // nothing, so the parent is compared afterwards.
    prctl(PR_SET_PDEATHSIG, SIGTERM);
    if (getppid() != parent)
        _exit(127);
    if (ready_fd == kReadyFd) {
        // The pipe was made close-on-exec. dup2 gives a copy without that flag, but does nothing
        // when both numbers are equal, so here the flag is cleared by hand.
        fcntl(kReadyFd, F_SETFD, 0);
    } else if (dup2(ready_fd, kReadyFd) < 0) {
        _exit(127);
    }
    execv(path, argv);
    _exit(127);
}

// Reads the server's readiness report: true on "ready", false when it
// ended or stayed silent.
bool wait_ready(int fd)
{
    pollfd pfd{fd, POLLIN, 0};
    int ready;
    do {
        ready = poll(&pfd, 1, kReadyTimeoutMs);
    } while (ready < 0 && errno == EINTR);
    // End of file also wakes poll, so a child that has died gets past this test and is told apart
    // by read returning 0.
    if (ready <= 0)
        return false;
    char text[8] = {};
    ssize_t n;
    do {
        // Reads at most 7 bytes, enough for "ready\n", and leaves the last one zero for strncmp.
        n = read(fd, text, sizeof text - 1);
    } while (n < 0 && errno == EINTR);
    return n > 0 && std::strncmp(text, "ready", 5) == 0;
}

} // namespace

ServerProcess &ServerProcess::operator=(ServerProcess &&other) noexcept
{
    if (this != &other) {
        // The server held so far is ended first; overwriting its pid would leave it running with
        // no owner. Clearing other.pid_ then keeps two objects from stopping the same child.
        stop();
        pid_ = other.pid_;
        other.pid_ = -1;
    }
    return *this;
}

int ServerProcess::stop(int signal)
{
    if (pid_ <= 0)
        return -1;
    pid_t pid = pid_;
    // Cleared before the signal goes, so a second stop returns -1 and cannot hit a reused pid.
    pid_ = -1;
    kill(pid, signal);
    int code = wait_for_end(pid, kStopTimeoutMs);
    // SIGKILL cannot be caught or blocked, so it ends a server that ignored the first signal. Both
    // waits together take up to about 10 seconds.
    if (code < 0) {
        kill(pid, SIGKILL);
        code = wait_for_end(pid, kStopTimeoutMs);
    }
    return code;
}

// A name with a slash is used as it is. Otherwise the environment's directory wins, then the build
// directory if it holds an executable, and last the bare name, which start_server looks up in
// PATH.
std::string program_path(const std::string &program)
{
    if (program.find('/') != std::string::npos)
        return program;
    const char *dir = std::getenv("MORVIN_SIM_BIN_DIR");
    if (dir != nullptr && dir[0] != '\0')
        return std::string(dir) + "/" + program;
    std::string built = std::string(MORVIN_SIM_PROGRAM_DIR) + "/" + program;
    if (MORVIN_SIM_PROGRAM_DIR[0] != '\0' && access(built.c_str(), X_OK) == 0)
        return built;
    return program;
}

ServerProcess start_server(const std::string &program, const std::vector<std::string> &options,
                           std::string &error)
{
    std::string path = program_path(program);
    if (path.find('/') == std::string::npos) {
        // Not built here: look it up in PATH before forking.
        const char *search = std::getenv("PATH");
        // execv does not search PATH itself, and building strings in the child would break its
        // async-signal-safe rule. Empty elements, as in "/a::/b", are skipped.
        std::string dirs = search != nullptr ? search : "";
        for (size_t pos = 0; pos <= dirs.size();) {
            size_t end = dirs.find(':', pos);
            if (end == std::string::npos)
                end = dirs.size();
            std::string candidate = dirs.substr(pos, end - pos) + "/" + program;
            if (end > pos && access(candidate.c_str(), X_OK) == 0) {
                path = candidate;
                break;
            }
            pos = end + 1;
        }
    }
    std::vector<std::string> args{path};
    args.insert(args.end(), options.begin(), options.end());
    args.push_back("--ready-fd");
    args.push_back(std::to_string(kReadyFd));
    std::vector<char *> argv;
    // These pointers lead into the strings of `args`, which must stay unchanged until the child
    // has been forked.
    for (std::string &arg : args)
        argv.push_back(arg.data());
    argv.push_back(nullptr);

    int pipe_fds[2];
    if (pipe2(pipe_fds, O_CLOEXEC) != 0) {
        error = std::string("pipe: ") + std::strerror(errno);
        return {};
    }
    UniqueFd read_end(pipe_fds[0]);
    UniqueFd write_end(pipe_fds[1]);
    // Taken before the fork, so the child can tell whether its parent is still this process.
    pid_t parent = getpid();
    pid_t child = fork();
    if (child < 0) {
        error = std::string("fork: ") + std::strerror(errno);
        return {};
    }
    if (child == 0)
        exec_child(path.c_str(), argv.data(), write_end.get(), parent);
    // From here the child has an owner.
    ServerProcess server(child);
    // Without the parent's copy of the write end, a child that ends before
    // it is ready shows as end of file.
    write_end.reset();
    if (!wait_ready(read_end.get())) {
        // A child that has already ended is still unreaped, so stop returns its own status, such
        // as 127 when exec failed.
        int code = server.stop(SIGKILL);
        error = path + " did not become ready (status " + std::to_string(code) + ")";
        return {};
    }
    return server;
}

std::vector<std::string> lmc_server_arguments(const LmcServerConfig &config)
{
    std::vector<std::string> args;
    // Goes first because the server applies options in order: those set here come after the file's
    // and replace its numbers.
    if (!config.config_file.empty())
        args.insert(args.end(), {"--config", config.config_file});
    for (const LmcEntry &lmc : config.lmcs)
        args.insert(args.end(), {"--lmc", std::to_string(lmc.state) + "," +
                                              std::to_string(lmc.boot_flag) + "," + lmc.pid});
    // Left out at the default, so a connection-ref in the config file is not overridden by it.
    if (config.server_connection_ref != kDefaultServerConnectionRef)
        args.insert(args.end(), {"--connection-ref", number(config.server_connection_ref)});
    if (config.no_reply)
        args.push_back("--no-reply");
    if (config.wrong_procedure_ref)
        args.push_back("--wrong-procedure-ref");
    if (config.wrong_connection_ref)
        args.push_back("--wrong-connection-ref");
    if (config.wrong_message_number)
        args.push_back("--wrong-message-number");
    if (config.late_reply_ms)
        args.insert(args.end(), {"--late-reply", std::to_string(*config.late_reply_ms)});
    if (config.setup_reject)
        args.insert(args.end(), {"--setup-reject", number(*config.setup_reject)});
    return args;
}

std::vector<std::string> event_server_arguments(const EventServerConfig &config)
{
    // Indexed by the value of EventAnswer, and the words must be those the event server's
    // parse_answer accepts.
    const char *answers[] = {"confirm", "reject", "silent"};
    std::vector<std::string> args{"--answer", answers[static_cast<int>(config.answer)]};
    if (!config.record_file.empty())
        args.insert(args.end(), {"--record", config.record_file});
    return args;
}

ServerProcess start_lmc_server(const LmcServerConfig &config, std::string &error)
{
    return start_server("morvin-lmc-server", lmc_server_arguments(config), error);
}

ServerProcess start_event_server(const EventServerConfig &config, std::string &error)
{
    return start_server("morvin-event-server", event_server_arguments(config), error);
}

} // namespace morvin::sim
