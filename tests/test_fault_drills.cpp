// Fault drills of the ordered restart against real processes: the simulated
// servers, subscribers in processes of their own and a full event log. An
// ordered restart never hangs or fails beyond its own results whatever they
// do: it waits at most its time-outs, and the board restart is always
// requested (and recorded by the reset-memory service) once the slot is
// known.
//
// (A history read while another process appends at full speed, and a
// broadcaster with more than 1024 descriptors open, are drilled beside the
// units themselves: test_history.cpp, test_notify_roundtrip.cpp.)
#include <gtest/gtest.h>

#include <sys/mount.h>

#include <cstdlib>
#include <filesystem>
#include <thread>

#include "board_state.h"
#include "files.h"
#include "named_case.h"
#include "notify_support.h"
#include "scoped_env.h"
#include "sim_servers.h"

using namespace notify_test;
using Lines = std::vector<std::string>;
using morvin::sim::EventAnswer;
using morvin::sim::LmcServerConfig;
using morvin::sim::RecordedEvent;

namespace {

constexpr const char *kEventRecord = "/run/events";
const std::string kLog = "/var/log/vask/vask";

LmcServerConfig two_lmcs()
{
    LmcServerConfig config;
    config.lmcs = {{1, 1, "0x1001"}, {1, 1, "0x1002"}};
    return config;
}

Lines journal()
{
    return read_lines(board_state::path("journal"));
}

bool journal_has(const std::string &prefix)
{
    for (const std::string &line : journal()) {
        if (line.starts_with(prefix))
            return true;
    }
    return false;
}

// Waits for `done` (checked every millisecond), at most `limit`.
template <typename F> bool await(F done, std::chrono::milliseconds limit = 10s)
{
    Clock::time_point deadline = Clock::now() + limit;
    while (!done()) {
        if (Clock::now() > deadline)
            return false;
        std::this_thread::sleep_for(1ms);
    }
    return true;
}

// The board restart that the reset-memory service was asked for: "<slot>
// <type>", or empty when none was.
std::string board_restart()
{
    std::string text = read_file(board_state::path("restart"));
    if (!text.empty() && text.back() == '\n')
        text.pop_back();
    return text;
}

bool has_line(const Lines &lines, const std::string &line)
{
    return std::find(lines.begin(), lines.end(), line) != lines.end();
}

// Every drill starts with no subscriber, no board state and no start-up
// variables of the board.
class Drill : public NotifyTest {
  protected:
    void SetUp() override
    {
        NotifyTest::SetUp();
        std::error_code ignored;
        std::filesystem::remove_all(board_state::directory(), ignored);
        std::filesystem::remove(kEventRecord, ignored);
    }

    void start_lmc(const LmcServerConfig &config)
    {
        std::string error;
        lmc_ = morvin::sim::start_lmc_server(config, error);
        ASSERT_TRUE(lmc_) << error;
    }

    void start_events()
    {
        std::string error;
        events_ = morvin::sim::start_event_server({EventAnswer::confirm, kEventRecord}, error);
        ASSERT_TRUE(events_) << error;
    }

    ScopedEnv mode_{"SYS_MODE", std::nullopt};
    ScopedEnv lf_pid_{"SYS_LF_PID", std::nullopt};
    morvin::sim::ServerProcess lmc_;
    morvin::sim::ServerProcess events_;
};

// --- The LMC server killed while the client waits for its list --------------

struct KilledCase : NamedCase {
    bool by_slot;
    int32_t result;
    const char *restart; // the board restart requested; empty for none
};

class LmcServerKilled : public Drill, public testing::WithParamInterface<KilledCase> {};

TEST_P(LmcServerKilled, mid_exchange_costs_the_reply_time_out_and_the_order_its_result)
{
    const KilledCase &c = GetParam();
    LmcServerConfig config = two_lmcs();
    config.no_reply = true;
    start_lmc(config);
    start_events();
    int killed = -1;
    std::thread killer([&] {
        if (await([] { return journal_has("lmc_server list "); }))
            killed = lmc_.stop(SIGKILL);
    });
    TraceCapture trace;
    Clock::time_point start = Clock::now();
    int32_t result = c.by_slot ? reboot_with_slot("drill", "killed", 1)
                               : reboot_with_pid("drill", "killed", "0x1002");
    double waited = seconds_since(start);
    killer.join();

    EXPECT_EQ(killed, 128 + SIGKILL) << "killed while the client waited";
    EXPECT_EQ(result, c.result);
    EXPECT_GE(waited, 4.9) << "the reply's time-out";
    EXPECT_LT(waited, 8.0);
    EXPECT_TRUE(has_line(trace.lines(), "ERROR: \"lmc_server\" did not reply within 5 seconds"))
        << testing::PrintToString(trace.lines());
    EXPECT_EQ(board_restart(), c.restart);
    if (c.by_slot) {
        EXPECT_EQ(morvin::sim::read_event_record(kEventRecord), std::vector<RecordedEvent>{});
        EXPECT_EQ(read_file(kLog), "") << "nothing recorded";
        // A server started anew is found and used by the next order.
        start_lmc(two_lmcs());
        EXPECT_EQ(reboot_with_slot("drill", "again", 1), 0);
        EXPECT_EQ(board_restart(), "1 256");
    } else {
        EXPECT_EQ(morvin::sim::read_event_record(kEventRecord),
                  (std::vector<RecordedEvent>{{"XLL_Restart", "Ordered restart; killed"}}));
        EXPECT_NE(read_file(kLog).find("$Ordered restart$"), std::string::npos);
    }
}

INSTANTIATE_TEST_SUITE_P(Orders, LmcServerKilled,
                         testing::Values(KilledCase{"by_pid", false, 0, "15 256"},
                                         KilledCase{"by_slot", true, -2, ""}),
                         testing::PrintToStringParamName());

// --- No event server --------------------------------------------------------

TEST_F(Drill, absent_event_server_costs_no_wait_and_subscribers_are_still_told)
{
    start_lmc(two_lmcs());
    ChildSubscriber subscriber;
    ASSERT_TRUE(subscriber.wait_until_waiting());
    TraceCapture trace;
    Clock::time_point start = Clock::now();
    EXPECT_EQ(reboot_with_pid("drill", "no events", "0x1002"), 0);
    EXPECT_LT(seconds_since(start), 2.5);
    Lines lines = trace.lines();
    EXPECT_TRUE(has_line(lines, "ERROR: Cannot locate the server \"EVENT_SERVER\""))
        << testing::PrintToString(lines);
    EXPECT_TRUE(has_line(lines, ack_trace(subscriber.pid()))) << testing::PrintToString(lines);
    EXPECT_EQ(subscriber.next_line(), "callback 0 Ordered restart; no events");
    EXPECT_EQ(board_restart(), "1 256");
}

// --- Subscribers that fail the broadcast ------------------------------------

// A subscriber process that dies inside its callback.
class DyingSubscriber {
  public:
    DyingSubscriber()
    {
        process_.start([] {
            reboot_notification(
                kCauses, 1, [](int32_t, const char *, void *) { raise(SIGKILL); }, nullptr);
        });
    }

    bool wait_until_waiting() const
    {
        return wait_for_wchan(process_.pid(), process_.pid(), "wait_for_partner");
    }

    // The signal that ended the process; 0 when it ended otherwise.
    int end_signal()
    {
        std::optional<int> status = process_.wait();
        return status && WIFSIGNALED(*status) ? WTERMSIG(*status) : 0;
    }

  private:
    ForkedProcess process_;
};

TEST_F(Drill, subscriber_killed_inside_its_callback_costs_the_acknowledgement_time_out)
{
    DyingSubscriber dying;
    ChildSubscriber healthy;
    ASSERT_TRUE(dying.wait_until_waiting());
    ASSERT_TRUE(healthy.wait_until_waiting());
    TraceCapture trace;
    Clock::time_point start = Clock::now();
    EXPECT_EQ(reboot_with_pid("drill", "dying", nullptr), 0);
    double waited = seconds_since(start);
    EXPECT_GE(waited, 4.9);
    EXPECT_LT(waited, 8.0);
    EXPECT_EQ(dying.end_signal(), SIGKILL);
    Lines lines = trace.lines();
    EXPECT_TRUE(has_line(lines, ack_trace(healthy.pid()))) << testing::PrintToString(lines);
    EXPECT_TRUE(has_line(lines, timeout_trace(5))) << testing::PrintToString(lines);
    EXPECT_EQ(board_restart(), "15 256");
}

// A process that holds its notification pipe open for reading and never
// reads it; with `full`, the pipe is full already (broadcasts it never read).
class SilentHolder {
  public:
    explicit SilentHolder(bool full)
    {
        OwnedPipe report;
        if (!report.open())
            return;
        process_.start([&] {
            report.read_end.reset();
            hold(full, report.write_end.get());
        });
        report.write_end.reset();
        char ready = 0;
        ready_ = read(report.read_end.get(), &ready, 1) == 1 && ready == '1';
    }

    bool ready() const { return ready_; }
    bool alive() const { return process_.running() && kill(process_.pid(), 0) == 0; }
    std::string pipe() const { return notification_pipe(process_.pid()); }

  private:
    [[noreturn]] static void hold(bool full, int report)
    {
        make_directories();
        std::string path = notification_pipe(getpid());
        bool ok = mkfifo(path.c_str(), 0666) == 0;
        int reader = open(path.c_str(), O_RDONLY | O_NONBLOCK);
        ok = ok && reader >= 0;
        if (ok && full) {
            Fd writer(open(path.c_str(), O_WRONLY | O_NONBLOCK));
            char page[4096] = {};
            ok = writer && fcntl(writer.get(), F_SETPIPE_SZ, 4096) >= 0;
            while (ok && write(writer.get(), page, sizeof page) > 0) {
            }
        }
        [[maybe_unused]] ssize_t n = write(report, ok ? "1" : "0", 1);
        for (;;)
            pause();
    }

    ForkedProcess process_;
    bool ready_ = false;
};

struct HolderCase : NamedCase {
    bool full;
    double least, most; // seconds the order takes
    std::string holder_trace;
    bool timeout;
};

class SubscriberNeverReads : public Drill, public testing::WithParamInterface<HolderCase> {};

TEST_P(SubscriberNeverReads, costs_at_most_the_time_out_and_the_others_are_counted)
{
    const HolderCase &c = GetParam();
    SilentHolder holder(c.full);
    ASSERT_TRUE(holder.ready());
    ChildSubscriber healthy;
    ASSERT_TRUE(healthy.wait_until_waiting());
    TraceCapture trace;
    Clock::time_point start = Clock::now();
    EXPECT_EQ(reboot_with_pid("drill", "holder", nullptr), 0);
    double waited = seconds_since(start);
    EXPECT_GE(waited, c.least);
    EXPECT_LT(waited, c.most);
    Lines lines = trace.lines();
    EXPECT_TRUE(has_line(lines, ack_trace(healthy.pid()))) << testing::PrintToString(lines);
    EXPECT_EQ(has_line(lines, timeout_trace(5)), c.timeout) << testing::PrintToString(lines);
    if (!c.holder_trace.empty()) {
        EXPECT_TRUE(has_line(lines, "ERROR: Failed write to " + holder.pipe() + c.holder_trace))
            << testing::PrintToString(lines);
    }
    EXPECT_TRUE(holder.alive());
    EXPECT_EQ(board_restart(), "15 256");
}

INSTANTIATE_TEST_SUITE_P(
    Pipes, SubscriberNeverReads,
    testing::Values(HolderCase{"empty_pipe_is_written_and_waited_for", false, 4.9, 8.0, "", true},
                    HolderCase{"full_pipe_is_skipped_at_once", true, 0.0, 2.5,
                               " (Resource temporarily unavailable)\n", false}),
    testing::PrintToStringParamName());

// --- A full event log -------------------------------------------------------

struct LogSizeCase : NamedCase {
    size_t size;
};

// /var/log/vask on a tmpfs of four pages of this test's own mount namespace,
// its log holding `size` bytes of whole records, all the rest of the room
// taken by another file.
class FullEventLog : public Drill, public testing::WithParamInterface<LogSizeCase> {
  protected:
    void SetUp() override
    {
        Drill::SetUp();
        std::filesystem::create_directories("/var/log/vask");
        if (mount("tmpfs", "/var/log/vask", "tmpfs", MS_NOSUID | MS_NODEV, "size=16k,mode=0755") !=
            0)
            GTEST_SKIP() << "no tmpfs mount in this sandbox: " << std::strerror(errno);
        mounted_ = true;
    }
    void TearDown() override
    {
        if (mounted_)
            umount2("/var/log/vask", MNT_DETACH);
        Drill::TearDown();
    }

    // Records of the event-log service's form, `size` bytes in all.
    static std::string records_of_size(size_t size)
    {
        std::string text;
        for (int n = 0; text.size() < size; ++n) {
            std::string line = "vask$Ordered restart$2026-12-23 20:00:00.000$prog" +
                               std::to_string(n) + "$0$Cold$0$-$";
            size_t left = size - text.size();
            size_t extra = std::min<size_t>(left > 1200 ? 1000 : left - line.size() - 1, 1000);
            text += line + std::string(extra, 'e') + "\n";
        }
        return text;
    }

    // Takes every page still free.
    static bool fill()
    {
        Fd filler(open("/var/log/vask/filler", O_WRONLY | O_CREAT | O_CLOEXEC, 0644));
        if (!filler)
            return false;
        char page[4096] = {};
        while (write(filler.get(), page, sizeof page) > 0) {
        }
        return errno == ENOSPC;
    }

    bool mounted_ = false;
};

TEST_P(FullEventLog, record_fails_whole_the_restart_goes_on_and_history_still_reads)
{
    const std::string before = records_of_size(GetParam().size);
    ASSERT_EQ(before.size(), GetParam().size);
    {
        std::ofstream out(kLog, std::ios::binary);
        out << before;
    }
    ASSERT_TRUE(fill());

    EXPECT_EQ(reboot_vask_write("Ordered restart", "drill", 0, "Cold", 0, nullptr, "full"),
              -ENOSPC);
    EXPECT_EQ(reboot_with_pid("drill", "full", nullptr), 0);
    EXPECT_EQ(board_restart(), "15 256") << "the restart was still requested";
    EXPECT_TRUE(journal_has("kelbo restart_board 15 256"));
    const std::string after = read_file(kLog);
    EXPECT_EQ(after.size(), before.size()) << "no part of a record that did not fit, ending in "
                                           << after.substr(std::min(after.size(), before.size()));
    EXPECT_TRUE(after == before);

    int32_t count = 0;
    reboot_description *entries = nullptr;
    EXPECT_EQ(reboot_history(10, &count, &entries), 0);
    EXPECT_EQ(count, static_cast<int32_t>(std::count(before.begin(), before.end(), '\n')))
        << "the log was not cleared";
    std::free(entries);
}

// A log that ends at a page boundary leaves no room at all; one that ends
// 20 bytes before it has room for part of a record only.
INSTANTIATE_TEST_SUITE_P(LogSizes, FullEventLog,
                         testing::Values(LogSizeCase{"no_room", 4096},
                                         LogSizeCase{"room_for_part_of_a_record", 4076}),
                         testing::PrintToStringParamName());

} // namespace
