// morvin wait, morvin notify, morvin subscribers: the restart notification,
// from both sides, and who is subscribed.
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "cli.h"
#include "morvin.h"

namespace {

constexpr const char *kNotificationDirectory = "/run/restart/notifications";
constexpr size_t kMaxNotifyText = 203;

constexpr const char *kWaitHelp =
    "usage: morvin wait [--cause N]...\n"
    "\n"
    "Subscribes this thread to the restart notification: creates its pipe\n"
    "in /run/restart/notifications, waits for a broadcast, prints\n"
    "  restart notification: cause C, \"TEXT\"\n"
    "acknowledges, and then sleeps until the restart ends it: it never\n"
    "exits after a notification.\n"
    "\n"
    "  --cause N  a restart cause to subscribe to (repeatable, default 0);\n"
    "             every notification is printed, whatever its cause\n"
    "\n"
    "Exits only on failure, with the library's result: 252 (-4) when a\n"
    "directory or pipe operation failed.\n";

constexpr const char *kNotifyHelp =
    "usage: morvin notify [--cause N] [--timeout SECONDS] TEXT\n"
    "\n"
    "Warns every subscribed thread (see morvin wait) with the cause and\n"
    "TEXT (at most 203 characters), and waits until all that were reached\n"
    "have acknowledged or the time-out has passed. Restarts nothing.\n"
    "\n"
    "  --cause N          the cause in the notification (default 0)\n"
    "  --timeout SECONDS  the wait for acknowledgements (default 5)\n"
    "\n"
    "Exits with 0: the outcome is only traced.\n";

constexpr const char *kSubscribersHelp =
    "usage: morvin subscribers\n"
    "\n"
    "Lists the notification pipes in /run/restart/notifications: the\n"
    "subscribing thread's id, the process that owns it (pid and name), the\n"
    "thread's name, and whether that thread still lives (from /proc; a\n"
    "thread id can have been taken again by a newer thread). Opens no pipe,\n"
    "since opening one would wake its subscriber.\n"
    "\n"
    "Exits with 0, or 1 when the directory cannot be read.\n";

void print_notification(int32_t cause, const char *text, void *)
{
    std::printf("restart notification: cause %d, \"%s\"\n", cause, text);
    // The library acknowledges right after this and never returns.
    std::fflush(stdout);
}

struct DirCloser {
    void operator()(DIR *dir) const { closedir(dir); }
};

// The first line of a small file of /proc, without its line feed; empty
// when it cannot be read.
std::string first_line(const std::string &path)
{
    std::ifstream in(path);
    std::string line;
    std::getline(in, line);
    return line;
}

// The thread group (process) of a thread id, or -1 when no such thread lives.
long thread_group(long tid)
{
    std::ifstream in("/proc/" + std::to_string(tid) + "/status");
    for (std::string line; std::getline(in, line);) {
        if (line.rfind("Tgid:", 0) == 0)
            return std::strtol(line.c_str() + 5, nullptr, 10);
    }
    return -1;
}

struct Subscriber {
    long tid = -1; // -1: the name is not "<tid>.fifo"
    std::string pipe;
    long pid = -1; // the owning process, -1 when the thread is gone
    std::string process;
    std::string thread;
};

// The thread id of a name "<tid>.fifo", or -1.
long tid_of(const char *name)
{
    char *end = nullptr;
    errno = 0;
    long tid = std::strtol(name, &end, 10);
    if (end == name || errno != 0 || tid <= 0 || std::strcmp(end, ".fifo") != 0)
        return -1;
    return tid;
}

} // namespace

int cmd_wait(int argc, char **argv)
{
    enum { kCause = 1000 };
    static const option options[] = {{"cause", required_argument, nullptr, kCause},
                                     {nullptr, 0, nullptr, 0}};
    const char *name = "wait";
    std::vector<int32_t> causes;
    cli::Options parser(name, argc, argv, "", options, kWaitHelp);
    for (int c; (c = parser.next()) != -1;) {
        switch (c) {
        case kCause: {
            int32_t cause = 0;
            if (!parser.int32_value("--cause", cause))
                return cli::kUsageError;
            causes.push_back(cause);
            break;
        }
        }
    }
    if (auto code = parser.finish())
        return *code;
    if (causes.empty())
        causes.push_back(0);
    int32_t result = reboot_notification(causes.data(), static_cast<int32_t>(causes.size()),
                                         print_notification, nullptr);
    return cli::report_failure(name, "the subscription failed", result);
}

int cmd_notify(int argc, char **argv)
{
    enum { kCause = 1000, kTimeout };
    static const option options[] = {{"cause", required_argument, nullptr, kCause},
                                     {"timeout", required_argument, nullptr, kTimeout},
                                     {nullptr, 0, nullptr, 0}};
    const char *name = "notify";
    int32_t cause = 0;
    int32_t timeout = 5;
    cli::Options parser(name, argc, argv, "", options, kNotifyHelp);
    for (int c; (c = parser.next()) != -1;) {
        switch (c) {
        case kCause:
            if (!parser.int32_value("--cause", cause))
                return cli::kUsageError;
            break;
        case kTimeout:
            if (!parser.int32_value("--timeout", timeout))
                return cli::kUsageError;
            break;
        }
    }
    if (auto code = parser.finish_options())
        return *code;
    if (argc - parser.index() != 1)
        return cli::usage_error(name, "wants one TEXT");
    const char *text = argv[parser.index()];
    if (std::strlen(text) > kMaxNotifyText)
        return cli::usage_error(name, "TEXT is longer than 203 characters");
    reboot_notify(cause, text, timeout);
    return 0;
}

int cmd_subscribers(int argc, char **argv)
{
    static const option options[] = {{nullptr, 0, nullptr, 0}};
    const char *name = "subscribers";
    cli::Options parser(name, argc, argv, "", options, kSubscribersHelp);
    // The help option is the only one.
    while (parser.next() != -1) {
    }
    if (auto code = parser.finish())
        return *code;

    std::unique_ptr<DIR, DirCloser> dir(opendir(kNotificationDirectory));
    if (!dir) {
        if (errno == ENOENT) {
            std::printf("no subscribers (%s does not exist)\n", kNotificationDirectory);
            return 0;
        }
        std::fprintf(stderr, "morvin %s: cannot list %s (%s)\n", name, kNotificationDirectory,
                     std::strerror(errno));
        return 1;
    }
    std::vector<Subscriber> found;
    while (dirent *entry = readdir(dir.get())) {
        bool fifo = entry->d_type == DT_FIFO;
        if (entry->d_type == DT_UNKNOWN) {
            struct stat st {};
            fifo = fstatat(dirfd(dir.get()), entry->d_name, &st, AT_SYMLINK_NOFOLLOW) == 0 &&
                   S_ISFIFO(st.st_mode);
        }
        if (!fifo)
            continue;
        Subscriber s;
        s.pipe = std::string(kNotificationDirectory) + "/" + entry->d_name;
        s.tid = tid_of(entry->d_name);
        if (s.tid > 0)
            s.pid = thread_group(s.tid);
        if (s.pid > 0) {
            s.process = first_line("/proc/" + std::to_string(s.pid) + "/comm");
            s.thread = first_line("/proc/" + std::to_string(s.pid) + "/task/" +
                                  std::to_string(s.tid) + "/comm");
        }
        found.push_back(std::move(s));
    }
    if (found.empty()) {
        std::printf("no subscribers\n");
        return 0;
    }
    std::sort(found.begin(), found.end(),
              [](const Subscriber &a, const Subscriber &b) { return a.pipe < b.pipe; });
    std::printf("%-8s %-8s %-16s %-16s %-6s %s\n", "TID", "PID", "PROCESS", "THREAD", "STATE",
                "PIPE");
    for (const Subscriber &s : found) {
        std::string tid = s.tid > 0 ? std::to_string(s.tid) : "-";
        std::string pid = s.pid > 0 ? std::to_string(s.pid) : "-";
        std::string process = s.pid > 0 ? s.process : "-";
        std::string thread = s.pid > 0 ? s.thread : "-";
        const char *state = s.pid > 0 ? "alive" : "gone";
        std::printf("%-8s %-8s %-16s %-16s %-6s %s\n", tid.c_str(), pid.c_str(), process.c_str(),
                    thread.c_str(), state, s.pipe.c_str());
    }
    return 0;
}
