// Broadcast and subscribers together: subscriber threads of this process
// and subscriber processes, notified and acknowledging through the real
// pipes, with the acknowledgement wait's budget, signals, many descriptors
// and a pipe that somebody replaced by something else.
#include <gtest/gtest.h>

#include <pthread.h>
#include <sys/resource.h>
#include <sys/sysmacros.h>

#include "notify_support.h"

using namespace notify_test;
using Lines = std::vector<std::string>;

namespace {

class NotifyRoundTrip : public NotifyTest {};

// The broadcaster's own traces of the acknowledgement wait.
Lines wait_traces(const TraceCapture &trace)
{
    Lines out;
    for (const std::string &line : trace.lines()) {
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
    std::vector<long> ids;
    for (ChildSubscriber &child : children) {
        ASSERT_GT(child.pid(), 0);
        ASSERT_TRUE(child.wait_until_waiting());
        ids.push_back(child.pid());
    }
    for (auto &thread : threads) {
        ASSERT_TRUE(thread->wait_until_waiting());
        ids.push_back(thread->tid());
    }

    const std::string text(203, 't');
    Clock::time_point start = Clock::now();
    reboot_notify(9, text.c_str(), 5);
    EXPECT_LT(seconds_since(start), 2.5) << "returns once the last one acknowledged";

    Lines acks;
    for (long id : ids)
        acks.push_back(ack_trace(id));
    EXPECT_EQ(sorted(wait_traces(trace)), sorted(acks)) << "one each, and no time-out";
    for (ChildSubscriber &child : children)
        EXPECT_EQ(child.next_line(), "callback 9 " + text);
    for (auto &thread : threads) {
        ASSERT_TRUE(thread->wait_until_parked());
        EXPECT_EQ(thread->calls(), 1);
        EXPECT_EQ(thread->cause(), 9);
        EXPECT_EQ(thread->text(), text);
        std::string tid = std::to_string(thread->tid());
        // The subscriber's own traces, the acknowledgement last.
        Lines own;
        for (const std::string &line : trace.lines()) {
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
    EXPECT_EQ(sorted(trace.lines()), sorted(stale));
}

TEST_F(NotifyRoundTrip, time_out_counts_from_the_start_of_the_wait_and_signals_do_not_move_it)
{
    make_directories();
    // Two subscribers that take the record and never acknowledge.
    ReaderPipe silent[] = {ReaderPipe(notification_pipe(1)), ReaderPipe(notification_pipe(2))};
    TraceCapture trace;
    SubscriberThread slow(600ms);
    ASSERT_TRUE(slow.wait_until_waiting());

    struct sigaction action {};
    action.sa_handler = [](int) {};
    sigemptyset(&action.sa_mask);
    struct sigaction old_action;
    sigaction(SIGUSR1, &action, &old_action);
    pthread_t broadcaster = pthread_self();
    std::atomic<bool> done{false};
    std::thread signaller([&] {
        Clock::time_point end = Clock::now() + 3s;
        while (!done && Clock::now() < end) {
            pthread_kill(broadcaster, SIGUSR1);
            std::this_thread::sleep_for(20ms);
        }
    });

    Clock::time_point start = Clock::now();
    reboot_notify(0, "x", 1);
    double elapsed = seconds_since(start);
    done = true;
    signaller.join();
    sigaction(SIGUSR1, &old_action, nullptr);

    EXPECT_GE(elapsed, 0.95);
    EXPECT_LT(elapsed, 1.5) << "one budget for the whole wait, from its start";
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
    limit.rlim_cur = std::min<rlim_t>(std::max<rlim_t>(limit.rlim_cur, 2048), limit.rlim_max);
    if (limit.rlim_cur < 1200)
        GTEST_SKIP() << "descriptor limit too low: " << limit.rlim_max;
    ASSERT_EQ(setrlimit(RLIMIT_NOFILE, &limit), 0);
    {
        // Every descriptor below 1100 taken, so that all the pipes get higher
        // numbers than a select() set can hold.
        std::vector<Fd> taken;
        while (taken.empty() || taken.back().get() < 1100) {
            taken.emplace_back(open("/dev/null", O_RDONLY | O_CLOEXEC));
            ASSERT_TRUE(taken.back());
        }
        TraceCapture trace;
        SubscriberThread subscriber;
        ASSERT_TRUE(subscriber.wait_until_waiting());
        Clock::time_point start = Clock::now();
        reboot_notify(0, "x", 2);
        EXPECT_LT(seconds_since(start), 1.5);
        EXPECT_EQ(wait_traces(trace), Lines{ack_trace(subscriber.tid())});
        EXPECT_TRUE(subscriber.wait_until_parked());
    }
    setrlimit(RLIMIT_NOFILE, &old_limit);
}

enum class Impostor { symlink, regular_file, device };

struct ImpostorCase {
    const char *name;
    Impostor kind;
    const char *error;
};

// Shown by its name in test listings.
inline void PrintTo(const ImpostorCase &c, std::ostream *out)
{
    *out << c.name;
}

class NotifyImpostor : public NotifyRoundTrip, public testing::WithParamInterface<ImpostorCase> {};

TEST_P(NotifyImpostor, is_refused_by_both_sides_and_never_read_or_written)
{
    make_directories();
    // A file that holds what looks like an acknowledgement.
    const int32_t fake_ack = 5555;
    const std::string decoy =
        GetParam().kind == Impostor::symlink ? "/run/decoy" : kAcknowledgementPipe;
    switch (GetParam().kind) {
    case Impostor::symlink:
        ASSERT_EQ(symlink("/run/decoy", kAcknowledgementPipe), 0);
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
    EXPECT_LT(seconds_since(start), 2.5);
    EXPECT_EQ(subscriber.wait_for_result(), REBOOT_RESULT_SYSTEM_ERROR);
    EXPECT_EQ(subscriber.calls(), 1);

    const std::string error = std::string(" (") + GetParam().error + ")\n";
    Lines lines = trace.lines();
    EXPECT_EQ(sorted(with_prefix(lines, "ERROR: ")),
              sorted({"ERROR: Failed to open /run/restart/complete.fifo for reading" + error,
                      "ERROR: Failed to open /run/restart/complete.fifo" + error}));
    EXPECT_TRUE(with_prefix(lines, "INFO: Got restart").empty());
    if (GetParam().kind != Impostor::device) {
        EXPECT_EQ(std::filesystem::file_size(decoy), sizeof fake_ack);
    }
}

INSTANTIATE_TEST_SUITE_P(
    Kinds, NotifyImpostor,
    testing::Values(ImpostorCase{"symlink", Impostor::symlink, "Too many levels of symbolic links"},
                    ImpostorCase{"regular_file", Impostor::regular_file, "Invalid argument"},
                    // The sandbox's /run allows no device to be opened.
                    ImpostorCase{"device", Impostor::device, "Permission denied"}),
    [](const testing::TestParamInfo<ImpostorCase> &p) { return std::string(p.param.name); });
