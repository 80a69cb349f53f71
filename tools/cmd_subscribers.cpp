// morvin subscribers: the notification pipes, and what became of the
// thread each is named after, told from /proc and the pipe's own times.
// No pipe is opened: opening one for writing would wake its subscriber.
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <vector>

#include "cli.h"
#include "morvin_base/directory_listing.h"
#include "notification_protocol.h"
#include "proc_thread.h"

namespace {

using morvin::kNotificationDirectory;

// Start times are known to a clock tick and file times to the kernel's
// coarse clock; a thread that started this much after its pipe was made
// cannot be the one that made it.
constexpr int64_t kClockSlackNs = 50'000'000;

constexpr const char *kSubscribersHelp =
    "usage: morvin subscribers [--json]\n"
    "\n"
    "Lists the notification pipes in " MORVIN_NOTIFICATION_DIRECTORY ": the thread\n"
    "id the pipe is named after, the process that has that thread now (pid\n"
    "and name), the thread's name, the state, and the pipe. States:\n"
    "  waiting   the thread is blocked opening its own pipe: a broadcast\n"
    "            reaches it\n"
    "  notified  the thread lives but no longer waits on the pipe (it has had\n"
    "            its notification, or its subscription failed)\n"
    "  gone      no thread of that id lives\n"
    "  reused    a thread of that id lives, but it started after the pipe was\n"
    "            made or belongs to another user than the pipe: the pipe's\n"
    "            own thread is gone, and that thread cannot subscribe\n"
    "Told from /proc and the pipe's times and owner; no pipe is opened, since\n"
    "opening one would wake its subscriber.\n"
    "\n"
    "  --json  a JSON array of pipes, for scripts (null for what is unknown)\n"
    "\n"
    "Exits with 0, 5 when the directory cannot be read, 2 for a bad argument.\n";

struct Subscriber {
    std::string pipe;
    std::optional<long> tid; // none: the name is not "<tid>.fifo"
    std::optional<proc::Thread> thread;
    const char *state = "gone";
};

// The thread id of a name "<tid>.fifo".
std::optional<long> tid_of(const char *name)
{
    if (name[0] < '1' || name[0] > '9')
        return std::nullopt;
    char *end = nullptr;
    errno = 0;
    long tid = std::strtol(name, &end, 10);
    if (errno != 0 || std::strcmp(end, morvin::kNotificationPipeSuffix) != 0)
        return std::nullopt;
    return tid;
}

// What the pipe itself tells: who made it, when, and whether a record has
// been written into it since (a write moves its modification time).
struct PipeFacts {
    uid_t owner = 0;
    int64_t made_ns = 0; // CLOCK_BOOTTIME
    bool written = false;
};

int64_t nanoseconds(const statx_timestamp &t)
{
    return static_cast<int64_t>(t.tv_sec) * 1000000000 + t.tv_nsec;
}

std::optional<PipeFacts> pipe_facts(int dir, const char *name)
{
    struct statx st {};
    if (statx(dir, name, AT_SYMLINK_NOFOLLOW, STATX_BASIC_STATS | STATX_BTIME, &st) != 0 ||
        !S_ISFIFO(st.stx_mode))
        return std::nullopt;
    PipeFacts facts;
    facts.owner = st.stx_uid;
    // Without a birth time, the modification time is the best there is: it
    // is the birth time until a record is written.
    bool born = (st.stx_mask & STATX_BTIME) != 0;
    int64_t made = nanoseconds(born ? st.stx_btime : st.stx_mtime);
    facts.made_ns = proc::boot_time_of(made);
    facts.written = born && nanoseconds(st.stx_mtime) > made;
    return facts;
}

const char *state_of(const Subscriber &s, const PipeFacts &facts)
{
    if (!s.thread)
        return "gone";
    if (s.thread->fs_uid != facts.owner || s.thread->start_ns > facts.made_ns + kClockSlackNs)
        return "reused";
    // Blocked in opening a fifo, before any record came: its own pipe (after
    // a record, it would be the acknowledgement pipe).
    if (!facts.written && proc::opening_fifo(*s.tid))
        return "waiting";
    return "notified";
}

std::vector<Subscriber> list(morvin::base::DirectoryListing &dir)
{
    std::vector<Subscriber> found;
    while (const dirent *entry = dir.next()) {
        if (!morvin::is_subscriber_pipe(*entry))
            continue;
        auto facts = pipe_facts(dir.fd(), entry->d_name);
        if (!facts)
            continue;
        Subscriber s;
        s.pipe = std::string(kNotificationDirectory) + "/" + entry->d_name;
        s.tid = tid_of(entry->d_name);
        if (s.tid)
            s.thread = proc::thread(*s.tid);
        s.state = state_of(s, *facts);
        found.push_back(std::move(s));
    }
    std::sort(found.begin(), found.end(), [](const Subscriber &a, const Subscriber &b) {
        if (a.tid != b.tid)
            return a.tid < b.tid;
        return a.pipe < b.pipe;
    });
    return found;
}

void print_rows(const std::vector<Subscriber> &found)
{
    if (found.empty()) {
        std::printf("no subscribers\n");
        return;
    }
    std::vector<std::vector<std::string>> rows;
    for (const Subscriber &s : found) {
        std::string tid = s.tid ? std::to_string(*s.tid) : "-";
        if (s.thread)
            rows.push_back({tid, std::to_string(s.thread->pid), cli::printable(s.thread->process),
                            cli::printable(s.thread->name), s.state, cli::printable(s.pipe)});
        else
            rows.push_back({tid, "-", "-", "-", s.state, cli::printable(s.pipe)});
    }
    cli::print_table({"TID", "PID", "PROCESS", "THREAD", "STATE", "PIPE"}, rows);
}

void print_json(const std::vector<Subscriber> &found)
{
    nlohmann::json list = nlohmann::json::array();
    for (const Subscriber &s : found) {
        nlohmann::json entry = {{"tid", nullptr},    {"pid", nullptr},   {"process", nullptr},
                                {"thread", nullptr}, {"state", s.state}, {"pipe", s.pipe}};
        if (s.tid)
            entry["tid"] = *s.tid;
        if (s.thread) {
            entry["pid"] = s.thread->pid;
            entry["process"] = s.thread->process;
            entry["thread"] = s.thread->name;
        }
        list.push_back(std::move(entry));
    }
    std::printf("%s\n", list.dump(2, ' ', false, nlohmann::json::error_handler_t::replace).c_str());
}

} // namespace

int cmd_subscribers(int argc, char **argv)
{
    const char *program = "morvin subscribers";
    bool json = false;
    cli::Options options(program, kSubscribersHelp);
    options.flag("json", json);
    if (auto code = options.parse(argc, argv))
        return *code;

    morvin::base::DirectoryListing dir;
    if (!dir.open(kNotificationDirectory) && errno != ENOENT) {
        const char *why = std::strerror(errno);
        cli::say(program, std::string("cannot list ") + kNotificationDirectory + " (" + why + ")");
        return cli::kSystemError;
    }
    std::vector<Subscriber> found;
    if (dir)
        found = list(dir);
    if (json)
        print_json(found);
    else if (!dir)
        std::printf("no subscribers (%s does not exist)\n", kNotificationDirectory);
    else
        print_rows(found);
    return cli::kSuccess;
}
