// The subscribing side of a restart notification, against broadcasters that
// the test plays by hand: argument and set-up failures, what it creates,
// records that do not come whole, and a broadcaster that goes away before
// the acknowledgement.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <climits>

#include "named_case.h"
#include "notify_support.h"

using namespace notify_test;
using Lines = std::vector<std::string>;

namespace {

class NotifySubscriber : public NotifyTest {};

// Stands in wherever the call has to fail before a record is delivered; ADD_FAILURE marks the
// running test as failed without ending it.
void never_called(int32_t, const char *, void *)
{
    ADD_FAILURE() << "the callback ran";
}

// The name comes first, from the base. `trace` is the message without its "ERROR: " prefix, which
// the test adds, but with its closing newline.
struct ArgumentCase : NamedCase {
    const int32_t *causes;
    int32_t count;
    reboot_notification_callback callback;
    const char *trace;
};

class NotifySubscriberArguments : public NotifySubscriber,
                                  public testing::WithParamInterface<ArgumentCase> {};

// Ends in a newline, as TraceCapture reports its lines; a test that compares against a child's
// output has to take it off first.
std::string blocking_trace(pid_t tid)
{
    return "INFO: Blocking " + std::to_string(tid) + " waiting for restart notification\n";
}

} // namespace

TEST_P(NotifySubscriberArguments, missing_argument_fails_before_anything_is_created)
{
    TraceCapture trace;
    const ArgumentCase &c = GetParam();
    EXPECT_EQ(reboot_notification(c.causes, c.count, c.callback, nullptr),
              REBOOT_RESULT_INVALID_ARGUMENT);
    EXPECT_EQ(trace.lines(), Lines{std::string("ERROR: ") + c.trace});
    // No directory on disk shows that the arguments are checked ahead of the set-up.
    EXPECT_FALSE(exists(kRestartDirectory));
}

// With causes and callback both missing, the expected trace names the causes: that check comes
// first. The counts 0, -1 and INT32_MIN cover the edge and the far end of the refused range.
INSTANTIATE_TEST_SUITE_P(
    Missing, NotifySubscriberArguments,
    testing::Values(
        ArgumentCase{"null_causes", nullptr, 1, never_called, "Need at least one reboot cause\n"},
        ArgumentCase{"zero_count", kCauses, 0, never_called, "Need at least one reboot cause\n"},
        ArgumentCase{"negative_count", kCauses, -1, never_called,
                     "Need at least one reboot cause\n"},
        ArgumentCase{"most_negative_count", kCauses, INT32_MIN, never_called,
                     "Need at least one reboot cause\n"},
        ArgumentCase{"causes_and_callback", nullptr, 0, nullptr,
                     "Need at least one reboot cause\n"},
        ArgumentCase{"callback", kCauses, 1, nullptr, "No callback supplied for notification\n"}),
    testing::PrintToStringParamName());

TEST_F(NotifySubscriber, existing_pipe_for_the_thread_id_is_refused_and_left_as_it_was)
{
    // With the directories in place, the pipe is what is left to fail on. The call below runs on
    // this thread, so gettid() gives the name it will want.
    make_directories();
    const std::string path = notification_pipe(gettid());
    ASSERT_EQ(mkfifo(path.c_str(), 0600), 0);
    struct stat before;
    ASSERT_EQ(stat(path.c_str(), &before), 0);

    TraceCapture trace;
    EXPECT_EQ(reboot_notification(kCauses, 1, never_called, nullptr), REBOOT_RESULT_SYSTEM_ERROR);
    EXPECT_EQ(trace.lines(),
              Lines{"ERROR: Failed to create notification fifo " + path + " (File exists)\n"})
        << "existing directories are used without a trace";
    // The same inode means the pipe was not removed and made anew; the same mode means its
    // permissions were not touched.
    struct stat after;
    ASSERT_EQ(stat(path.c_str(), &after), 0);
    EXPECT_EQ(after.st_ino, before.st_ino);
    EXPECT_EQ(after.st_mode, before.st_mode);
}

// The parameter is the number of bytes the broadcaster writes before it closes, each below the 208
// of a whole record. The mask is pinned to 022 so that the expected modes do not hang on the
// caller's environment.
class NotifyShortRecord : public NotifySubscriber, public testing::WithParamInterface<size_t> {
  protected:
    void SetUp() override
    {
        NotifySubscriber::SetUp();
        old_mask_ = umask(022);
    }
    void TearDown() override
    {
        // The mask belongs to the whole process, so it is put back for the tests that follow.
        umask(old_mask_);
        NotifySubscriber::TearDown();
    }

  private:
    mode_t old_mask_ = 0;
};

TEST_P(NotifyShortRecord, broadcaster_closing_without_a_whole_record_fails_the_read)
{
    TraceCapture trace;
    SubscriberThread subscriber;
    // Once the subscriber waits in its open, the directories and the pipe exist, and the
    // non-blocking open for writing below finds a reader instead of failing with ENXIO.
    ASSERT_TRUE(subscriber.wait_until_waiting());

    // Shared directories, sticky as /tmp is; the file-creation mask applies.
    for (const char *dir : {kRestartDirectory, kNotificationDirectory}) {
        // Under the mask 022, 01777 becomes 01755, and for the pipe further down 0666 becomes
        // 0644.
        struct stat st;
        ASSERT_EQ(stat(dir, &st), 0);
        EXPECT_TRUE(S_ISDIR(st.st_mode));
        EXPECT_EQ(st.st_mode & 07777, 01755u) << dir;
    }
    struct stat st;
    ASSERT_EQ(lstat(subscriber.pipe().c_str(), &st), 0);
    EXPECT_TRUE(S_ISFIFO(st.st_mode));
    EXPECT_EQ(st.st_mode & 07777, 0644u);

    {
        // The end of this block closes the only writer, which gives the subscriber its end of
        // file. With 0 bytes, the open and close alone release it.
        Fd broadcaster(open(subscriber.pipe().c_str(), O_WRONLY | O_NONBLOCK));
        ASSERT_TRUE(broadcaster);
        std::string part(GetParam(), 'r');
        ASSERT_EQ(write(broadcaster.get(), part.data(), part.size()),
                  static_cast<ssize_t>(part.size()));
    }
    EXPECT_EQ(subscriber.wait_for_result(), REBOOT_RESULT_SYSTEM_ERROR);
    EXPECT_EQ(subscriber.calls(), 0);
    // "(Success)" is the text for errno 0: a short read is not an error to the system, so no cause
    // is set.
    EXPECT_EQ(trace.lines(), (Lines{blocking_trace(subscriber.tid()),
                                    "ERROR: Failed to read from notification fifo " +
                                        subscriber.pipe() + " (Success)\n"}));
    EXPECT_TRUE(is_fifo(subscriber.pipe())) << "the pipe stays behind";
}

// Nothing at all, a part, and one byte short of the 208-byte record.
INSTANTIATE_TEST_SUITE_P(Sizes, NotifyShortRecord, testing::Values(0u, 100u, 207u),
                         [](const testing::TestParamInfo<size_t> &p) {
                             return std::to_string(p.param) + "_bytes";
                         });

TEST_F(NotifySubscriber, broadcaster_gone_before_the_acknowledgement_fails_and_the_process_lives)
{
    // A process of its own, because a SIGPIPE left at its default action would end the whole test
    // program.
    ChildSubscriber child;
    ASSERT_GT(child.pid(), 0);
    ASSERT_TRUE(child.wait_until_waiting());

    // A broadcaster that holds the acknowledgement pipe's read end with the
    // pipe full, so that the subscriber's write waits until it goes.
    ASSERT_EQ(mkfifo(kAcknowledgementPipe, 0666), 0);
    // The reader has to come first: a non-blocking open for writing fails with ENXIO while nobody
    // reads.
    Fd read_end(open(kAcknowledgementPipe, O_RDONLY | O_NONBLOCK));
    ASSERT_TRUE(read_end);
    {
        Fd filler(open(kAcknowledgementPipe, O_WRONLY | O_NONBLOCK));
        ASSERT_TRUE(filler);
        // Whole blocks fill the pipe quickly; the second loop then writes in steps of an
        // acknowledgement's size, so that not even those 4 bytes find room. EAGAIN between them
        // tells a full pipe from another failure.
        char block[4096] = {};
        while (write(filler.get(), block, sizeof block) > 0) {
        }
        ASSERT_EQ(errno, EAGAIN);
        int32_t ack = 0;
        while (write(filler.get(), &ack, sizeof ack) > 0) {
        }
    }
    {
        Fd pipe(open(child.pipe().c_str(), O_WRONLY | O_NONBLOCK));
        ASSERT_TRUE(pipe);
        reboot_notify_record record{};
        record.cause = 3;
        std::strcpy(record.text, "going");
        ASSERT_EQ(write(pipe.get(), &record, sizeof record), 208);
    }
    EXPECT_EQ(child.next_line(), "callback 3 going");
    // The read end may go only once the child is blocked in its write. Closed earlier, it would
    // leave the child waiting in its open for a reader, and the broken pipe would not come about.
    ASSERT_TRUE(child.wait_until_in("pipe_write"));
    read_end.reset();

    std::string blocking = blocking_trace(child.pid());
    blocking.pop_back();
    Lines report = child.lines_until_end();
    EXPECT_EQ(report,
              (Lines{"result -4", "trace " + blocking,
                     "trace ERROR: Failed to write to /run/restart/complete.fifo (Broken pipe)",
                     "sigpipe default unblocked none"}));
    std::optional<int> status = child.wait_for_exit();
    ASSERT_TRUE(status);
    EXPECT_TRUE(WIFEXITED(*status)) << "ended by signal " << WTERMSIG(*status);
}

TEST_F(NotifySubscriber, signals_interrupt_none_of_its_waits)
{
    struct sigaction action {};
    action.sa_handler = [](int) {}; // no SA_RESTART: every blocked call sees EINTR
    sigemptyset(&action.sa_mask);
    // The handler has to be in place before the signaller starts, since the default action of
    // SIGUSR1 ends the process.
    struct sigaction old_action;
    sigaction(SIGUSR1, &action, &old_action);

    // The acknowledgement pipe, made before the notification as a
    // broadcaster does, is full: its data outlives the reader that put it
    // there for as long as a writer holds the pipe open.
    make_directories();
    ASSERT_EQ(mkfifo(kAcknowledgementPipe, 0666), 0);
    Fd filler;
    size_t filled = 0;
    {
        // This reader lets the writer open and goes at the end of the block, so the subscriber's
        // own open later has to wait for a new one. Single bytes fill the pipe to the last and
        // give the exact count to drain.
        Fd first_reader(open(kAcknowledgementPipe, O_RDONLY | O_NONBLOCK));
        filler = Fd(open(kAcknowledgementPipe, O_WRONLY | O_NONBLOCK));
        ASSERT_TRUE(first_reader && filler);
        char byte = 'f';
        while (write(filler.get(), &byte, 1) == 1)
            ++filled;
    }

    TraceCapture trace;
    SubscriberThread subscriber;
    std::atomic<bool> done{false};
    // tgkill aims at the subscriber's thread; a signal to the process could land on another one.
    // At one every 2 ms, a wait held for 100 ms meets up to about 50.
    std::thread signaller([&done, tid = subscriber.tid()] {
        while (!done) {
            tgkill(getpid(), tid, SIGUSR1);
            std::this_thread::sleep_for(2ms);
        }
    });
    // Has to run before the test returns, because destroying a joinable thread terminates the
    // program. The old action comes back after the join, when no more signals are sent.
    auto stop_signals = [&] {
        done = true;
        if (signaller.joinable())
            signaller.join();
        sigaction(SIGUSR1, &old_action, nullptr);
    };
    // Each wait of the subscriber lasts a while under a hail of signals
    // before its peer lets it go on.
    auto held_in = [&](const char *wait) {
        bool there = wait_for_wchan(getpid(), subscriber.tid(), wait);
        std::this_thread::sleep_for(100ms);
        return there;
    };

    // Results are gathered in a flag rather than asserted, since an early return would leave the
    // signaller running. After a first miss, the later waits are skipped.
    bool waits_seen = held_in("wait_for_partner");
    // A signal takes the subscriber out of its open for a moment, and the
    // open of a writer that finds no reader fails with ENXIO: try again
    // until the subscriber is back in its open.
    Fd pipe;
    Clock::time_point deadline = Clock::now() + 10s;
    while (!(pipe = Fd(open(subscriber.pipe().c_str(), O_WRONLY | O_NONBLOCK))) && errno == ENXIO &&
           Clock::now() < deadline)
        std::this_thread::sleep_for(1ms);
    if (!pipe) {
        // Saved first, as stopping the signals may change errno.
        int err = errno;
        stop_signals();
        FAIL() << "open " << subscriber.pipe() << ": " << std::strerror(err);
    }
    waits_seen = waits_seen && held_in("pipe_read");
    reboot_notify_record record{};
    record.cause = 1;
    [[maybe_unused]] ssize_t sent = write(pipe.get(), &record, sizeof record);
    pipe.reset();
    waits_seen = waits_seen && held_in("wait_for_partner");
    // A reader ends the wait in open, but the pipe is still full, so the subscriber moves on to
    // block in its write.
    Fd read_end(open(kAcknowledgementPipe, O_RDONLY | O_NONBLOCK));
    waits_seen = waits_seen && held_in("pipe_write");
    char chunk[4096];
    // Takes out the filler and no more: with 5000 bytes left it reads 4096, then 904. The bound
    // keeps the acknowledgement that follows in the pipe for the check below.
    for (ssize_t n;
         filled > 0 && (n = read(read_end.get(), chunk, std::min(sizeof chunk, filled))) > 0;)
        filled -= static_cast<size_t>(n);
    // The signals go on until the subscriber has parked, so the acknowledgement is written under
    // them too.
    bool parked = subscriber.wait_until_parked();
    stop_signals();

    EXPECT_TRUE(waits_seen) << "the subscriber went through its four waits";
    EXPECT_TRUE(parked);
    int32_t ack = 0;
    EXPECT_EQ(read(read_end.get(), &ack, sizeof ack), 4);
    EXPECT_EQ(ack, subscriber.tid());
    EXPECT_EQ(subscriber.calls(), 1);
    EXPECT_EQ(trace.lines(), (Lines{blocking_trace(subscriber.tid()),
                                    "INFO: Acknowledged restart notification for " +
                                        std::to_string(subscriber.tid()) + "\n"}));
}
