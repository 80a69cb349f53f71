// morvin wait, morvin notify: the restart notification, from both sides.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "cli.h"
#include "morvin_base/unique_fd.h"
#include "morvin.h"
#include "notification_protocol.h"
#include "proc_thread.h"

namespace {

// The directory is pasted in as a string literal when this is compiled, while cmd_wait builds the
// real path from morvin::kNotificationDirectory; the two must agree.
constexpr const char *kWaitHelp =
    "usage: morvin wait [--cause N]... [--ready-fd FD]\n"
    "\n"
    "Subscribes this thread to the restart notification: creates its pipe\n"
    "in " MORVIN_NOTIFICATION_DIRECTORY " and waits for a broadcast. As soon as the\n"
    "subscription stands (the pipe is there and the thread waits on it), it\n"
    "prints on standard error\n"
    "  morvin wait: ready: thread TID waits on " MORVIN_NOTIFICATION_DIRECTORY "/TID.fifo\n"
    "and when the notification comes, on standard output\n"
    "  restart notification: cause C, \"TEXT\"\n"
    "acknowledges, and then sleeps until the restart ends it: it never\n"
    "exits after a notification.\n"
    "\n"
    "  --cause N      a restart cause to subscribe to (repeatable, default 0);\n"
    "                 every notification is printed, whatever its cause\n"
    "  --ready-fd FD  write the ready line to the open descriptor FD instead of\n"
    "                 standard error, then close it (above 2)\n"
    "\n"
    "Exits only on failure: 5 when a directory or pipe operation failed (a\n"
    "pipe of this thread id left from before, say), 2 for a bad argument.\n";

// The limit stands here as text, while cmd_notify compares with the number morvin::kNotifyTextMax.
// A change to one needs the same change to the other.
constexpr const char *kNotifyHelp =
    "usage: morvin notify [--cause N] [--timeout SECONDS] [-q] TEXT\n"
    "\n"
    "Warns every subscribed thread (see morvin wait) with the cause and\n"
    "TEXT (at most " MORVIN_NOTIFY_TEXT_MAX_TEXT
    " characters), and waits until all that were reached\n"
    "have acknowledged or the time-out has passed. Restarts nothing.\n"
    "\n"
    "  --cause N          the cause in the notification (default 0)\n"
    "  --timeout SECONDS  the wait for acknowledgements (default 5)\n"
    "  -q, --quiet        no line when it is done\n"
    "\n"
    "The library tells nobody how many were reached: that is only traced.\n"
    "Exits with 0, or 2 for a bad argument.\n";

// The ready line of morvin wait, printed once: by the watcher when it sees
// the subscription stand, or at the latest when the notification comes.
class ReadyLine {
  public:
    // `fd`: the descriptor to write the line to and close, or -1 for
    // standard error.
    ReadyLine(std::string line, int fd) : line_(std::move(line)), fd_(fd) {}

    void announce()
    {
        // The watcher thread and the notification callback can both get here. exchange() sets the
        // flag and returns its old value in one step, so just the first caller sees false and goes
        // on to write.
        if (announced_.exchange(true))
            return;
        // One write, so that the line never mixes with another's.
        ssize_t written = write(fd_ ? fd_.get() : STDERR_FILENO, line_.data(), line_.size());
        // A failed or short write is neither retried nor reported; the cast only keeps the
        // compiler from warning about the unused value.
        static_cast<void>(written);
        // Closing gives a reader at the other end of a pipe its end of file, provided no other
        // copy of the descriptor is open. Standard error is not held by fd_ and stays open.
        fd_.reset();
    }
    bool announced() const { return announced_; }

  private:
    const std::string line_;
    morvin::base::UniqueFd fd_;
    std::atomic<bool> announced_{false};
};

void print_notification(int32_t cause, const char *text, void *user_data)
{
    // The notification can come between two looks of the watcher. Announcing here still gets the
    // ready line out, and does nothing when the watcher has already claimed it.
    static_cast<ReadyLine *>(user_data)->announce();
    std::printf("restart notification: cause %d, \"%s\"\n", cause, text);
    // The library acknowledges right after this and never returns.
    std::fflush(stdout);
}

bool exists(const std::string &path)
{
    struct stat st {};
    // Every stat() error counts as "not there", a missing permission included.
    return stat(path.c_str(), &st) == 0;
}

// Watches the subscribing thread from beside it, since that thread itself
// blocks in the library until the notification comes.
void watch(ReadyLine &ready, const std::string &pipe, long tid, const std::atomic<bool> &stop)
{
    while (!stop && !ready.announced()) {
        // The file alone proves nothing, since a pipe of the same thread id may be left from
        // before. The thread itself must also be found waiting before the line may promise that
        // the subscription stands.
        if (exists(pipe) && proc::opening_fifo(tid)) {
            ready.announce();
            return;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
}

} // namespace

int cmd_wait(int argc, char **argv)
{
    const char *program = "morvin wait";
    std::vector<int32_t> causes;
    int32_t ready_fd = -1;
    cli::Options options(program, kWaitHelp);
    options
        .value("cause",
               [&](const char *value, std::string &why) {
                   int32_t cause = 0;
                   if (!cli::int32_value("--cause", value, cause, why))
                       return false;
                   causes.push_back(cause);
                   return true;
               })
        .value("ready-fd", [&](const char *value, std::string &why) {
            if (!cli::int32_value("--ready-fd", value, ready_fd, why))
                return false;
            // announce() closes this descriptor, so 0, 1 and 2 are refused even though they are
            // normally open. F_GETFD changes nothing and gives a negative result for a number that
            // is not open, so a mistyped one is caught before subscribing.
            if (ready_fd > STDERR_FILENO && fcntl(ready_fd, F_GETFD) >= 0)
                return true;
            why = std::string("--ready-fd wants an open descriptor above 2, not '") + value + "'";
            return false;
        });
    if (auto code = options.parse(argc, argv))
        return *code;
    // The default goes in after parsing, so that "--cause 3" subscribes to 3 alone and not to 0
    // and 3.
    if (causes.empty())
        causes.push_back(0);

    // The library names the pipe after the calling thread, this one.
    long tid = gettid();
    std::string pipe = std::string(morvin::kNotificationDirectory) + "/" + std::to_string(tid) +
                       morvin::kNotificationPipeSuffix;
    ReadyLine ready(
        "morvin wait: ready: thread " + std::to_string(tid) + " waits on " + pipe + "\n", ready_fd);
    std::atomic<bool> stop{false};
    // Starts before the library call, because that call blocks this thread. std::thread copies
    // `pipe` and `tid`, but `ready` and `stop` go by reference and must outlive the watcher, which
    // the join below ensures.
    std::thread watcher(watch, std::ref(ready), pipe, tid, std::cref(stop));
    int32_t result = reboot_notification(causes.data(), static_cast<int32_t>(causes.size()),
                                         print_notification, &ready);
    // Must come before the join: when the subscription failed and nothing was announced, the
    // watcher would otherwise go on polling and the join would never return.
    stop = true;
    watcher.join();
    return cli::report_failure(program, "the subscription failed", result);
}

int cmd_notify(int argc, char **argv)
{
    const char *program = "morvin notify";
    int32_t cause = 0;
    int32_t timeout = 5;
    bool quiet = false;
    cli::Options options(program, kNotifyHelp);
    options.int32("cause", cause).int32("timeout", timeout).flag("quiet", quiet, 'q');
    std::vector<char *> texts;
    if (auto code = options.parse(argc, argv, cli::Arguments::among_options, texts))
        return *code;
    // A text of two words without quotes arrives as two arguments and is refused here, rather than
    // sent with its second word missing.
    if (texts.size() != 1)
        return cli::usage_error(program, "wants one TEXT");
    const char *text = texts[0];
    // strlen() counts bytes, so a UTF-8 letter outside ASCII uses up two or more of the limit. A
    // text of exactly the limit passes.
    if (std::strlen(text) > morvin::kNotifyTextMax)
        return cli::usage_error(program,
                                "TEXT is longer than " MORVIN_NOTIFY_TEXT_MAX_TEXT " characters");
    // No outcome is taken from the call, so the command ends with success whether or not a
    // subscriber acknowledged.
    reboot_notify(cause, text, timeout);
    // The library counts a negative time-out as none.
    if (!quiet)
        std::printf(
            "notification broadcast: cause %d, \"%s\"; acknowledgements awaited up to %d s\n",
            cause, cli::printable(text).c_str(), timeout < 0 ? 0 : timeout);
    return cli::kSuccess;
}
