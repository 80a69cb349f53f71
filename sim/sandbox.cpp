#include "sandbox.h"

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <sched.h>
#include <sys/mount.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

namespace sandbox {

namespace {

// Messages name the program that made the sandbox (morvin-sandbox,
// morvin-sim, a test program).
[[noreturn]] void fail(const char *step)
{
    std::fprintf(stderr, "%s: %s: %s\n", program_invocation_short_name, step, std::strerror(errno));
    _exit(125);
}

void write_proc_file(const char *file, const char *text)
{
    int fd = open(file, O_WRONLY | O_CLOEXEC);
    if (fd < 0 || write(fd, text, std::strlen(text)) < 0)
        fail(file);
    close(fd);
}

void enter_namespaces(const Options &options)
{
    uid_t uid = getuid();
    gid_t gid = getgid();
    int flags = CLONE_NEWNS;
    if (options.own_processes)
        flags |= CLONE_NEWPID;
    if (uid != 0)
        flags |= CLONE_NEWUSER;
    if (unshare(flags) != 0)
        fail("unshare");
    if (uid != 0) {
        char map[64];
        write_proc_file("/proc/self/setgroups", "deny");
        std::snprintf(map, sizeof map, "0 %u 1", static_cast<unsigned>(uid));
        write_proc_file("/proc/self/uid_map", map);
        std::snprintf(map, sizeof map, "0 %u 1", static_cast<unsigned>(gid));
        write_proc_file("/proc/self/gid_map", map);
    }
    if (mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0)
        fail("make / private");
}

void mount_tmpfs(const char *where)
{
    if (mount("tmpfs", where, "tmpfs", MS_NOSUID | MS_NODEV, "mode=0755") != 0)
        fail(where);
}

// Binds a directory held open by `fd` (possibly hidden by now) onto `where`.
void bind_from_fd(int fd, const char *where)
{
    char source[64];
    std::snprintf(source, sizeof source, "/proc/self/fd/%d", fd);
    if (mkdir(where, 0755) != 0 && errno != EEXIST)
        fail(where);
    if (mount(source, where, nullptr, MS_BIND | MS_REC, nullptr) != 0)
        fail(where);
    close(fd);
}

int open_directory(const std::string &path)
{
    if (path.empty())
        return -1;
    int fd = open(path.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0)
        fail(path.c_str());
    return fd;
}

void prepare_mounts(const Options &options)
{
    // Everything of the host is opened before /run and /var/log are hidden.
    int lttng = open("/run/lttng", O_PATH | O_DIRECTORY | O_CLOEXEC);
    int run = open_directory(options.run_directory);
    int vask = open_directory(options.vask_directory);
    if (run >= 0)
        bind_from_fd(run, "/run");
    else
        mount_tmpfs("/run");
    if (lttng >= 0)
        bind_from_fd(lttng, "/run/lttng");
    mount_tmpfs("/var/log");
    if (vask >= 0)
        bind_from_fd(vask, "/var/log/vask");
}

int wait_for(pid_t child)
{
    int status = 0;
    while (waitpid(child, &status, 0) < 0) {
        if (errno != EINTR)
            return 125;
    }
    if (WIFEXITED(status))
        return WEXITSTATUS(status);
    return 128 + WTERMSIG(status);
}

// In a process-id namespace of its own, only the children of the process
// that made it are inside: that process stays outside, waits for the
// program (process 1 inside) and passes its end on.
[[noreturn]] void run_as_first_process(const char *program, char *const argv[])
{
    pid_t first = fork();
    if (first < 0)
        fail("fork");
    if (first == 0) {
        prctl(PR_SET_PDEATHSIG, SIGKILL);
        if (mount("proc", "/proc", "proc", MS_NOSUID | MS_NODEV | MS_NOEXEC, nullptr) != 0)
            fail("/proc");
        execvp(program, argv);
        exit_after_failed_exec(program);
    }
    int status = 0;
    while (waitpid(first, &status, 0) < 0) {
        if (errno != EINTR)
            _exit(125);
    }
    if (WIFSIGNALED(status)) {
        // Ended by a signal: end the same way, so the caller sees it.
        signal(WTERMSIG(status), SIG_DFL);
        raise(WTERMSIG(status));
    }
    _exit(WIFEXITED(status) ? WEXITSTATUS(status) : 125);
}

int spawn(const char *program, char *const argv[], const Options &options)
{
    std::fflush(nullptr);
    pid_t child = fork();
    if (child < 0)
        return 125;
    if (child == 0) {
        // The sandboxed program must not outlive whoever started it.
        prctl(PR_SET_PDEATHSIG, SIGKILL);
        enter_namespaces(options);
        prepare_mounts(options);
        setenv(kEnvironmentFlag, "1", 1);
        if (options.own_processes)
            run_as_first_process(program, argv);
        execvp(program, argv);
        exit_after_failed_exec(program);
    }
    return wait_for(child);
}

} // namespace

void exit_after_failed_exec(const char *program)
{
    int error = errno;
    std::fprintf(stderr, "%s: %s: %s\n", program_invocation_short_name, program,
                 std::strerror(error));
    _exit(error == ENOENT || error == ENOTDIR ? 127 : 126);
}

bool inside()
{
    const char *flag = std::getenv(kEnvironmentFlag);
    return flag != nullptr && flag[0] != '\0';
}

int run(char *const argv[], const Options &options)
{
    return spawn(argv[0], argv, options);
}

int reenter_self(char *const argv[])
{
    if (inside())
        return -1;
    return spawn("/proc/self/exe", argv, {});
}

} // namespace sandbox
