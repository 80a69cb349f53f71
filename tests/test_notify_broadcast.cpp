// The broadcast of a coming restart, seen from pipes that the test reads and
// writes itself: which entries count as subscribers, the record they get,
// the acknowledgement pipe and the failures that end a broadcast early.
#include <gtest/gtest.h>

#include <sys/sysmacros.h>

#include <climits>

#include "named_case.h"
#include "notify_support.h"

using namespace notify_test;
using Lines = std::vector<std::string>;

namespace {

class NotifyBroadcast : public NotifyTest {
  protected:
    void SetUp() override
    {
        NotifyTest::SetUp();
        // A broadcast leaves SIGPIPE ignored for the whole process, so the default is put back
        // before each test. Otherwise a check that the signal is untouched would depend on which
        // tests ran earlier.
        signal(SIGPIPE, SIG_DFL);
    }
};

bool sigpipe_ignored()
{
    struct sigaction action;
    // With a null new action the call only reads the current disposition.
    sigaction(SIGPIPE, nullptr, &action);
    return action.sa_handler == SIG_IGN;
}

} // namespace

TEST_F(NotifyBroadcast, without_notification_directory_does_nothing_at_all)
{
    // Neither directory yet, then /run/restart alone.
    for (bool parent : {false, true}) {
        // The second pass adds the parent directory; the directory of the subscribers' pipes is
        // still missing, and the broadcast has to stop just as early.
        if (parent) {
            ASSERT_EQ(mkdir(kRestartDirectory, 0777), 0);
        }
        TraceCapture trace;
        reboot_notify(1, "restart", 5);
        EXPECT_TRUE(trace.lines().empty()) << parent;
        EXPECT_FALSE(exists(kAcknowledgementPipe));
        EXPECT_FALSE(sigpipe_ignored()) << "SIGPIPE must stay untouched";
    }
}

TEST_F(NotifyBroadcast, entries_other_than_named_pipes_are_skipped_without_trace)
{
    make_directories();
    const std::string dir = kNotificationDirectory;
    // A regular file, a directory and a link, all with names a subscriber's pipe could have, so
    // that the kind of entry has to decide and not the name.
    std::ofstream(dir + "/1.fifo") << "";
    ASSERT_EQ(mkdir((dir + "/2.fifo").c_str(), 0777), 0);
    // A link to a pipe that has a reader: following it would deliver a record.
    ReaderPipe decoy("/run/decoy.fifo");
    ASSERT_TRUE(decoy.ok());
    ASSERT_EQ(symlink("/run/decoy.fifo", (dir + "/3.fifo").c_str()), 0);

    TraceCapture trace;
    Clock::time_point start = Clock::now();
    reboot_notify(1, "restart", 5);
    // Half of the 5 s budget: a broadcast that waited for anybody would run past it.
    EXPECT_LT(seconds_since(start), 2.5) << "nobody was notified, so nobody is waited for";
    EXPECT_TRUE(trace.lines().empty());
    EXPECT_TRUE(decoy.take().empty());
    // A record written to the regular file would have made it grow.
    EXPECT_EQ(std::filesystem::file_size(dir + "/1.fifo"), 0u);
    EXPECT_TRUE(is_fifo(kAcknowledgementPipe)) << "the acknowledgement pipe is made first";
    // Ignored although nobody was notified: an existing notification directory is enough for that.
    EXPECT_TRUE(sigpipe_ignored());
}

// The text handed to the broadcast and the part of it that the record should carry.
struct TextCase : NamedCase {
    std::optional<std::string> text; // none: a null pointer
    std::string carried;
};

class NotifyRecordText : public NotifyBroadcast, public testing::WithParamInterface<TextCase> {};

TEST_P(NotifyRecordText, one_whole_record_with_cause_and_terminated_text)
{
    make_directories();
    ReaderPipe reader(notification_pipe(4242));
    ASSERT_TRUE(reader.ok());
    TraceCapture trace;
    const std::optional<std::string> &text = GetParam().text;
    // A budget of 0 ends the wait at once, as nobody acknowledges here; that is why the time-out
    // trace is expected below. The negative cause shows that the sign survives.
    reboot_notify(-17, text ? text->c_str() : nullptr, 0);

    std::string bytes = reader.take();
    ASSERT_EQ(bytes.size(), sizeof(reboot_notify_record)) << "exactly one record";
    reboot_notify_record record = as_record(bytes);
    EXPECT_EQ(record.cause, -17);
    EXPECT_EQ(std::string(record.text), GetParam().carried);
    // Compares everything behind the carried text up to the end of the field. After 203 characters
    // that is the terminator alone, after an empty text it is the whole field.
    EXPECT_EQ(std::string(record.text + GetParam().carried.size(),
                          sizeof record.text - GetParam().carried.size()),
              std::string(sizeof record.text - GetParam().carried.size(), '\0'))
        << "the terminator and zeros after it, never bytes of our memory";
    EXPECT_EQ(trace.lines(), Lines{timeout_trace(0)});
}

// A null pointer has to give the same record as an empty text. 203 characters are the most that
// fit, and a longer text loses its tail without the broadcast failing.
INSTANTIATE_TEST_SUITE_P(
    Texts, NotifyRecordText,
    testing::Values(TextCase{"empty", "", ""}, TextCase{"null", std::nullopt, ""},
                    TextCase{"short", "Ordered restart; upgrade", "Ordered restart; upgrade"},
                    TextCase{"exactly_203", std::string(203, 'a'), std::string(203, 'a')},
                    TextCase{"longer_cut_to_203", std::string(203, 'b') + "overflow",
                             std::string(203, 'b')}),
    testing::PrintToStringParamName());

// Budgets that leave no time to wait: zero and two negative ones, the lowest possible value among
// them.
struct BudgetCase : NamedCase {
    int32_t timeout;
};

class NotifyNoBudget : public NotifyBroadcast, public testing::WithParamInterface<BudgetCase> {};

TEST_P(NotifyNoBudget, ends_the_wait_at_once_with_the_argument_in_the_trace)
{
    make_directories();
    ReaderPipe reader(notification_pipe(7));
    ASSERT_TRUE(reader.ok());
    TraceCapture trace;
    Clock::time_point start = Clock::now();
    reboot_notify(0, "x", GetParam().timeout);
    EXPECT_LT(seconds_since(start), 0.5);
    // The trace shows the argument as it was given, so -1 appears as -1 and not as 0.
    EXPECT_EQ(trace.lines(), Lines{timeout_trace(GetParam().timeout)});
    // The missing budget ends the wait but not the notifying: the record has still gone out.
    EXPECT_EQ(reader.take().size(), sizeof(reboot_notify_record));
}

INSTANTIATE_TEST_SUITE_P(Timeouts, NotifyNoBudget,
                         testing::Values(BudgetCase{"zero", 0}, BudgetCase{"minus_one", -1},
                                         BudgetCase{"most_negative", INT32_MIN}),
                         testing::PrintToStringParamName());

namespace {

// Plays subscribers that acknowledge by hand: once `readers` have their
// records (the broadcast holds the acknowledgement pipe by then), writes
// `acks` into the pipe, again and again until stopped when `repeat`.
class HandAcknowledgements {
  public:
    HandAcknowledgements(const std::vector<ReaderPipe *> &readers, std::vector<int32_t> acks,
                         bool repeat)
        : thread_([this, readers, acks = std::move(acks), repeat] {
              for (ReaderPipe *reader : readers) {
                  // Without a record there is no broadcast to answer, so the thread gives up and
                  // leaves the failure to the test's expectations.
                  if (!reader->wait_readable())
                      return;
              }
              Fd writer(open(kAcknowledgementPipe, O_WRONLY | O_NONBLOCK | O_CLOEXEC));
              do {
                  // The result is dropped on purpose. When the pipe is full the non-blocking write
                  // fails and the loop tries again; once the broadcast has closed its end the
                  // write fails too, and SIGPIPE is ignored by then.
                  [[maybe_unused]] ssize_t n =
                      write(writer.get(), acks.data(), acks.size() * sizeof acks[0]);
              } while (repeat && !stop_);
          })
    {
    }
    ~HandAcknowledgements()
    {
        // Has to come before the join, since a repeating thread looks at nothing else to end.
        stop_ = true;
        thread_.join();
    }
    HandAcknowledgements(const HandAcknowledgements &) = delete;
    HandAcknowledgements &operator=(const HandAcknowledgements &) = delete;

  private:
    // Declared before the thread, because members are initialised in this order and the thread
    // reads the flag as soon as it runs.
    std::atomic<bool> stop_{false};
    std::thread thread_;
};

} // namespace

TEST_F(NotifyBroadcast, a_repeated_acknowledgement_counts_once)
{
    make_directories();
    ReaderPipe first(notification_pipe(1));
    ReaderPipe second(notification_pipe(2));
    ASSERT_TRUE(first.ok() && second.ok());
    TraceCapture trace;
    {
        // The block joins the writing thread before the traces are compared. Two acknowledgements
        // are needed: if the second 111 counted, the wait would end there and 222 would not be
        // traced.
        HandAcknowledgements acks({&first, &second}, {111, 111, 222}, false);
        reboot_notify(0, "x", 5);
    }
    EXPECT_EQ(trace.lines(), (Lines{ack_trace(111), ack_trace(111), ack_trace(222)}))
        << "every acknowledgement read is traced, the second 111 is not counted";
}

TEST_F(NotifyBroadcast, repeated_acknowledgements_never_keep_the_wait_past_its_deadline)
{
    make_directories();
    ReaderPipe first(notification_pipe(1));
    ReaderPipe second(notification_pipe(2));
    ASSERT_TRUE(first.ok() && second.ok());
    // Untraced: the broadcast reads as fast as the pipe fills.
    std::vector<int32_t> block(1024, 111);
    // Each write offers 1024 * 4 = 4096 bytes of the same acknowledgement, so one subscriber of
    // two is all that can ever be counted.
    HandAcknowledgements flood({&first, &second}, block, true);
    Clock::time_point start = Clock::now();
    reboot_notify(0, "x", 1);
    double elapsed = seconds_since(start);
    EXPECT_GE(elapsed, 0.95) << "one of two subscribers acknowledged";
    EXPECT_LT(elapsed, 1.5) << "the deadline holds while the pipe never runs dry";
}

TEST_F(NotifyBroadcast, stale_pipes_are_reported_and_not_waited_for_until_a_reader_comes)
{
    make_directories();
    // Pipes whose threads died, or that nobody reads yet; any name counts.
    for (const char *name : {"100.fifo", "200.fifo", "late"})
        ASSERT_EQ(mkfifo((std::string(kNotificationDirectory) + "/" + name).c_str(), 0666), 0);
    const std::string late = std::string(kNotificationDirectory) + "/late";

    TraceCapture trace;
    Clock::time_point start = Clock::now();
    reboot_notify(0, "first", 5);
    EXPECT_LT(seconds_since(start), 2.5);
    // Sorted on both sides, since a directory lists its entries in no fixed order.
    EXPECT_EQ(sorted(trace.lines()), sorted({stale_trace(late), stale_trace(notification_pipe(100)),
                                             stale_trace(notification_pipe(200))}));

    // The late subscriber begins to read: the next broadcast reaches it.
    Fd reader(open(late.c_str(), O_RDONLY | O_NONBLOCK));
    ASSERT_TRUE(reader);
    trace.clear();
    reboot_notify(0, "second", 0);
    reboot_notify_record record;
    // Exactly one record of 208 bytes: nothing of the first broadcast is waiting in the pipe.
    ASSERT_EQ(read(reader.get(), &record, sizeof record), 208);
    EXPECT_STREQ(record.text, "second");
    // The pipe that now has a reader is no longer reported. Its subscriber does not acknowledge,
    // so the budget of 0 adds a time-out.
    EXPECT_EQ(sorted(trace.lines()),
              sorted({stale_trace(notification_pipe(100)), stale_trace(notification_pipe(200)),
                      timeout_trace(0)}));
}

TEST_F(NotifyBroadcast, acknowledgement_pipe_that_cannot_be_made_stops_before_anyone_is_notified)
{
    // The directories on a file system that has turned read-only.
    ASSERT_EQ(mkdir(kRestartDirectory, 0777), 0);
    if (mount("tmpfs", kRestartDirectory, "tmpfs", 0, "mode=0777") != 0)
        GTEST_SKIP() << "no tmpfs mount in this sandbox: " << std::strerror(errno);
    // Made after the mount, so that they lie on the new file system and turn read-only along with
    // it.
    make_directories();
    ReaderPipe reader(notification_pipe(5));
    ASSERT_TRUE(reader.ok());
    // Comes last, as the directories and the reader's pipe could not be made afterwards.
    ASSERT_EQ(mount(nullptr, kRestartDirectory, nullptr, MS_REMOUNT | MS_RDONLY, nullptr), 0);

    TraceCapture trace;
    reboot_notify(0, "x", 5);
    EXPECT_EQ(trace.lines(), Lines{"ERROR: Failed to create fifo /run/restart/complete.fifo "
                                   "(Read-only file system)\n"});
    // A pipe can still be written to on a read-only file system, so it is empty because the
    // broadcast stopped first.
    EXPECT_TRUE(reader.take().empty());
}
