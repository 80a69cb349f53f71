// The ordered restart by pid, end to end: the real library and board
// substitutes, the simulated LMC and event servers as processes of their
// own, and two subscriber processes. The board journal shows the order in
// which every service saw its call; the subscribers journal their callbacks
// there too, so one file tells the whole road.
#include <gtest/gtest.h>

#include <regex>

#include "board_state.h"
#include "files.h"
#include "named_case.h"
#include "notify_support.h"
#include "scoped_env.h"
#include "sim_servers.h"

using namespace notify_test;
using Lines = std::vector<std::string>;
using morvin::sim::EventAnswer;
using morvin::sim::RecordedEvent;

namespace {

constexpr const char *kRecord = "/run/events";
constexpr const char *kPid = "0x1002";
constexpr const char *kExtra = "new load";
const std::string kNotice = std::string("Ordered restart; ") + kExtra;

// A process that subscribes from its main thread and journals its callback
// as `subscriber <pid> <cause> "<text>"`, or, should the call return,
// `subscriber <pid> result <n>`. Killed when the object goes.
class Subscriber {
  public:
    Subscriber()
    {
        process_.start([] {
            int32_t result = reboot_notification(kCauses, 1, callback, nullptr);
            board_state::journal("subscriber",
                                 std::to_string(getpid()) + " result " + std::to_string(result));
        });
    }

    bool wait_until_waiting() const
    {
        return process_.running() && wait_for_wchan(pid(), pid(), "wait_for_partner");
    }
    pid_t pid() const { return process_.pid(); }
    std::string callback_line(const std::string &text) const
    {
        return "subscriber " + std::to_string(pid()) + " 0 \"" + text + "\"";
    }

  private:
    static void callback(int32_t cause, const char *text, void *)
    {
        board_state::journal("subscriber", std::to_string(getpid()) + " " + std::to_string(cause) +
                                               " \"" + text + "\"");
    }

    ForkedProcess process_;
};

// A line of the journal or the event log with the event log's time stamp
// replaced by "<time>".
std::string without_time(const std::string &line)
{
    static const std::regex time_stamp(R"(\$\d{4}-\d\d-\d\d \d\d:\d\d:\d\d\.\d{3}\$)");
    return std::regex_replace(line, time_stamp, "$$<time>$$");
}

Lines without_time(const Lines &lines)
{
    Lines out;
    for (const std::string &line : lines)
        out.push_back(without_time(line));
    return out;
}

const std::string kVaskLine = "vask$Ordered restart$<time>$e2e$0$Cold$0$-$new load";

struct RoadCase : NamedCase {
    bool lmc_server;
    int slot;
    Lines lmc_traces;
};

class OrderedRoad : public NotifyTest {
  protected:
    void SetUp() override
    {
        NotifyTest::SetUp();
        std::error_code ignored;
        std::filesystem::remove_all(board_state::directory(), ignored);
        std::filesystem::remove("/var/log/vask/vask", ignored);
        std::filesystem::remove(kRecord, ignored);
    }

    // The servers, and both subscribers waiting for a broadcast.
    void start_board(bool lmc_server, EventAnswer answer)
    {
        std::string error;
        if (lmc_server) {
            morvin::sim::LmcServerConfig config;
            config.lmcs = {{1, 1, "0x1001"}, {1, 0, kPid}, {1, 1, "0x1003"}};
            lmc_ = morvin::sim::start_lmc_server(config, error);
            ASSERT_TRUE(lmc_) << error;
        }
        events_ = morvin::sim::start_event_server({answer, kRecord}, error);
        ASSERT_TRUE(events_) << error;
        for (auto &s : subscribers_) {
            s = std::make_unique<Subscriber>();
            ASSERT_TRUE(s->wait_until_waiting());
        }
    }

    // The whole journal of the order: the record, the boot mode, the
    // notice, both callbacks (in whichever order they came) and the board
    // restart.
    Lines expected_journal(const char *answer, int slot) const
    {
        Lines callbacks{subscribers_[0]->callback_line(kNotice),
                        subscribers_[1]->callback_line(kNotice)};
        std::sort(callbacks.begin(), callbacks.end());
        return {"tovik TAV Radio Initiates Ordered Cold Restart",
                "vask " + kVaskLine,
                "kelbo set_boot_mode 1",
                "event_server XLL_Restart \"" + kNotice + "\" " + answer,
                callbacks[0],
                callbacks[1],
                "kelbo restart_board " + std::to_string(slot) + " 256"};
    }

    static Lines journal()
    {
        Lines lines = without_time(read_lines(board_state::path("journal")));
        if (lines.size() >= 6 && lines[4].starts_with("subscriber ") &&
            lines[5].starts_with("subscriber "))
            std::sort(lines.begin() + 4, lines.begin() + 6);
        return lines;
    }

    // What the order traced after the LMC stage: the event server's answer
    // first, then one acknowledgement from each subscriber, in any order.
    Lines expected_traces(const Lines &lmc_traces, const char *notice_trace) const
    {
        Lines lines = lmc_traces;
        lines.push_back(notice_trace);
        Lines acks{ack_trace(subscribers_[0]->pid()), ack_trace(subscribers_[1]->pid())};
        std::sort(acks.begin(), acks.end());
        lines.insert(lines.end(), acks.begin(), acks.end());
        return lines;
    }

    static Lines with_sorted_tail(Lines lines, size_t tail)
    {
        if (lines.size() >= tail)
            std::sort(lines.end() - static_cast<long>(tail), lines.end());
        return lines;
    }

    ScopedEnv mode_{"SYS_MODE", std::nullopt};
    ScopedEnv lf_pid_{"SYS_LF_PID", std::nullopt};
    morvin::sim::ServerProcess lmc_;
    morvin::sim::ServerProcess events_;
    std::unique_ptr<Subscriber> subscribers_[2];
};

class OrderedRoads : public OrderedRoad, public testing::WithParamInterface<RoadCase> {};

} // namespace

TEST_P(OrderedRoads, every_stage_happens_once_in_order_and_nothing_waits_out_a_time_out)
{
    ASSERT_NO_FATAL_FAILURE(start_board(GetParam().lmc_server, EventAnswer::confirm));
    TraceCapture trace;
    Clock::time_point start = Clock::now();
    EXPECT_EQ(reboot_with_pid("e2e", kExtra, kPid), 0);
    double elapsed = seconds_since(start);

    // Each stage's own evidence, then the order in which the board saw them.
    EXPECT_EQ(without_time(read_lines("/var/log/vask/vask")), Lines{kVaskLine});
    Lines notes = read_lines(board_state::path("restart_log"));
    ASSERT_EQ(notes.size(), 1u);
    EXPECT_TRUE(notes[0].ends_with(" TAV Radio Initiates Ordered Cold Restart")) << notes[0];
    EXPECT_EQ(read_file(board_state::path("boot_mode")), "1\n");
    EXPECT_EQ(morvin::sim::read_event_record(kRecord),
              (std::vector<RecordedEvent>{{"XLL_Restart", kNotice}}));
    EXPECT_EQ(read_file(board_state::path("restart")), std::to_string(GetParam().slot) + " 256\n");
    EXPECT_EQ(journal(), expected_journal("confirm", GetParam().slot));

    // Everybody answered at once: no time-out was waited for.
    EXPECT_EQ(with_sorted_tail(trace.lines(), 2),
              expected_traces(GetParam().lmc_traces, "INFO: Distribute confirm."));
    EXPECT_LT(elapsed, 4.5) << "well within the 5 s acknowledgement time-out";
}

INSTANTIATE_TEST_SUITE_P(
    Lmc, OrderedRoads,
    testing::Values(RoadCase{"pid_of_an_lmc_that_asks_for_the_boot_mode", true, 1, {}},
                    RoadCase{"lmc_server_down",
                             false,
                             REBOOT_LMC_NONE,
                             {"ERROR: Cannot locate the server \"lmc_server\"",
                              "ERROR: Cannot locate or connect with lmc server"}}),
    testing::PrintToStringParamName());

// The one test that waits out the event server's 10 s.
TEST_F(OrderedRoad, silent_event_server_holds_the_order_up_for_its_wait_and_no_longer)
{
    ASSERT_NO_FATAL_FAILURE(start_board(true, EventAnswer::silent));
    TraceCapture trace;
    Clock::time_point start = Clock::now();
    EXPECT_EQ(reboot_with_pid("e2e", kExtra, kPid), 0);
    double elapsed = seconds_since(start);

    EXPECT_EQ(journal(), expected_journal("silent", 1));
    EXPECT_EQ(with_sorted_tail(trace.lines(), 2),
              expected_traces({}, "INFO: ABN: No application response on restart distribute."));
    EXPECT_GE(elapsed, 10.0);
    EXPECT_LT(elapsed, 14.5) << "the subscribers still acknowledged at once";
}
