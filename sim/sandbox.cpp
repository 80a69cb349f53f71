#include "sandbox.h"

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <grp.h>
#include <linux/capability.h>
#include <sched.h>
#include <string>
#include <sys/mount.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

#include "morvin_base/unique_fd.h"
#include "morvin_base/wait_status.h"

namespace morvin::sim {

namespace {

using morvin::base::UniqueFd;

// Where lttng(1) and LTTng-UST find the session daemon of the machine, and
// the one of an ordinary user under its LTTng home folder.
constexpr const char *kMachineDaemonFolder = "/run/lttng";
constexpr const char *kUserDaemonFolder = "/.lttng";
constexpr const char *kClientSocket = "/client-lttng-sessiond";
// The group whose members' lttng(1) controls the machine's session daemon.
constexpr const char *kTracingGroup = "tracing";

// Messages name the program that made the sandbox (morvin-sandbox,
// morvin-sim, a test program).
[[noreturn]] void fail(const char *step)
{
    std::fprintf(stderr, "%s: %s: %s\n", program_invocation_short_name, step, std::strerror(errno));
    _exit(125);
}

void write_proc_file(const char *file, const char *text)
{
    UniqueFd fd(open(file, O_WRONLY | O_CLOEXEC));
    if (!fd || write(fd.get(), text, std::strlen(text)) < 0)
        fail(file);
}

// Whether this process may mount in a mount namespace of its own: root,
// or a program inside another sandbox of an ordinary user.
bool can_mount()
{
    __user_cap_header_struct header{_LINUX_CAPABILITY_VERSION_3, 0};
    __user_cap_data_struct data[_LINUX_CAPABILITY_U32S_3] = {};
    return syscall(SYS_capget, &header, data) == 0 &&
           (data[CAP_TO_INDEX(CAP_SYS_ADMIN)].effective & CAP_TO_MASK(CAP_SYS_ADMIN)) != 0;
}

// The namespaces of a sandbox: a process that may not mount (an ordinary
// user's) also gets a user namespace, in which it may.
int namespace_flags(const SandboxOptions &options)
{
    int flags = CLONE_NEWNS;
    if (options.own_processes)
        flags |= CLONE_NEWPID;
    if (!can_mount())
        flags |= CLONE_NEWUSER;
    return flags;
}

// A child in new namespaces, made as fork(2) makes one. Unlike unshare(2),
// clone(2) puts a child into a new user namespace also when the caller runs
// more than one thread (ThreadSanitizer's run-time starts a thread of its
// own in a forked child). The child must not raise(3): the C library still
// takes it for the caller's thread.
pid_t clone_into(int flags)
{
    return static_cast<pid_t>(syscall(SYS_clone, static_cast<unsigned long>(flags) | SIGCHLD,
                                      nullptr, nullptr, nullptr, nullptr));
}

// An ordinary user stays who they are inside: the same uid and gid (their
// other groups are not mapped and show as the overflow group). LTTng-UST
// registers with a session daemon under the ids it sees, and a daemon of an
// ordinary user records only that user's processes.
void map_ids(uid_t uid, gid_t gid)
{
    char map[64];
    write_proc_file("/proc/self/setgroups", "deny");
    std::snprintf(map, sizeof map, "%u %u 1", static_cast<unsigned>(uid),
                  static_cast<unsigned>(uid));
    write_proc_file("/proc/self/uid_map", map);
    std::snprintf(map, sizeof map, "%u %u 1", static_cast<unsigned>(gid),
                  static_cast<unsigned>(gid));
    write_proc_file("/proc/self/gid_map", map);
}

// The capabilities that the new user namespace gave this process over its
// own mounts are kept across exec for a program of a uid other than 0 (as
// ambient capabilities), so that programs inside may mount in the sandbox
// as root's do. They reach nothing outside the namespace.
void keep_capabilities()
{
    __user_cap_header_struct header{_LINUX_CAPABILITY_VERSION_3, 0};
    __user_cap_data_struct data[_LINUX_CAPABILITY_U32S_3] = {};
    if (syscall(SYS_capget, &header, data) != 0)
        fail("capget");
    for (__user_cap_data_struct &set : data)
        set.inheritable = set.permitted;
    if (syscall(SYS_capset, &header, data) != 0)
        fail("capset");
    for (int capability = 0; capability <= CAP_LAST_CAP; ++capability) {
        if (prctl(PR_CAP_AMBIENT, PR_CAP_AMBIENT_RAISE, capability, 0, 0) != 0 && errno != EINVAL)
            fail("ambient capabilities");
    }
}

void mount_tmpfs(const char *where)
{
    if (mount("tmpfs", where, "tmpfs", MS_NOSUID | MS_NODEV, "mode=0755") != 0)
        fail(where);
}

// Makes `path` and the folders above it that are missing.
void make_folders(const std::string &path)
{
    for (size_t slash = path.find('/', 1);; slash = path.find('/', slash + 1)) {
        std::string folder = path.substr(0, slash);
        if (mkdir(folder.c_str(), 0755) != 0 && errno != EEXIST)
            fail(folder.c_str());
        if (slash == std::string::npos)
            return;
    }
}

// Binds a directory held open by `dir` (possibly hidden by now) onto `where`.
void bind_from_fd(UniqueFd dir, const std::string &where)
{
    char source[64];
    std::snprintf(source, sizeof source, "/proc/self/fd/%d", dir.get());
    make_folders(where);
    if (mount(source, where.c_str(), nullptr, MS_BIND | MS_REC, nullptr) != 0)
        fail(where.c_str());
}

// The directory at `path`, none for an empty path.
UniqueFd open_directory(const std::string &path)
{
    if (path.empty())
        return UniqueFd();
    UniqueFd dir(open(path.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC));
    if (!dir)
        fail(path.c_str());
    return dir;
}

bool in_tracing_group()
{
    const group *tracing = getgrnam(kTracingGroup);
    if (tracing == nullptr)
        return false;
    int count = getgroups(0, nullptr);
    std::vector<gid_t> groups(count > 0 ? static_cast<size_t>(count) : 0);
    count = getgroups(static_cast<int>(groups.size()), groups.data());
    for (int i = 0; i < count; ++i) {
        if (groups[static_cast<size_t>(i)] == tracing->gr_gid)
            return true;
    }
    return getegid() == tracing->gr_gid;
}

// Whether a session daemon listens on the client socket in `folder`.
bool daemon_answers(const std::string &folder)
{
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::string path = folder + kClientSocket;
    if (path.size() >= sizeof address.sun_path)
        return false;
    std::memcpy(address.sun_path, path.c_str(), path.size() + 1);
    UniqueFd client(socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
    return client &&
           connect(client.get(), reinterpret_cast<const sockaddr *>(&address), sizeof address) == 0;
}

// Under $LTTNG_HOME, else $HOME: where lttng(1) and LTTng-UST look for the
// session daemon of an ordinary user. Empty without either.
std::string user_daemon_folder()
{
    for (const char *variable : {"LTTNG_HOME", "HOME"}) {
        const char *home = std::getenv(variable);
        if (home != nullptr && home[0] == '/')
            return std::string(home) + kUserDaemonFolder;
    }
    return std::string();
}

bool hidden_by_the_sandbox(const std::string &path)
{
    for (const char *top : {"/run", "/var/log"}) {
        size_t length = std::strlen(top);
        if (path.compare(0, length, top) == 0 && (path.size() == length || path[length] == '/'))
            return true;
    }
    return false;
}

// The session daemon that the programs inside reach, the one that the
// user's lttng(1) reaches outside: root's for root, and for an ordinary
// user the machine's when they are in the tracing group and it answers,
// else their own. Only that daemon's folder is carried in, where the
// programs inside look for it: /run/lttng for root, the user's LTTng home
// folder for an ordinary user, since their lttng(1) no longer sees the
// tracing group inside. Each traced program inside thus registers with
// that one daemon.
struct TracingDaemon {
    std::string source; // its folder; empty: none to carry in
    std::string inside; // where it is bound
};

TracingDaemon find_tracing_daemon()
{
    TracingDaemon daemon;
    std::string source;
    if (getuid() == 0) {
        source = kMachineDaemonFolder;
        daemon.inside = source;
    } else {
        daemon.inside = user_daemon_folder();
        if (daemon.inside.empty())
            return daemon;
        if (in_tracing_group() && daemon_answers(kMachineDaemonFolder)) {
            source = kMachineDaemonFolder;
            // The mount point, when the user has never run a daemon of their
            // own (lttng-sessiond makes this folder too).
            if (mkdir(daemon.inside.c_str(), 0700) != 0 && errno != EEXIST)
                return daemon;
        } else if (hidden_by_the_sandbox(daemon.inside)) {
            source = daemon.inside;
        } else {
            return daemon; // visible inside as it is
        }
    }
    daemon.source = source;
    return daemon;
}

void prepare_mounts(const SandboxOptions &options, const TracingDaemon &daemon)
{
    // Everything of the host is opened before /run and /var/log are hidden.
    UniqueFd tracing(
        daemon.source.empty() ? -1 : open(daemon.source.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC));
    UniqueFd run = open_directory(options.run_directory);
    UniqueFd vask = open_directory(options.vask_directory);
    if (run)
        bind_from_fd(std::move(run), "/run");
    else
        mount_tmpfs("/run");
    mount_tmpfs("/var/log");
    if (vask)
        bind_from_fd(std::move(vask), "/var/log/vask");
    if (tracing)
        bind_from_fd(std::move(tracing), daemon.inside);
}

int wait_for(pid_t child)
{
    int status = 0;
    while (waitpid(child, &status, 0) < 0) {
        if (errno != EINTR)
            return 125;
    }
    return morvin::base::exit_code(status, 125);
}

// Waits for the program and ends as it ended, so that the caller sees its
// end: its exit status, or the signal that ended it.
[[noreturn]] void pass_on_the_end_of(pid_t program)
{
    int status = 0;
    while (waitpid(program, &status, 0) < 0) {
        if (errno != EINTR)
            _exit(125);
    }
    if (WIFSIGNALED(status)) {
        signal(WTERMSIG(status), SIG_DFL);
        raise(WTERMSIG(status));
    }
    _exit(WIFEXITED(status) ? WEXITSTATUS(status) : 125);
}

// The caller forks a child that stays outside the sandbox: it makes the
// program's process in the new namespaces (process 1 of the new process-id
// namespace, with a /proc of its own, when the sandbox has its own
// processes), waits for it and passes its end on.
int spawn(const char *program, char *const argv[], const SandboxOptions &options)
{
    // Looked up before the fork: the child of a process of many threads
    // does as little as it can before exec. (Its folder is opened in the
    // program's process: a bind mount's source must be of the new mount
    // namespace.)
    TracingDaemon daemon = find_tracing_daemon();
    uid_t uid = getuid();
    gid_t gid = getgid();
    std::fflush(nullptr);
    pid_t child = fork();
    if (child == 0) {
        // The sandboxed program must not outlive whoever started it.
        prctl(PR_SET_PDEATHSIG, SIGKILL);
        int flags = namespace_flags(options);
        bool mapped = (flags & CLONE_NEWUSER) == 0;
        pid_t inside = clone_into(flags);
        if (inside < 0 && errno == EINVAL) {
            // qemu-user makes no child in new namespaces (it takes a clone
            // without CLONE_VM for a fork of its own): this process enters
            // them, and its next child is the program's (the first process
            // of the new process-id namespace). It runs a thread of its own,
            // so that it enters no new user namespace: an emulated program
            // of an ordinary user is sandboxed only inside a native sandbox
            // (scripts/test-aarch64.sh runs its suite in one).
            if (unshare(flags) != 0)
                fail("unshare");
            if (!mapped)
                map_ids(uid, gid);
            mapped = true;
            inside = fork();
        }
        if (inside < 0)
            fail("clone");
        if (inside > 0)
            pass_on_the_end_of(inside);
        prctl(PR_SET_PDEATHSIG, SIGKILL);
        if (!mapped)
            map_ids(uid, gid);
        if (mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0)
            fail("make / private");
        prepare_mounts(options, daemon);
        if (options.own_processes &&
            mount("proc", "/proc", "proc", MS_NOSUID | MS_NODEV | MS_NOEXEC, nullptr) != 0)
            fail("/proc");
        if (uid != 0)
            keep_capabilities();
        setenv(kSandboxVariable, "1", 1);
        execvp(program, argv);
        exit_after_failed_exec(program);
    }
    if (child < 0)
        return 125;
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

bool inside_sandbox()
{
    const char *flag = std::getenv(kSandboxVariable);
    return flag != nullptr && flag[0] != '\0';
}

int run_in_sandbox(char *const argv[], const SandboxOptions &options)
{
    return spawn(argv[0], argv, options);
}

int rerun_in_sandbox(char *const argv[])
{
    if (inside_sandbox())
        return -1;
    return spawn("/proc/self/exe", argv, {});
}

} // namespace morvin::sim
