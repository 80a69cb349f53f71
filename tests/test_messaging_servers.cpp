// The LMC server client and the restart notice against the simulated
// servers, each a process of its own, inside this test's sandbox (its own
// mailbox directory): the configured list, every fault switch, the two long
// waits once each, and threads that query at once.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <functional>
#include <map>
#include <mutex>
#include <regex>
#include <string>
#include <thread>
#include <vector>

#include "board_state.h"
#include "booti/lmc_server_messages.h"
#include "files.h"
#include "lumo.h"
#include "morvin.h"
#include "named_case.h"
#include "pactum.h"
#include "sim_servers.h"
#include "stop_and_continue.h"
#include "trace_capture.h"

using Lines = std::vector<std::string>;
using morvin::sim::EventAnswer;
using morvin::sim::LmcServerConfig;
using morvin::sim::RecordedEvent;

namespace morvin::sim {

// A failed comparison shows the events as text, not as the bytes of their
// strings' storage.
inline void PrintTo(const RecordedEvent &event, std::ostream *os)
{
    *os << '{' << testing::PrintToString(event.name) << ", " << testing::PrintToString(event.text)
        << '}';
}

} // namespace morvin::sim

namespace {

// The balance of messages the library has allocated and not yet released. It is a snapshot, so it
// is read when no query is under way.
long held()
{
    lumo_counts counts{};
    __lumo_counts(&counts, __FILE__, __LINE__);
    return static_cast<long>(counts.allocated - counts.released);
}

// Tests start the servers they need themselves. TearDown then checks the message balance and stops
// the servers that were started.
class ServerTest : public testing::Test {
  protected:
    void TearDown() override
    {
        // This is an expectation and not an assertion, so the servers below are still stopped when
        // the balance is wrong.
        EXPECT_EQ(held(), 0) << "every message the library received was released";
        for (morvin::sim::ServerProcess *server : {&lmc_, &events_}) {
            // Most tests start one of the two servers at most, so stop() is asked only of a member
            // that tests true.
            if (*server) {
                EXPECT_EQ(server->stop(), 0) << "a server ends cleanly on SIGTERM";
            }
        }
    }

    // A failed assertion in here returns from this helper and not from the test that called it.
    // The tests that query therefore assert the result of the set-up next.
    void start_lmc(const LmcServerConfig &config)
    {
        std::string error;
        lmc_ = morvin::sim::start_lmc_server(config, error);
        ASSERT_TRUE(lmc_) << error;
    }

    void start_events(EventAnswer answer)
    {
        std::string error;
        events_ = morvin::sim::start_event_server({answer, kRecord}, error);
        ASSERT_TRUE(events_) << error;
    }

    // The server is told to record under this path and the tests read the record back from it, so
    // both sides have to use the same constant.
    static constexpr const char *kRecord = "/run/events";
    morvin::sim::ServerProcess lmc_;
    morvin::sim::ServerProcess events_;
};

LmcServerConfig four_slots()
{
    LmcServerConfig config;
    // A slot's number is its place in this list. The first value is 1 for a valid slot. The second
    // comes back inverted as the flag: slot 0 holds 1 and answers flag 0, slot 1 holds 0 and
    // answers flag 1. Slots 2 and 3 share a pid, so a look-up has to get past the invalid one.
    config.lmcs = {{1, 1, "0x1001"}, {1, 0, "0x1002"}, {0, 0, "0x1003"}, {1, 1, "0x1003"}};
    return config;
}

// Result and flag are compared as one value, so a failed comparison prints both.
struct Answer {
    int32_t result;
    char flag;
    bool operator==(const Answer &) const = default;
};

std::ostream &operator<<(std::ostream &out, const Answer &a)
{
    // Without the cast the flag would go out as a raw character, and a 0 or 1 would be an
    // unprintable byte in the failure message.
    return out << "{" << a.result << ", flag " << int(a.flag) << "}";
}

Answer check(uint32_t slot)
{
    // The flag starts from a known value: if the call does not write it, the answer holds 0 and
    // not an indeterminate byte.
    char flag = 0;
    int32_t result = reboot_lmc_server_check_lmc(slot, &flag);
    return {result, flag};
}

// Here the result is a slot number, or REBOOT_LMC_NONE when no slot was found, whereas check()
// gives 0 or 1.
Answer lookup(const char *pid)
{
    char flag = 0;
    int32_t result = reboot_lmc_server_get_lmc_from_pid(pid, &flag);
    return {result, flag};
}

double seconds_since(std::chrono::steady_clock::time_point start)
{
    // The steady clock is not moved when the system time is set, so the bounds on the long waits
    // hold.
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

// The lateness allowed after a wait that was stopped and continued, turned into seconds so that it
// can be added to the limits below.
const double kLateness = std::chrono::duration<double>(StopAndContinue::kLateness).count();

} // namespace

TEST_F(ServerTest, check_and_lookup_answer_from_the_configured_list)
{
    start_lmc(four_slots());
    TraceCapture trace;
    ASSERT_EQ(reboot_lmc_server_init(), 0);
    EXPECT_EQ(check(0), (Answer{0, 0}));
    EXPECT_EQ(check(1), (Answer{0, 1}));
    EXPECT_EQ(check(2), (Answer{1, 1}));
    // Slot 4 is one past the end of the four-entry list. It fails with flag 0, while the invalid
    // slot 2, which is in the list, fails with flag 1.
    EXPECT_EQ(check(4), (Answer{1, 0}));
    EXPECT_EQ(lookup("0x1003"), (Answer{3, 0})) << "the invalid slot 2 is passed over";
    EXPECT_EQ(lookup("0x1002"), (Answer{1, 1}));
    // An unknown pid that the server has answered for gives flag 1. The fault tests below get the
    // same result with flag 0, so the flag tells the two apart.
    EXPECT_EQ(lookup("0x9999"), (Answer{REBOOT_LMC_NONE, 1}));
    // The capture began before the set-up, so this covers the set-up as well: a slot or pid that
    // is refused by a proper answer leaves no trace.
    EXPECT_EQ(trace.lines(), Lines{});
}

TEST_F(ServerTest, the_sample_list_serves_from_its_config_file)
{
    LmcServerConfig config;
    // The macro has to expand to a string literal, since it is joined to the path by literal
    // concatenation.
    config.config_file = MORVIN_SOURCE_DIR "/sim/lmc_server.conf";
    start_lmc(config);
    ASSERT_EQ(reboot_lmc_server_init(), 0);
    // These expectations rest on the entries of the sample file, so a change to its slots 1, 2 or
    // 3 has to be matched here.
    EXPECT_EQ(lookup("0x1004"), (Answer{3, 0}));
    EXPECT_EQ(lookup("0x1002"), (Answer{1, 1}));
    EXPECT_EQ(check(2), (Answer{1, 0}));
}

TEST_F(ServerTest, every_setup_is_a_new_connection_and_the_old_one_still_answers)
{
    start_lmc(four_slots());
    // The set-up is repeated without any closing step between, and slot 0 has to answer after each
    // of the three.
    for (int i = 0; i < 3; ++i) {
        ASSERT_EQ(reboot_lmc_server_init(), 0);
        EXPECT_EQ(check(0), (Answer{0, 0}));
    }
}

TEST_F(ServerTest, a_server_that_has_gone_cannot_be_located)
{
    TraceCapture trace;
    // No server runs yet, so the set-up fails at once. It has to succeed after the start below,
    // which shows that the failure is not remembered.
    EXPECT_EQ(reboot_lmc_server_init(), 1);
    start_lmc(four_slots());
    ASSERT_EQ(reboot_lmc_server_init(), 0);
    EXPECT_EQ(lmc_.stop(), 0);
    EXPECT_EQ(reboot_lmc_server_init(), 1);
    // One trace for each of the two failed set-ups; the successful one between them adds none.
    EXPECT_EQ(trace.lines(), (Lines{"ERROR: Cannot locate the server \"lmc_server\"",
                                    "ERROR: Cannot locate the server \"lmc_server\""}));
}

// ---------------------------------------------------------------------------
// The fault switches whose answers arrive: the query or the set-up fails
// with the trace of the fault.

namespace {

// One switch, set on top of the four-slot list, with the set-up's expected result and the pattern
// that every traced line has to match.
struct FaultCase : NamedCase {
    std::function<void(LmcServerConfig &)> fault;
    int32_t init_result;
    const char *trace; // a regular expression
};

} // namespace

class Faults : public ServerTest, public testing::WithParamInterface<FaultCase> {};

TEST_P(Faults, fault_fails_the_exchange_with_its_trace)
{
    LmcServerConfig config = four_slots();
    GetParam().fault(config);
    start_lmc(config);
    TraceCapture trace;
    ASSERT_EQ(reboot_lmc_server_init(), GetParam().init_result);
    // A rejected set-up leaves no connection to ask over, so the queries run only where the set-up
    // succeeds despite the switch.
    if (GetParam().init_result == 0) {
        // Slot 1 and pid 0x1002 would be answered properly without the fault, so these failures
        // come from the switch alone.
        EXPECT_EQ(check(1), (Answer{1, 0}));
        EXPECT_EQ(lookup("0x1002"), (Answer{REBOOT_LMC_NONE, 0}));
    }
    Lines lines = trace.lines();
    // The loop below would pass on an empty list, and lines[0] is read after it.
    ASSERT_FALSE(lines.empty());
    std::smatch m;
    for (const std::string &line : lines)
        EXPECT_TRUE(std::regex_match(line, std::regex(GetParam().trace))) << line;
    // Only the two reference faults trace an expected and a received number; the rejected set-up
    // does not match and skips this. The switch sends the right number plus one: 0x00000234
    // expected, 0x00000235 received.
    if (std::regex_match(lines[0], m, std::regex(".*expected (0x[0-9a-f]{8}), received (.*)"))) {
        EXPECT_EQ(std::stoul(m[2], nullptr, 16), std::stoul(m[1], nullptr, 16) + 1) << lines[0];
    }
}

// The patterns have to match whole lines, so the parentheses of the reject trace are escaped. The
// connection reference is spelt out because 0x234 is expected there, while the procedure reference
// is left open as eight hex digits. The reject reason 0x42 comes back both as the set-up's result
// and in the trace.
INSTANTIATE_TEST_SUITE_P(
    Switch, Faults,
    testing::Values(FaultCase{"wrong_procedure_ref",
                              [](LmcServerConfig &c) { c.wrong_procedure_ref = true; }, 0,
                              "ERROR: \"lmc_server\" replied with invalid procedure_ref; expected "
                              "0x[0-9a-f]{8}, received 0x[0-9a-f]{8}"},
                    FaultCase{"wrong_connection_ref",
                              [](LmcServerConfig &c) { c.wrong_connection_ref = true; }, 0,
                              "ERROR: \"lmc_server\" replied with invalid connection_ref; expected "
                              "0x00000234, received 0x00000235"},
                    FaultCase{"setup_reject", [](LmcServerConfig &c) { c.setup_reject = 0x42; },
                              0x42, "ERROR: Connection to \"lmc_server\" failed\\(reason:0x42\\)"}),
    testing::PrintToStringParamName());

// A wrongly numbered reply never passes the query's filter, so through the
// real service it is a reply that never came; the switch is seen here on a
// connection of the test's own.
TEST_F(ServerTest, wrong_message_number_switch_answers_with_another_number)
{
    LmcServerConfig config = four_slots();
    config.wrong_message_number = true;
    start_lmc(config);
    uint32_t server = lumo_locate("lmc_server");
    ASSERT_NE(server, LUMO_NO_MAILBOX);
    const uint32_t versions[] = {2};
    uint32_t server_ref = 0;
    // Both sides exchange references here: 0x234 is this side's, which the reply has to carry, and
    // server_ref receives the server's, which the request below has to carry.
    ASSERT_EQ(pactum(server, 70, 0x234, 1, versions, LMC_SERVER_CONN_MSG_NUMBERS, 0, &server_ref,
                     nullptr),
              0);
    void *req = lumo_alloc(sizeof(lmc_list_req), LMC_SERVER_LMC_LIST_REQ);
    lmc_list_req fields{LMC_SERVER_LMC_LIST_REQ, 71, server_ref, 0};
    std::memcpy(req, &fields, sizeof fields);
    // The request is not freed here after it is sent, yet TearDown expects a balance of zero.
    ASSERT_EQ(lumo_send(&req, server, LUMO_OWN_MAILBOX), 0);
    // The list names no message number, so the reply is taken whatever its number is. A filter on
    // the proper number would keep out the very message this test is after.
    const uint32_t any[] = {0};
    void *reply = lumo_receive(any, 5000, server);
    ASSERT_NE(reply, nullptr);
    lmc_list_reply head{};
    // The size is checked before the header is copied out of the message: one header and four
    // entries.
    ASSERT_EQ(lumo_size(&reply), sizeof head + 4 * sizeof(lmc_entry));
    std::memcpy(&head, reply, sizeof head);
    // The header has been copied, so the reply can go before the expectations. Without this the
    // balance in TearDown would be off by one.
    lumo_free(&reply);
    EXPECT_EQ(head.msg_no, LMC_SERVER_LMC_LIST_REPLY + 1);
    EXPECT_EQ(head.procedure_ref, 71u);
    EXPECT_EQ(head.connection_ref, 0x234u);
    EXPECT_EQ(head.lmc_count, 4u);
}

// The two long waits end at their deadlines on the monotonic clock, even
// when the process is stopped for 2 s half a second into the wait.
TEST_F(ServerTest, no_reply_switch_leaves_the_query_to_its_5_s_time_out)
{
    LmcServerConfig config = four_slots();
    config.no_reply = true;
    start_lmc(config);
    ASSERT_EQ(reboot_lmc_server_init(), 0) << "the set-up is still answered";
    TraceCapture trace;
    std::chrono::steady_clock::time_point start;
    {
        // The stop falls inside the query's wait. If the 2 s of standstill were not counted, the 5
        // s wait would last about 7 s.
        StopAndContinue stop(std::chrono::milliseconds(500), std::chrono::milliseconds(2000));
        ASSERT_TRUE(stop);
        start = std::chrono::steady_clock::now();
        EXPECT_EQ(check(0), (Answer{1, 0}));
    }
    EXPECT_GE(seconds_since(start), 5.0);
    EXPECT_LE(seconds_since(start), 5.0 + kLateness);
    EXPECT_EQ(trace.lines(), Lines{"ERROR: \"lmc_server\" did not reply within 5 seconds"});
}

// The late-reply switch: the first list request is answered after the
// client's 5 s have passed, and the answer lands in the mailbox of the
// thread that asked.

namespace {

// Half a second past the client's 5 s, so the first query has given up before its answer is sent.
constexpr uint32_t kLateMs = 5500;

// Waits up to 10 s for the server to journal that its late reply went out.
bool late_reply_sent()
{
    for (int i = 0; i < 1000; ++i) {
        for (const std::string &line : read_lines(board_state::path("journal"))) {
            // Two fragments are looked for because the text between them is not fixed here.
            if (line.find("lmc_server list ") != std::string::npos &&
                line.find(" answered late") != std::string::npos)
                return true;
        }
        usleep(10000);
    }
    return false;
}

} // namespace

TEST_F(ServerTest, a_late_reply_spoils_none_of_the_threads_later_queries)
{
    LmcServerConfig config = four_slots();
    config.late_reply_ms = kLateMs;
    start_lmc(config);
    ASSERT_EQ(reboot_lmc_server_init(), 0);
    TraceCapture trace;
    EXPECT_EQ(check(1), (Answer{1, 0})) << "the first query times out";
    // Without this wait the second query could be over before the late reply is in the mailbox,
    // and the procedure_ref trace expected below would be missing.
    ASSERT_TRUE(late_reply_sent());
    EXPECT_EQ(check(1), (Answer{0, 1})) << "the late reply is passed over";
    EXPECT_EQ(lookup("0x1003"), (Answer{3, 0}));
    EXPECT_EQ(check(0), (Answer{0, 0}));
    Lines lines = trace.lines();
    // One line is the first query's time-out, the other the late reply met by the second query.
    // The last two queries add none, so the late reply was met once.
    ASSERT_EQ(lines.size(), 2u);
    EXPECT_EQ(lines[0], "ERROR: \"lmc_server\" did not reply within 5 seconds");
    EXPECT_TRUE(std::regex_match(lines[1], std::regex("ERROR: \"lmc_server\" replied with invalid "
                                                      "procedure_ref; expected 0x[0-9a-f]{8}, "
                                                      "received 0x[0-9a-f]{8}")))
        << lines[1];
    // TearDown: the late reply was released along with every other.
}

TEST_F(ServerTest, a_late_reply_does_not_lengthen_the_wait_that_it_lands_in)
{
    LmcServerConfig config = four_slots();
    config.late_reply_ms = 8000; // 3 s into the second query's wait
    // Keeps the second query unanswered as well, so that its wait runs to the end; the late reply
    // to the first still goes out.
    config.no_reply = true;
    start_lmc(config);
    ASSERT_EQ(reboot_lmc_server_init(), 0);
    EXPECT_EQ(check(0), (Answer{1, 0}));
    // Captured from here on, so the first query's own time-out is not among the lines.
    TraceCapture trace;
    auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(check(0), (Answer{1, 0}));
    double waited = seconds_since(start);
    EXPECT_GE(waited, 5.0);
    // A wait begun anew when the late reply came in would end 3 + 5 = 8 s after the start, past
    // this limit.
    EXPECT_LT(waited, 7.0) << "the wait went on with the time left, not 5 s anew";
    Lines lines = trace.lines();
    ASSERT_EQ(lines.size(), 2u);
    EXPECT_NE(lines[0].find("invalid procedure_ref"), std::string::npos) << lines[0];
    EXPECT_EQ(lines[1], "ERROR: \"lmc_server\" did not reply within 5 seconds");
}

// Eight threads at once, 100 rounds each, order restarts by slot and by pid
// and ask the server themselves: every answer is the one to the thread's
// own query. The slots that the by-pid orders restarted are read back from
// the board journal, as a count per slot.
TEST_F(ServerTest, threads_ordering_at_once_each_get_their_own_answer)
{
    start_lmc(four_slots());
    struct Case {
        int32_t slot;
        int32_t by_slot; // the order's result
        const char *pid;
        int32_t pid_slot;
    };
    // Slot 2 is invalid and slot 4 is outside the list, so both are rejected by slot. Their pids
    // are a shared one that resolves to slot 3 and one that no slot has.
    const Case cases[] = {{0, REBOOT_RESULT_OK, "0x1001", 0},
                          {1, REBOOT_RESULT_OK, "0x1002", 1},
                          {2, REBOOT_RESULT_REJECTED, "0x1003", 3},
                          {4, REBOOT_RESULT_REJECTED, "0x9999", REBOOT_LMC_NONE}};
    constexpr int kThreads = 8;
    constexpr int kRounds = 100;
    std::mutex mutex;
    Lines wrong;
    std::map<std::string, int> expected;
    auto order = [&](int thread) {
        for (int round = 0; round < kRounds; ++round) {
            // Threads start at different cases: in round 0 threads 0 to 3 ask for cases 0 to 3,
            // and thread 4 begins again at case 0. Neighbours thus ask different questions at the
            // same time, and an answer that went to the wrong thread would show.
            const Case &c = cases[(thread + round) % std::size(cases)];
            int32_t by_slot = reboot_with_slot("threads", "", c.slot);
            int32_t init = reboot_lmc_server_init();
            Answer direct = lookup(c.pid);
            // The result is not looked at; what this order did is checked through the journal
            // counts at the end.
            reboot_with_pid("threads", "", c.pid);
            // Taken after the calls, so that the queries of the threads overlap. It guards the two
            // containers that the threads share.
            std::lock_guard lock(mutex);
            if (by_slot != c.by_slot || init != 0 || direct.result != c.pid_slot)
                wrong.push_back("thread " + std::to_string(thread) + " round " +
                                std::to_string(round) + ": slot " + std::to_string(c.slot) +
                                " gave " + std::to_string(by_slot) + ", pid " + c.pid + " gave " +
                                std::to_string(direct.result));
            if (by_slot == REBOOT_RESULT_OK)
                ++expected["kelbo restart_board " + std::to_string(c.slot) + " 256"];
            // Counted for every by-pid order, the unknown pid included: its line carries
            // REBOOT_LMC_NONE as the slot. Each case comes up 8 * 100 / 4 = 200 times, so slots 0
            // and 1 end at 400 lines each, slot 3 and REBOOT_LMC_NONE at 200 each.
            ++expected["kelbo restart_board " + std::to_string(c.pid_slot) + " 256"];
        }
    };
    std::vector<std::thread> threads;
    for (int thread = 0; thread < kThreads; ++thread)
        threads.emplace_back(order, thread);
    for (std::thread &thread : threads)
        thread.join();
    // Prints ten of the wrong answers at most, since a general failure would give hundreds.
    EXPECT_EQ(wrong.size(), 0u) << testing::PrintToString(
        Lines(wrong.begin(), wrong.begin() + std::min<size_t>(wrong.size(), 10)));
    std::map<std::string, int> restarts;
    for (const std::string &line : read_lines(board_state::path("journal"))) {
        // A match at position 0 is a prefix test; journal lines of other kinds are left out of the
        // count.
        if (line.rfind("kelbo restart_board ", 0) == 0)
            ++restarts[line];
    }
    // Comparing whole maps also catches a restart of a slot that nobody ordered.
    EXPECT_EQ(restarts, expected);
}

TEST_F(ServerTest, ready_file_tells_scripts_that_the_server_is_up)
{
    std::string error;
    // Started directly because start_lmc() takes a configuration and not raw command-line options.
    lmc_ =
        morvin::sim::start_server("morvin-lmc-server", {"--ready-file", "/run/lmc.ready"}, error);
    ASSERT_TRUE(lmc_) << error;
    // The file holds the server's process id and a newline, so a script can both wait for it and
    // signal the server.
    EXPECT_EQ(read_file("/run/lmc.ready"), std::to_string(lmc_.pid()) + "\n");
    EXPECT_EQ(lmc_.stop(), 0);
    struct stat st {};
    EXPECT_NE(stat("/run/lmc.ready", &st), 0) << "removed at exit";
}

TEST_F(ServerTest, bad_options_keep_a_server_from_starting)
{
    std::string error;
    EXPECT_FALSE(morvin::sim::start_server("morvin-lmc-server", {"--lmc", "1"}, error));
    // A server that ends over its options is reported as one that never became ready.
    EXPECT_NE(error.find("did not become ready"), std::string::npos) << error;
    EXPECT_FALSE(morvin::sim::start_server("morvin-event-server", {"--answer", "maybe"}, error));
}

// ---------------------------------------------------------------------------
// The event server.

TEST_F(ServerTest, confirmed_event_is_recorded_and_journaled)
{
    start_events(EventAnswer::confirm);
    TraceCapture trace;
    reboot_event_server_restart_notice("XLL_Restart", "Ordered restart; why");
    EXPECT_EQ(trace.lines(), Lines{"INFO: Distribute confirm."});
    // Read without any waiting, so the test relies on the event being recorded before the notice
    // gets its answer.
    EXPECT_EQ(morvin::sim::read_event_record(kRecord),
              (std::vector<RecordedEvent>{{"XLL_Restart", "Ordered restart; why"}}));
    EXPECT_EQ(read_lines(board_state::path("journal")),
              Lines{"event_server XLL_Restart \"Ordered restart; why\" confirm"});
}

TEST_F(ServerTest, rejected_event_is_traced_as_an_error)
{
    start_events(EventAnswer::reject);
    TraceCapture trace;
    reboot_event_server_restart_notice("XLL_PowerCycle", "");
    EXPECT_EQ(trace.lines(), Lines{"ERROR: Distribute reject."});
    // A rejected event is recorded like a confirmed one, and an empty text comes back as an empty
    // string.
    EXPECT_EQ(morvin::sim::read_event_record(kRecord),
              (std::vector<RecordedEvent>{{"XLL_PowerCycle", ""}}));
}

TEST_F(ServerTest, long_name_arrives_cut_and_any_text_whole)
{
    start_events(EventAnswer::confirm);
    const std::string name(40, 'N');
    // Tab, newline, backslash, quotes and a control character would each break a record that
    // stored the text unescaped.
    const std::string text = "tab\there\nnew line \\ \"quoted\" \x01";
    reboot_event_server_restart_notice(name.c_str(), text.c_str());
    // Of the 40 characters of the name 31 arrive, while the text is compared whole.
    EXPECT_EQ(morvin::sim::read_event_record(kRecord),
              (std::vector<RecordedEvent>{{name.substr(0, 31), text}}));
}

TEST_F(ServerTest, silent_event_server_leaves_the_notice_to_its_10_s_time_out)
{
    start_events(EventAnswer::silent);
    TraceCapture trace;
    std::chrono::steady_clock::time_point start;
    {
        // As for the 5 s wait above: 2 s of standstill that were not counted would push the end to
        // about 12 s.
        StopAndContinue stop(std::chrono::milliseconds(500), std::chrono::milliseconds(2000));
        ASSERT_TRUE(stop);
        start = std::chrono::steady_clock::now();
        reboot_event_server_restart_notice("XLL_Restart", "t");
    }
    EXPECT_GE(seconds_since(start), 10.0);
    EXPECT_LE(seconds_since(start), 10.0 + kLateness);
    // The missing answer is traced as INFO, unlike the reject, which is an ERROR.
    EXPECT_EQ(trace.lines(), Lines{"INFO: ABN: No application response on restart distribute."});
    // The silent server did take the event in; what it withholds is the answer.
    EXPECT_EQ(morvin::sim::read_event_record(kRecord),
              (std::vector<RecordedEvent>{{"XLL_Restart", "t"}}));
}

TEST_F(ServerTest, no_event_server_is_traced)
{
    TraceCapture trace;
    reboot_event_server_restart_notice("XLL_Restart", "t");
    EXPECT_EQ(trace.lines(), Lines{"ERROR: Cannot locate the server \"EVENT_SERVER\""});
}
