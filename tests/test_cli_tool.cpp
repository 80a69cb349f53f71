// The morvin tool, run as a child process in the test's sandbox over the
// real library and the board-service substitutes: each subcommand's main
// path, its help, and the refusal of bad arguments.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "cli_child.h"
#include "files.h"

namespace {

const std::string kTool = MORVIN_TOOL_PATH;
const std::string kBoard = "/run/board";

child::Outcome morvin(std::vector<std::string> args, const std::vector<child::Variable> &env = {})
{
    args.insert(args.begin(), kTool);
    return child::run(args, env);
}

bool exists(const std::string &path)
{
    struct stat st {};
    return stat(path.c_str(), &st) == 0;
}

std::string trimmed(std::string text)
{
    while (!text.empty() && (text.back() == '\n' || text.back() == ' '))
        text.pop_back();
    return text;
}

// The event-log records, split into their fields.
std::vector<std::vector<std::string>> vask_records()
{
    std::vector<std::vector<std::string>> records;
    for (const std::string &line : read_lines("/var/log/vask/vask"))
        records.push_back(split(line, '$'));
    return records;
}

std::string test_name(std::string text)
{
    for (char &c : text) {
        if (!std::isalnum(static_cast<unsigned char>(c)))
            c = '_';
    }
    return text;
}

// ---------------------------------------------------------------------------
// Bad arguments: exit 2, one line on stderr, nothing on stdout, nothing done.

struct BadArgument {
    std::string name;
    std::vector<std::string> args;
};

void PrintTo(const BadArgument &c, std::ostream *out)
{
    *out << c.name;
}

class BadArgumentTest : public testing::TestWithParam<BadArgument> {};

TEST_P(BadArgumentTest, ExitsWithTwoAndOneLineAndDoesNothing)
{
    child::Outcome r = morvin(GetParam().args);
    EXPECT_EQ(r.status, 2);
    EXPECT_EQ(r.out, "");
    ASSERT_FALSE(r.err.empty());
    EXPECT_EQ(r.err.find('\n'), r.err.size() - 1) << r.err;
    EXPECT_EQ(r.err.rfind("morvin", 0), 0u) << r.err;
    EXPECT_FALSE(exists(kBoard + "/journal")) << "a board service was called";
    EXPECT_FALSE(exists("/run/restart/notifications")) << "a subscription was made";
}

INSTANTIATE_TEST_SUITE_P(
    Tool, BadArgumentTest,
    testing::Values(
        BadArgument{"no_command", {}}, BadArgument{"unknown_command", {"reboot"}},
        BadArgument{"restart_unknown_option", {"restart", "--bogus"}},
        BadArgument{"restart_slot_not_a_number", {"restart", "--slot", "3x"}},
        BadArgument{"restart_slot_out_of_range", {"restart", "--slot", "4294967296"}},
        BadArgument{"restart_pid_and_slot", {"restart", "--pid", "7", "--slot", "2"}},
        BadArgument{"restart_immediate_and_current", {"restart", "--immediate", "--current-slot"}},
        BadArgument{"restart_both_tests", {"restart", "--test", "--installation-test"}},
        BadArgument{"restart_current_slot_test", {"restart", "--current-slot", "--test"}},
        BadArgument{"restart_immediate_test", {"restart", "--immediate", "--installation-test"}},
        BadArgument{"restart_reason_by_slot", {"restart", "--reason", "3", "--slot", "1"}},
        BadArgument{"restart_reason_negative", {"restart", "--reason", "-3"}},
        BadArgument{"restart_missing_value", {"restart", "--pid"}},
        BadArgument{"restart_stray_argument", {"restart", "now"}},
        BadArgument{"power_cycle_kind", {"power-cycle", "--kind", "soft"}},
        BadArgument{"mode_stray_argument", {"mode", "3"}},
        BadArgument{"history_count_not_a_number", {"history", "-n", "ten"}},
        BadArgument{"history_count_missing", {"history", "-n"}},
        BadArgument{"wait_cause", {"wait", "--cause", "x"}},
        BadArgument{"notify_no_text", {"notify"}},
        BadArgument{"notify_two_texts", {"notify", "a", "b"}},
        BadArgument{"notify_text_too_long", {"notify", std::string(204, 'x')}},
        BadArgument{"notify_timeout", {"notify", "--timeout", "5s", "hi"}},
        BadArgument{"subscribers_stray_argument", {"subscribers", "all"}}),
    [](const testing::TestParamInfo<BadArgument> &p) { return p.param.name; });

// ---------------------------------------------------------------------------
// Help on every subcommand.

class HelpTest : public testing::TestWithParam<std::string> {};

TEST_P(HelpTest, PrintsUsageAndExitsWithZero)
{
    child::Outcome r = morvin({GetParam(), "--help"});
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.out.rfind("usage: morvin " + GetParam(), 0), 0u) << r.out;
    EXPECT_EQ(r.err, "");
    EXPECT_FALSE(exists(kBoard + "/journal"));
}

INSTANTIATE_TEST_SUITE_P(Tool, HelpTest,
                         testing::Values("restart", "power-cycle", "mode", "history", "wait",
                                         "notify", "subscribers"),
                         [](const testing::TestParamInfo<std::string> &p) {
                             return test_name(p.param);
                         });

TEST(ToolHelp, ListsEveryCommandAndTheExitCodes)
{
    child::Outcome r = morvin({"--help"});
    EXPECT_EQ(r.status, 0);
    for (const char *word : {"restart", "power-cycle", "mode", "history", "wait", "notify",
                             "subscribers", "255", "254", "253", "252"})
        EXPECT_NE(r.out.find(word), std::string::npos) << word;
}

// ---------------------------------------------------------------------------
// restart: each order reaches the board with its slot and type and leaves its
// record; a refused order leaves nothing. No LMC server runs in the sandbox.

struct RestartCase {
    std::string name;
    std::vector<std::string> args;
    std::vector<child::Variable> env;
    int status;
    std::string restart; // content of /run/board/restart, empty: none
    std::string reason;  // the event-log record's reason, empty: none
    std::string type_name;
};

void PrintTo(const RestartCase &c, std::ostream *out)
{
    *out << c.name;
}

class RestartTest : public testing::TestWithParam<RestartCase> {};

TEST_P(RestartTest, OrdersTheRestart)
{
    const RestartCase &c = GetParam();
    std::vector<std::string> args = {"restart", "--program", "tester", "--extra", "why"};
    args.insert(args.end(), c.args.begin(), c.args.end());
    child::Outcome r = morvin(args, c.env);
    EXPECT_EQ(r.status, c.status) << r.err;
    EXPECT_EQ(r.out, "");
    if (c.restart.empty()) {
        EXPECT_FALSE(exists(kBoard + "/restart"));
        EXPECT_NE(r.err.find("result"), std::string::npos) << r.err;
    } else {
        EXPECT_EQ(trimmed(read_file(kBoard + "/restart")), c.restart);
        EXPECT_EQ(r.err, "");
    }
    auto records = vask_records();
    if (c.reason.empty()) {
        EXPECT_TRUE(records.empty());
        return;
    }
    ASSERT_EQ(records.size(), 1u);
    ASSERT_GE(records[0].size(), 9u);
    EXPECT_EQ(records[0][1], c.reason);
    EXPECT_EQ(records[0][3], "tester");
    EXPECT_EQ(records[0][5], c.type_name);
    EXPECT_EQ(records[0][8], "why");
}

INSTANTIATE_TEST_SUITE_P(
    Tool, RestartTest,
    testing::Values(
        RestartCase{"by_pid", {"--pid", "77"}, {}, 0, "15 256", "Ordered restart", "Cold"},
        RestartCase{
            "by_pid_of_lf_pid", {}, {{"SYS_LF_PID", "9"}}, 0, "15 256", "Ordered restart", "Cold"},
        RestartCase{"with_test",
                    {"--pid", "77", "--test"},
                    {},
                    0,
                    "15 512",
                    "Ordered restart",
                    "Coldwtest"},
        RestartCase{"installation_test",
                    {"--installation-test"},
                    {},
                    0,
                    "15 1024",
                    "Ordered installation test",
                    "Cold"},
        RestartCase{
            "reason_number", {"--reason", "12"}, {}, 0, "15 256", "Ordered restart - 12", "Cold"},
        RestartCase{"reason_number_with_test",
                    {"--reason", "12", "--test"},
                    {},
                    0,
                    "15 512",
                    "Ordered restart",
                    "Coldwtest"},
        RestartCase{"negative_slot", {"--slot", "-1"}, {}, 0, "-1 256", "Ordered restart", "Cold"},
        RestartCase{
            "immediate", {"--immediate"}, {}, 0, "15 768", "Ordered immediate restart", "Cold"},
        RestartCase{"slot_without_lmc_server", {"--slot", "3"}, {}, 255, "", "", ""},
        RestartCase{"test_slot_without_lmc_server", {"--slot", "3", "--test"}, {}, 255, "", "", ""},
        RestartCase{"current_slot_without_lmc_server",
                    {"--current-slot"},
                    {{"SYS_CUR_SLOT", "2"}},
                    255,
                    "",
                    "",
                    ""},
        RestartCase{"current_slot_unset", {"--current-slot"}, {}, 253, "", "", ""}),
    [](const testing::TestParamInfo<RestartCase> &p) { return p.param.name; });

// ---------------------------------------------------------------------------
// power-cycle

TEST(PowerCycle, OrdersThePowerCycleWithItsKind)
{
    child::Outcome r = morvin({"power-cycle", "--kind", "3"});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(trimmed(read_file(kBoard + "/power_cycle")), "3");
    EXPECT_TRUE(vask_records().empty()) << "a power cycle writes no restart record";
}

TEST(PowerCycle, UnsupportedBoardExitsWith255AndOrdersNothing)
{
    ASSERT_EQ(mkdir(kBoard.c_str(), 0755), 0);
    std::FILE *f = std::fopen((kBoard + "/powercycle_supported").c_str(), "w");
    ASSERT_NE(f, nullptr);
    std::fputs("1\n", f);
    std::fclose(f);

    child::Outcome asked = morvin({"power-cycle", "--supported"});
    EXPECT_EQ(asked.status, 1);
    EXPECT_EQ(asked.out, "not supported (answer 1)\n");

    child::Outcome r = morvin({"power-cycle"});
    EXPECT_EQ(r.status, 255);
    EXPECT_NE(r.err.find("result -1"), std::string::npos) << r.err;
    EXPECT_FALSE(exists(kBoard + "/power_cycle"));
}

TEST(PowerCycle, SupportedBoardAnswersZero)
{
    child::Outcome r = morvin({"power-cycle", "--supported"});
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.out, "supported\n");
    EXPECT_FALSE(exists(kBoard + "/power_cycle"));
}

// ---------------------------------------------------------------------------
// mode: the answer by name, from the start-up environment.

struct ModeCase {
    std::string name;
    std::vector<child::Variable> env;
    std::string printed;
    std::string number;
};

void PrintTo(const ModeCase &c, std::ostream *out)
{
    *out << c.name;
}

class ModeTest : public testing::TestWithParam<ModeCase> {};

TEST_P(ModeTest, PrintsTheAnswerByName)
{
    child::Outcome r = morvin({"mode"}, GetParam().env);
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.out, GetParam().printed + "\n");
    child::Outcome n = morvin({"mode", "--number"}, GetParam().env);
    EXPECT_EQ(n.out, GetParam().number + "\n");
}

INSTANTIATE_TEST_SUITE_P(
    Tool, ModeTest,
    testing::Values(ModeCase{"unset", {}, "AUBOOT (0)", "0"},
                    ModeCase{"other_mode", {{"SYS_MODE", "auboot"}}, "OTHER (1)", "1"},
                    ModeCase{"with_test",
                             {{"SYS_RESET_CAUSE", "SYSTEM"},
                              {"SYS_RESTART_CAUSE", "ORDERED_WITH_TEST"},
                              {"SYS_MODE", "X"}},
                             "ORDERED_WITH_TEST (3)",
                             "3"},
                    ModeCase{"installation_test",
                             {{"SYS_RESET_CAUSE", "SYSTEM"},
                              {"SYS_RESTART_CAUSE", "ORDERED_INSTALLATION_TEST"}},
                             "ORDERED_INSTALLATION_TEST (2)",
                             "2"},
                    ModeCase{"test_after_power_on",
                             {{"SYS_RESET_CAUSE", "POWER_ON"},
                              {"SYS_RESTART_CAUSE", "ORDERED_WITH_TEST"}},
                             "AUBOOT (0)",
                             "0"}),
    [](const testing::TestParamInfo<ModeCase> &p) { return p.param.name; });

// ---------------------------------------------------------------------------
// history

class History : public testing::Test {
  protected:
    void SetUp() override
    {
        ASSERT_EQ(morvin({"restart", "--immediate", "--program", "first", "--extra", "one"}).status,
                  0);
        ASSERT_EQ(
            morvin({"restart", "--test", "--program", "second", "--extra", "two words"}).status, 0);
        ASSERT_EQ(
            morvin({"restart", "--reason", "7", "--program", "third", "--extra", "three"}).status,
            0);
    }
};

TEST_F(History, TableShowsTheRecordsOldestFirst)
{
    child::Outcome r = morvin({"history"});
    ASSERT_EQ(r.status, 0) << r.err;
    auto lines = split(r.out, '\n');
    ASSERT_EQ(lines.size(), 5u) << r.out; // heading, three rows, the last line feed
    EXPECT_NE(lines[0].find("TIME"), std::string::npos);
    EXPECT_NE(lines[0].find("PROGRAM"), std::string::npos);
    EXPECT_NE(lines[1].find("first"), std::string::npos);
    EXPECT_NE(lines[1].find("Ordered immediate restart"), std::string::npos);
    EXPECT_NE(lines[2].find("second"), std::string::npos);
    EXPECT_NE(lines[2].find("Coldwtest"), std::string::npos);
    EXPECT_NE(lines[2].find("two words"), std::string::npos);
    EXPECT_NE(lines[3].find("Ordered restart - 7"), std::string::npos);
    // The columns line up: each program starts where its heading does.
    size_t column = lines[0].find("PROGRAM");
    EXPECT_EQ(lines[1].find("first"), column);
    EXPECT_EQ(lines[3].find("third"), column);
}

TEST_F(History, CountKeepsTheLastRecords)
{
    child::Outcome r = morvin({"history", "-n", "1"});
    ASSERT_EQ(r.status, 0);
    EXPECT_EQ(r.out.find("first"), std::string::npos);
    EXPECT_EQ(r.out.find("second"), std::string::npos);
    EXPECT_NE(r.out.find("third"), std::string::npos);
}

TEST_F(History, JsonCarriesEveryField)
{
    child::Outcome r = morvin({"history", "--json", "-n", "2"});
    ASSERT_EQ(r.status, 0);
    auto list = nlohmann::json::parse(r.out);
    ASSERT_TRUE(list.is_array());
    ASSERT_EQ(list.size(), 2u);
    EXPECT_EQ(list[0]["program"], "second");
    EXPECT_EQ(list[0]["reason"], "Ordered restart");
    EXPECT_EQ(list[0]["extra"], "two words");
    EXPECT_EQ(list[0]["restart_kind"], 2);
    EXPECT_EQ(list[0]["restart_kind_name"], "Coldwtest");
    EXPECT_EQ(list[0]["reboot_reason"], 4294967295u);
    EXPECT_EQ(list[0]["load_module"], "");
    EXPECT_EQ(list[0]["pid"], "0");
    EXPECT_EQ(list[1]["program"], "third");
    EXPECT_EQ(list[1]["reboot_reason"], 7);
    EXPECT_EQ(list[1]["restart_kind"], 0);
    EXPECT_FALSE(list[1]["time"].get<std::string>().empty());
}

TEST_F(History, CountBelowOneIsTheLibrarysInvalidArgument)
{
    child::Outcome r = morvin({"history", "-n", "0"});
    EXPECT_EQ(r.status, 253);
    EXPECT_EQ(r.out, "");
    EXPECT_NE(r.err.find("result -3"), std::string::npos);
}

TEST(HistoryEmpty, SaysSoAndGivesAnEmptyJsonArray)
{
    child::Outcome r = morvin({"history"});
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.out, "no restart records\n");
    child::Outcome j = morvin({"history", "--json"});
    EXPECT_EQ(nlohmann::json::parse(j.out), nlohmann::json::array());
}

// ---------------------------------------------------------------------------
// wait, notify, subscribers

constexpr const char *kNotifications = "/run/restart/notifications";

std::string pipe_of(pid_t pid)
{
    return std::string(kNotifications) + "/" + std::to_string(pid) + ".fifo";
}

TEST(Notification, WaitPrintsTheNotificationAcknowledgesAndStays)
{
    const std::string output = "/run/wait.out";
    child::Background waiter({kTool, "wait", "--cause", "0"}, output);
    ASSERT_TRUE(child::eventually([&] { return exists(pipe_of(waiter.pid())); }));

    child::Outcome listed = morvin({"subscribers"});
    EXPECT_EQ(listed.status, 0);
    auto lines = split(listed.out, '\n');
    ASSERT_GE(lines.size(), 2u) << listed.out;
    EXPECT_NE(lines[0].find("TID"), std::string::npos);
    std::vector<std::string> row;
    for (std::string word : split(lines[1], ' '))
        if (!word.empty())
            row.push_back(word);
    ASSERT_EQ(row.size(), 6u) << lines[1];
    EXPECT_EQ(row[0], std::to_string(waiter.pid()));
    EXPECT_EQ(row[1], std::to_string(waiter.pid()));
    EXPECT_EQ(row[2], "morvin");
    EXPECT_EQ(row[4], "alive");
    EXPECT_EQ(row[5], pipe_of(waiter.pid()));
    EXPECT_TRUE(waiter.running()) << "listing woke the subscriber";

    // The subscriber may not be reading its pipe yet when the first
    // broadcast comes (it is then passed over): broadcast until it answers.
    bool notified = child::eventually([&] {
        EXPECT_EQ(morvin({"notify", "--cause", "4", "--timeout", "1", "going down"}).status, 0);
        return read_file(output).find('\n') != std::string::npos;
    });
    ASSERT_TRUE(notified);
    EXPECT_EQ(read_file(output), "restart notification: cause 4, \"going down\"\n");
    // After its acknowledgement the subscriber sleeps until the restart.
    EXPECT_TRUE(waiter.running());
}

TEST(Notification, SubscribersTellsAGoneThread)
{
    {
        child::Background waiter({kTool, "wait"}, "/dev/null");
        ASSERT_TRUE(child::eventually([&] { return exists(pipe_of(waiter.pid())); }));
    }
    child::Outcome r = morvin({"subscribers"});
    EXPECT_EQ(r.status, 0);
    EXPECT_NE(r.out.find("gone"), std::string::npos) << r.out;
    EXPECT_EQ(r.out.find("alive"), std::string::npos) << r.out;
}

TEST(Notification, SubscribersWithoutADirectory)
{
    child::Outcome r = morvin({"subscribers"});
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.out, "no subscribers (/run/restart/notifications does not exist)\n");
}

TEST(Notification, NotifyWithoutSubscribersReturnsAtOnce)
{
    child::Outcome r = morvin({"notify", "--timeout", "60", "nobody"});
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.out, "");
}

} // namespace
