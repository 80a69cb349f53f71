// Broadcast and subscribers together: subscriber threads of this process
// and subscriber processes, notified and acknowledging through the real
// pipes, with the acknowledgement wait's budget, signals, many descriptors
// and a pipe that somebody replaced by something else.
#include <gtest/gtest.h>

#include <pthread.h>
#include <sys/resource.h>
#include <sys/sysmacros.h>

#include "named_case.h"
#include "notify_support.h"

using namespace notify_test;
using Lines = std::vector<std::string>;

namespace {

// Adds nothing to its base but a suite name of its own, and serves as the base of the
// parameterised suites below.
class NotifyRoundTrip : public NotifyTest {};

// The broadcaster's own traces of the acknowledgement wait.
Lines wait_traces(const TraceCapture &trace)
{
    Lines out;
    for (const std::string &line : trace.lines()) {
        // Subscriber threads trace into the same capture, so lines are picked by how they begin.
        // Stale pipes and the subscribers' own lines are dropped, while the order of the rest is
        // kept.
        if (line.starts_with("INFO: Got restart notification ack") ||
            line.starts_with("INFO: Timeout") || line.starts_with("ERROR: Failed select") ||
            line.starts_with("ERROR: Failed to read from /run/restart/complete.fifo"))
            out.push_back(line);
    }
    return out;
}

} // namespace

TEST_F(NotifyRoundTrip, every_subscriber_of_every_process_gets_the_record_and_is_counted)
{
    TraceCapture trace;
    ChildSubscriber children[2];
    std::vector<std::unique_ptr<SubscriberThread>> threads;
    for (int i = 0; i < 3; ++i)
        threads.push_back(std::make_unique<SubscriberThread>());
    // A subscriber process goes by its process id and a subscriber thread by its thread id. The
    // same number names its pipe and comes back in its acknowledgement.
    std::vector<long> ids;
    for (ChildSubscriber &child : children) {
        ASSERT_GT(child.pid(), 0);
        ASSERT_TRUE(child.wait_until_waiting());
        ids.push_back(child.pid());
    }
    for (auto &thread : threads) {
        // Each one has to be waiting before the broadcast starts, or it would miss the record and
        // its acknowledgement would not come.
        ASSERT_TRUE(thread->wait_until_waiting());
        ids.push_back(thread->tid());
    }

    // The longest text a record carries whole.
    const std::string text(203, 't');
    Clock::time_point start = Clock::now();
    reboot_notify(9, text.c_str(), 5);
    EXPECT_LT(seconds_since(start), 2.5) << "returns once the last one acknowledged";

    Lines acks;
    for (long id : ids)
        acks.push_back(ack_trace(id));
    // The order in which the subscribers acknowledge is open, so both lists are sorted. Equality
    // then means five acknowledgements, one from each id.
    EXPECT_EQ(sorted(wait_traces(trace)), sorted(acks)) << "one each, and no time-out";
    for (ChildSubscriber &child : children)
        EXPECT_EQ(child.next_line(), "callback 9 " + text);
    for (auto &thread : threads) {
        // What the callback saw is read after the thread has parked, so its callback and
        // acknowledgement are over.
        ASSERT_TRUE(thread->wait_until_parked());
        EXPECT_EQ(thread->calls(), 1);
        EXPECT_EQ(thread->cause(), 9);
        EXPECT_EQ(thread->text(), text);
        std::string tid = std::to_string(thread->tid());
        // The subscriber's own traces, the acknowledgement last.
        Lines own;
        for (const std::string &line : trace.lines()) {
            // The id is matched with a blank before it and a blank or line end after it, so that
            // 123 is not found in 1234. The broadcaster's acknowledgement lines name the same id
            // and are left out.
            if (!line.starts_with("INFO: Got") &&
                (line.find(" " + tid + " ") != std::string::npos ||
                 line.ends_with(" " + tid + "\n")))
                own.push_back(line);
        }
        EXPECT_EQ(own, (Lines{"INFO: Blocking " + tid + " waiting for restart notification\n",
                              "INFO: Acknowledged restart notification for " + tid + "\n"}));
    }

    // Acknowledged subscribers have closed their pipes: the next broadcast
    // finds every one of them stale and waits for nobody.
    trace.clear();
    start = Clock::now();
    reboot_notify(9, "again", 5);
    EXPECT_LT(seconds_since(start), 2.5);
    Lines stale;
    for (long id : ids)
        stale.push_back(stale_trace(notification_pipe(id)));
    // The whole trace is compared, so a time-out or an acknowledgement would show as an extra
    // line.
    EXPECT_EQ(sorted(trace.lines()), sorted(stale));
}

TEST_F(NotifyRoundTrip, time_out_counts_from_the_start_of_the_wait_and_signals_do_not_move_it)
{
    make_directories();
    // Two subscribers that take the record and never acknowledge.
    ReaderPipe silent[] = {ReaderPipe(notification_pipe(1)), ReaderPipe(notification_pipe(2))};
    TraceCapture trace;
    // Acknowledges about 0.6 s into a wait of 1 s. If that started the budget afresh, the wait
    // would end at about 1.6 s, beyond the limit checked below.
    SubscriberThread slow(600ms);
    ASSERT_TRUE(slow.wait_until_waiting());

    struct sigaction action {};
    // The handler does nothing, but having one makes the signal interrupt a blocking call. The
    // flags stay 0, so SA_RESTART is not set and the system does not resume such calls by itself.
    action.sa_handler = [](int) {};
    sigemptyset(&action.sa_mask);
    struct sigaction old_action;
    sigaction(SIGUSR1, &action, &old_action);
    pthread_t broadcaster = pthread_self();
    std::atomic<bool> done{false};
    std::thread signaller([&] {
        // If the signals did move the deadline, one every 20 ms would keep the broadcast going for
        // ever. They stop after 3 s, so that the test fails and does not hang.
        Clock::time_point end = Clock::now() + 3s;
        while (!done && Clock::now() < end) {
            // Aimed at the broadcasting thread, because a signal sent to the process could be
            // taken by another thread.
            pthread_kill(broadcaster, SIGUSR1);
            std::this_thread::sleep_for(20ms);
        }
    });

    Clock::time_point start = Clock::now();
    reboot_notify(0, "x", 1);
    double elapsed = seconds_since(start);
    done = true;
    // Joined before the old action is restored: by default a SIGUSR1 that came later would end the
    // process.
    signaller.join();
    sigaction(SIGUSR1, &old_action, nullptr);

    EXPECT_GE(elapsed, 0.95);
    EXPECT_LT(elapsed, 1.5) << "one budget for the whole wait, from its start";
    // One acknowledgement out of three subscribers, then the time-out, in this order.
    EXPECT_EQ(wait_traces(trace), (Lines{ack_trace(slow.tid()), timeout_trace(1)}))
        << testing::PrintToString(trace.lines()) << " elapsed " << elapsed;
    for (ReaderPipe &reader : silent)
        EXPECT_EQ(reader.take().size(), sizeof(reboot_notify_record));
    EXPECT_TRUE(slow.wait_until_parked());
}

TEST_F(NotifyRoundTrip, broadcaster_with_more_than_1024_descriptors_open_counts_acknowledgements)
{
    rlimit old_limit;
    ASSERT_EQ(getrlimit(RLIMIT_NOFILE, &old_limit), 0);
    rlimit limit = old_limit;
    // Raises the soft limit to at least 2048 but not above the hard one: 1024 with a hard limit of
    // 4096 becomes 2048, and a hard limit of 1100 stays 1100 and skips the test.
    limit.rlim_cur = std::min<rlim_t>(std::max<rlim_t>(limit.rlim_cur, 2048), limit.rlim_max);
    if (limit.rlim_cur < 1200)
        GTEST_SKIP() << "descriptor limit too low: " << limit.rlim_max;
    ASSERT_EQ(setrlimit(RLIMIT_NOFILE, &limit), 0);
    {
        // Every descriptor below 1100 taken, so that all the pipes get higher
        // numbers than a select() set can hold.
        std::vector<Fd> taken;
        // An open takes the lowest free number, so once one reaches 1100 all those below are in
        // use.
        while (taken.empty() || taken.back().get() < 1100) {
            taken.emplace_back(open("/dev/null", O_RDONLY | O_CLOEXEC));
            ASSERT_TRUE(taken.back());
        }
        TraceCapture trace;
        SubscriberThread subscriber;
        ASSERT_TRUE(subscriber.wait_until_waiting());
        Clock::time_point start = Clock::now();
        reboot_notify(0, "x", 2);
        // Under the budget of 2 s, so the acknowledgement ended the wait and not the deadline.
        EXPECT_LT(seconds_since(start), 1.5);
        EXPECT_EQ(wait_traces(trace), Lines{ack_trace(subscriber.tid())});
        EXPECT_TRUE(subscriber.wait_until_parked());
    }
    // Put back after the block has closed its descriptors, so that later tests run under the limit
    // they expect.
    setrlimit(RLIMIT_NOFILE, &old_limit);
}

// What stands where the acknowledgement pipe belongs.
enum class Impostor { symlink, regular_file, device };

// The kind of impostor and the system's error text that both sides should trace for it.
struct ImpostorCase : NamedCase {
    Impostor kind;
    const char *error;
};

class NotifyImpostor : public NotifyRoundTrip, public testing::WithParamInterface<ImpostorCase> {};

TEST_P(NotifyImpostor, is_refused_by_both_sides_and_never_read_or_written)
{
    make_directories();
    // A file that holds what looks like an acknowledgement.
    const int32_t fake_ack = 5555;
    // Where the fake acknowledgement is stored: behind the link for a symlink, at the pipe's own
    // path for a regular file.
    const std::string decoy =
        GetParam().kind == Impostor::symlink ? "/run/decoy" : kAcknowledgementPipe;
    switch (GetParam().kind) {
    case Impostor::symlink:
        ASSERT_EQ(symlink("/run/decoy", kAcknowledgementPipe), 0);
        // The link needs its target as well, which the next case writes; decoy already names the
        // right path for both.
        [[fallthrough]];
    case Impostor::regular_file:
        std::ofstream(decoy, std::ios::binary)
            .write(reinterpret_cast<const char *>(&fake_ack), sizeof fake_ack);
        break;
    case Impostor::device:
        if (mknod(kAcknowledgementPipe, S_IFCHR | 0666, makedev(1, 3)) != 0)
            GTEST_SKIP() << "no device nodes in this sandbox: " << std::strerror(errno);
        break;
    }

    TraceCapture trace;
    SubscriberThread subscriber;
    ASSERT_TRUE(subscriber.wait_until_waiting());
    Clock::time_point start = Clock::now();
    reboot_notify(0, "x", 5);
    // The acknowledgement pipe could not be opened, so the 5 s budget is not waited out.
    EXPECT_LT(seconds_since(start), 2.5);
    EXPECT_EQ(subscriber.wait_for_result(), REBOOT_RESULT_SYSTEM_ERROR);
    // The record still reached the subscriber and its callback ran; what failed was the
    // acknowledgement after it.
    EXPECT_EQ(subscriber.calls(), 1);

    const std::string error = std::string(" (") + GetParam().error + ")\n";
    Lines lines = trace.lines();
    // One line from each side with the same cause: the broadcaster's says "for reading", the
    // subscriber's does not.
    EXPECT_EQ(sorted(with_prefix(lines, "ERROR: ")),
              sorted({"ERROR: Failed to open /run/restart/complete.fifo for reading" + error,
                      "ERROR: Failed to open /run/restart/complete.fifo" + error}));
    // Were the file read as a pipe, its 5555 would show up here as an acknowledgement.
    EXPECT_TRUE(with_prefix(lines, "INFO: Got restart").empty());
    if (GetParam().kind != Impostor::device) {
        // A subscriber that wrote its acknowledgement at the end of the file would have doubled
        // these four bytes.
        EXPECT_EQ(std::filesystem::file_size(decoy), sizeof fake_ack);
    }
}

INSTANTIATE_TEST_SUITE_P(
    Kinds, NotifyImpostor,
    testing::Values(ImpostorCase{"symlink", Impostor::symlink, "Too many levels of symbolic links"},
                    ImpostorCase{"regular_file", Impostor::regular_file, "Invalid argument"},
                    // The sandbox's /run allows no device to be opened.
                    ImpostorCase{"device", Impostor::device, "Permission denied"}),
    testing::PrintToStringParamName());

enum class Place { restart, notifications };
enum class Thing { link, file };

// Which directory is replaced, by what and by whom, and the error text that follows from it.
struct DirectoryCase : NamedCase {
    Place place;
    Thing thing;
    bool by_nobody; // planted by the unprivileged user 65534, else by root
    const char *error;
};

// Root's own directory, closed to everybody else.
const char *const kVictim = "/run/victim";

class NotifyDirectoryImpostor : public NotifyRoundTrip,
                                public testing::WithParamInterface<DirectoryCase> {
  protected:
    void SetUp() override
    {
        NotifyRoundTrip::SetUp();
        // Clears what an interrupted earlier run may have left, since the test makes the directory
        // itself and asserts that it could.
        std::filesystem::remove_all(kVictim);
    }
    void TearDown() override
    {
        std::filesystem::remove_all(kVictim);
        NotifyRoundTrip::TearDown();
    }
};

TEST_P(NotifyDirectoryImpostor, fails_on_both_sides_and_nothing_reaches_where_a_link_points)
{
    const DirectoryCase &c = GetParam();
    const char *place = c.place == Place::restart ? kRestartDirectory : kNotificationDirectory;
    // A pipe with a reader in root's own directory: a broadcast that followed
    // the link would write its record into it, a subscriber would make its
    // pipe beside it.
    const std::string victim = kVictim;
    // A link in place of the restart directory leads to the victim, and the notification directory
    // is then looked for inside it. So the bait has to lie one level deeper there than when the
    // notification directory itself is the link.
    const std::string target = c.place == Place::restart ? victim + "/notifications" : victim;
    ASSERT_EQ(mkdir(victim.c_str(), 0700), 0);
    if (target != victim) {
        ASSERT_EQ(mkdir(target.c_str(), 0700), 0);
    }
    ReaderPipe reader(target + "/1.fifo");
    ASSERT_TRUE(reader.ok());
    if (c.place == Place::notifications) {
        // Open to every subscriber, as under a file-creation mask of 0.
        ASSERT_EQ(mkdir(kRestartDirectory, 01777), 0);
        // The mode given to mkdir is reduced by the file-creation mask; chmod sets it in full, so
        // that the unprivileged user can plant something here.
        ASSERT_EQ(chmod(kRestartDirectory, 01777), 0);
    }
    auto plant = [&] {
        if (c.thing == Thing::link)
            return symlink(victim.c_str(), place) == 0;
        // O_EXCL makes the planting fail if something is there already, so the test cannot run
        // against a proper directory.
        return static_cast<bool>(Fd(open(place, O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644)));
    };
    if (c.by_nobody) {
        int status = run_as_nobody(plant);
        if (status == kNoUnprivilegedUser)
            GTEST_SKIP() << "no unprivileged user in this sandbox";
        ASSERT_EQ(status, 0);
    } else {
        ASSERT_TRUE(plant());
    }
    const std::string failure = std::string(place) + " (" + c.error + ")\n";

    // An earlier broadcast in this process may have left it ignored, which would spoil the check
    // below.
    signal(SIGPIPE, SIG_DFL);
    {
        TraceCapture trace;
        reboot_notify(0, "x", 1);
        // A file in a directory's place stops the broadcast silently, as any
        // directory that cannot be listed; a link is traced.
        const Lines expected_trace =
            c.thing == Thing::link ? Lines{"ERROR: Failed to open " + failure} : Lines{};
        EXPECT_EQ(trace.lines(), expected_trace);
        struct sigaction action;
        sigaction(SIGPIPE, nullptr, &action);
        EXPECT_EQ(action.sa_handler, SIG_DFL) << "a broadcast that stops there leaves SIGPIPE";
    }
    {
        TraceCapture trace;
        SubscriberThread subscriber;
        // There is no wait for the subscriber to become ready: it fails on the directory before it
        // has a pipe to wait on.
        EXPECT_EQ(subscriber.wait_for_result(2s), REBOOT_RESULT_SYSTEM_ERROR);
        EXPECT_EQ(trace.lines(), Lines{"ERROR: Failed to create directory " + failure});
    }
    EXPECT_TRUE(reader.take().empty());
    std::vector<std::string> inside;
    // Lists all that the victim holds now. A subscriber that had followed the link would have left
    // a pipe of its own in it.
    for (const auto &entry : std::filesystem::recursive_directory_iterator(victim))
        inside.push_back(entry.path().lexically_relative(victim).string());
    const Lines expected =
        target == victim ? Lines{"1.fifo"} : Lines{"notifications", "notifications/1.fifo"};
    EXPECT_EQ(sorted(inside), expected);
}

// Root plants in place of the restart directory, and the unprivileged user plants inside it. An
// error text belongs to the thing planted and not to the place.
INSTANTIATE_TEST_SUITE_P(
    Places, NotifyDirectoryImpostor,
    testing::Values(DirectoryCase{"restart_link", Place::restart, Thing::link, false,
                                  "Too many levels of symbolic links"},
                    DirectoryCase{"restart_file", Place::restart, Thing::file, false,
                                  "Not a directory"},
                    DirectoryCase{"notifications_link_by_nobody", Place::notifications, Thing::link,
                                  true, "Too many levels of symbolic links"},
                    DirectoryCase{"notifications_file_by_nobody", Place::notifications, Thing::file,
                                  true, "Not a directory"}),
    testing::PrintToStringParamName());

// Two ways for an acknowledgement to be left over: written into the pipe beforehand, or sent late
// by a subscriber of an earlier broadcast.
enum class Stale { planted, late };

struct StaleCase : NamedCase {
    Stale kind;
};

class NotifyStaleAcknowledgement : public NotifyRoundTrip,
                                   public testing::WithParamInterface<StaleCase> {};

TEST_P(NotifyStaleAcknowledgement, is_discarded_and_the_broadcast_waits_for_its_subscriber)
{
    make_directories();
    TraceCapture trace;
    ForkedProcess planter;
    std::unique_ptr<SubscriberThread> late;
    if (GetParam().kind == Stale::planted) {
        // Five acknowledgements written in by another user, who holds the
        // pipe open so that they stay in it.
        for (const char *dir : {kRestartDirectory, kNotificationDirectory})
            ASSERT_EQ(chmod(dir, 01777), 0);
        ASSERT_EQ(mkfifo(kAcknowledgementPipe, 0666), 0);
        // The mask may have cut the mode given to mkfifo, and the other user has to be able to
        // open the pipe for reading and writing.
        ASSERT_EQ(chmod(kAcknowledgementPipe, 0666), 0);
        OwnedPipe report;
        ASSERT_TRUE(report.open());
        planter.start([&] {
            // The child reports one letter: s if it could not change its user, y if all five
            // numbers went in, n if they did not.
            char done = 's';
            if (become_nobody()) {
                const int32_t acks[] = {1, 2, 3, 4, 5};
                int fd = open(kAcknowledgementPipe, O_RDWR | O_NONBLOCK);
                done = fd >= 0 && write(fd, acks, sizeof acks) == sizeof acks ? 'y' : 'n';
            }
            [[maybe_unused]] ssize_t n = write(report.write_end.get(), &done, 1);
            // Staying alive keeps the pipe open. With its last descriptor closed, the pipe would
            // lose the acknowledgements held in it.
            pause();
        });
        // With this copy closed, the read below sees the end of the pipe if the child dies, where
        // it would otherwise block.
        report.write_end.reset();
        char done = 0;
        ASSERT_EQ(read(report.read_end.get(), &done, 1), 1);
        if (done == 's')
            GTEST_SKIP() << "no unprivileged user in this sandbox";
        ASSERT_EQ(done, 'y');
    } else {
        // A subscriber whose callback outlasts a broadcast's wait: it then
        // waits to acknowledge until the next broadcast opens the pipe.
        late = std::make_unique<SubscriberThread>(200ms);
        ASSERT_TRUE(late->wait_until_waiting());
        // A budget of 0 returns long before the 200 ms callback is over, so that its
        // acknowledgement misses this broadcast.
        reboot_notify(0, "earlier", 0);
        ASSERT_TRUE(late->wait_until_acknowledging());
    }
    SubscriberThread subscriber(300ms);
    ASSERT_TRUE(subscriber.wait_until_waiting());
    // Drops the traces of the preparation; the earlier broadcast's time-out would otherwise be
    // among those compared below.
    trace.clear();

    Clock::time_point start = Clock::now();
    reboot_notify(0, "now", 5);
    double elapsed = seconds_since(start);
    // One subscriber is waited for, so a single stale acknowledgement that counted would end the
    // wait at once, well before the 300 ms of its callback.
    EXPECT_GE(elapsed, 0.3) << "returned before its subscriber's callback ended";
    EXPECT_LT(elapsed, 2.5);
    // The stale acknowledgements are neither counted nor traced.
    EXPECT_EQ(wait_traces(trace), Lines{ack_trace(subscriber.tid())});
    EXPECT_TRUE(subscriber.wait_until_parked());
    if (late) {
        EXPECT_TRUE(late->wait_until_parked()) << "its late acknowledgement was written";
    }
}

INSTANTIATE_TEST_SUITE_P(Kinds, NotifyStaleAcknowledgement,
                         testing::Values(StaleCase{"planted", Stale::planted},
                                         StaleCase{"late", Stale::late}),
                         testing::PrintToStringParamName());

TEST_F(NotifyRoundTrip, stopped_and_continued_broadcaster_ends_its_wait_at_its_deadline)
{
    make_directories();
    ReaderPipe silent(notification_pipe(1));
    ASSERT_TRUE(silent.ok());
    OwnedPipe report;
    ASSERT_TRUE(report.open());
    ForkedProcess broadcaster;
    // The broadcast runs in a process of its own, so that it can be stopped while the test goes
    // on. It reports through the pipe: the seconds on the first line, then its traces, then an end
    // mark.
    broadcaster.start([&] {
        TraceCapture trace;
        Clock::time_point start = Clock::now();
        reboot_notify(0, "x", 2);
        std::string text = std::to_string(seconds_since(start)) + "\n";
        for (const std::string &line : trace.lines())
            text += line;
        text += "end\n";
        [[maybe_unused]] ssize_t n = write(report.write_end.get(), text.data(), text.size());
        // Killed when the test ends, so that it never runs the exit of a copy
        // of the test program.
        pause();
    });
    // The test's own copy has to be closed, or a child that died would not show as the end of the
    // pipe.
    report.write_end.reset();

    // The record has gone out, so the wait has begun. Stopped for 1.5 s of
    // its 2, the broadcaster goes on 0.2 s before its deadline.
    ASSERT_TRUE(silent.wait_readable());
    std::this_thread::sleep_for(300ms);
    ASSERT_EQ(kill(broadcaster.pid(), SIGSTOP), 0);
    siginfo_t info;
    // SIGSTOP takes effect some time after kill() returns. This waits until the process really
    // stands still, so that the 1.5 s are counted from there.
    ASSERT_EQ(waitid(P_PID, static_cast<id_t>(broadcaster.pid()), &info, WSTOPPED), 0);
    std::this_thread::sleep_for(1500ms);
    ASSERT_EQ(kill(broadcaster.pid(), SIGCONT), 0);

    std::string text;
    pollfd ready{report.read_end.get(), POLLIN, 0};
    char chunk[512];
    // The report may arrive in pieces, so reading goes on until the end mark. If 10 s pass without
    // data the loop ends, and the check below fails with what has come so far.
    while (!text.ends_with("end\n") && poll(&ready, 1, 10000) == 1) {
        ssize_t n = read(report.read_end.get(), chunk, sizeof chunk);
        if (n <= 0)
            break;
        text.append(chunk, static_cast<size_t>(n));
    }
    ASSERT_TRUE(text.ends_with("end\n")) << text;
    // Takes off the four characters of the end mark, which leaves the seconds and the traces.
    text.erase(text.size() - 4);
    size_t line_end = text.find('\n');
    ASSERT_NE(line_end, std::string::npos) << text;
    double elapsed = std::stod(text.substr(0, line_end));
    // 50 ms would do on an idle machine; 300 ms holds under valgrind, qemu
    // and a loaded machine, and the fault it guards against costs the 1.5 s
    // of the stop.
    EXPECT_GE(elapsed, 2.0);
    EXPECT_LT(elapsed, 2.3) << "the stop made the wait longer";
    // All that follows the first line: the one time-out and no trace of a failed wait, although
    // the process was stopped in the middle of it.
    EXPECT_EQ(text.substr(line_end + 1), timeout_trace(2));
}
