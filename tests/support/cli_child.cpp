/*
 * Forks a child, redirects its standard streams and executes a program with an adjusted
 * environment. One way collects the output through two pipes until both end and then reaps the
 * child; the other leaves it running behind an object that holds its process id. Both finish the
 * child's side in exec_child, which does not return, so what follows a child branch runs in the
 * parent alone. A Background reaps its child at most once: running(), wait() and the destructor
 * share reaped_ and leave the process alone once it is set.
 */
#include "cli_child.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "morvin_base/wait_status.h"
#include "owned_pipe.h"

extern char **environ;

namespace child {

namespace {

// In the child: `fd` in place of `target`, with no other copy of it left
// open for the program to inherit.
void move_to(int fd, int target)
{
    // A failed open leaves the target as it was inherited. If the target was closed beforehand,
    // open can return that very number, and the close below would shut it again.
    if (fd < 0 || fd == target)
        return;
    dup2(fd, target);
    close(fd);
}

[[noreturn]] void exec_child(const std::vector<std::string> &argv,
                             const std::vector<Variable> &environment)
{
    for (const char *name :
         {"SYS_RESET_CAUSE", "SYS_RESTART_CAUSE", "SYS_MODE", "SYS_CUR_SLOT", "SYS_LF_PID"})
        unsetenv(name);
    // No test traces these children: they need not wait at start for their
    // registration with the tracing daemon (up to 20 s each in the test
    // programs, when the daemon is slow to answer).
    setenv("LTTNG_UST_REGISTER_TIMEOUT", "0", 1);
    // Applied last, so a caller can put back a SYS_* variable or change the timeout set above.
    for (const auto &[name, value] : environment) {
        if (value)
            setenv(name.c_str(), value->c_str(), 1);
        else
            unsetenv(name.c_str());
    }
    std::vector<char *> args;
    for (const std::string &a : argv)
        args.push_back(const_cast<char *>(a.c_str()));
    args.push_back(nullptr);
    execv(args[0], args.data());
    std::fprintf(stderr, "exec %s: %s\n", args[0], std::strerror(errno));
    _exit(127);
}

} // namespace

Outcome run(const std::vector<std::string> &argv, const std::vector<Variable> &environment)
{
    OwnedPipe out, err;
    if (!out.open() || !err.open())
        return {};
    std::fflush(nullptr);
    pid_t pid = fork();
    if (pid == 0) {
        dup2(out.write_end.get(), STDOUT_FILENO);
        dup2(err.write_end.get(), STDERR_FILENO);
        move_to(open("/dev/null", O_RDONLY), STDIN_FILENO);
        exec_child(argv, environment);
    }
    // The parent's copies must go before the reading starts: while one stays open, read never
    // reports the end of that pipe. After a failed fork both pipes end at once and status stays
    // -1.
    out.write_end.reset();
    err.write_end.reset();
    Outcome outcome;
    pollfd fds[2] = {{out.read_end.get(), POLLIN, 0}, {err.read_end.get(), POLLIN, 0}};
    std::string *texts[2] = {&outcome.out, &outcome.err};
    int open_ends = 2;
    // Both pipes are drained together: a child blocked on a full stderr pipe would not get to
    // close its stdout.
    while (open_ends > 0) {
        if (poll(fds, 2, -1) < 0 && errno != EINTR)
            break;
        for (int i = 0; i < 2; ++i) {
            if (fds[i].fd < 0 || fds[i].revents == 0)
                continue;
            char buffer[4096];
            ssize_t n = read(fds[i].fd, buffer, sizeof buffer);
            if (n > 0) {
                texts[i]->append(buffer, static_cast<size_t>(n));
            } else if (n == 0 || errno != EINTR) {
                // At its end: poll passes over it from now on.
                fds[i].fd = -1;
                --open_ends;
            }
        }
    }
    int status = 0;
    if (pid > 0) {
        while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
        }
        outcome.status = morvin::base::exit_code(status);
    }
    return outcome;
}

Background::Background(const std::vector<std::string> &argv, const std::string &output_file,
                       const std::vector<Variable> &environment, const std::string &error_file)
{
    std::fflush(nullptr);
    pid_ = fork();
    if (pid_ == 0) {
        move_to(open(output_file.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644), STDOUT_FILENO);
        if (!error_file.empty())
            move_to(open(error_file.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644), STDERR_FILENO);
        exec_child(argv, environment);
    }
}

bool Background::running()
{
    if (pid_ <= 0 || reaped_)
        return false;
    int status = 0;
    // A child found ended is reaped here and its status dropped, so a later wait() returns -1.
    if (waitpid(pid_, &status, WNOHANG) == pid_)
        reaped_ = true;
    return !reaped_;
}

int Background::wait()
{
    if (pid_ <= 0 || reaped_)
        return -1;
    int status = 0;
    while (waitpid(pid_, &status, 0) < 0) {
        if (errno != EINTR)
            return -1;
    }
    reaped_ = true;
    return morvin::base::exit_code(status);
}

Background::~Background()
{
    // Once reaped, the process id may belong to another process, so only an unreaped child is
    // signalled.
    if (pid_ > 0 && !reaped_) {
        kill(pid_, SIGKILL);
        int status = 0;
        while (waitpid(pid_, &status, 0) < 0 && errno == EINTR) {
        }
    }
}

} // namespace child
