// The morvin tool, run as a child process in the test's sandbox over the
// real library and the board-service substitutes: each subcommand's main
// path, its help, its exit codes, its JSON, and the refusal of bad
// arguments.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <nlohmann/json.hpp>
#include <string>
#include <thread>
#include <vector>

#include "cli_child.h"
#include "files.h"
#include "morvin_base/unique_fd.h"
#include "named_case.h"
#include "run_under.h"

namespace {

const std::string kTool = MORVIN_TOOL_PATH;
// The board substitutes read their settings from this folder, such as powercycle_supported, and
// leave what was ordered in it, so tests reach both sides through plain files.
const std::string kBoard = "/run/board";
// Holds one pipe for each subscribed thread, named by pipe_of(). The folder's absence shows that
// nobody has subscribed.
constexpr const char *kNotifications = "/run/restart/notifications";

// Runs the tool to its end and returns its exit status and both outputs. The list is taken by
// value, so putting the tool's path in front does not change the caller's arguments.
child::Outcome morvin(std::vector<std::string> args, const std::vector<child::Variable> &env = {})
{
    args.insert(args.begin(), kTool);
    return child::run(args, env);
}

// Any failure of stat() counts as absent, not just a missing file.
bool exists(const std::string &path)
{
    struct stat st {};
    return stat(path.c_str(), &st) == 0;
}

// An empty part is found in every text, so a case that leaves its expected message empty places no
// demand on it.
bool contains(const std::string &text, const std::string &part)
{
    return text.find(part) != std::string::npos;
}

// Strips line feeds and blanks from the end alone, so that a board file holding "15 256\n"
// compares equal to "15 256".
std::string trimmed(std::string text)
{
    while (!text.empty() && (text.back() == '\n' || text.back() == ' '))
        text.pop_back();
    return text;
}

// Writes a file, with its folders: a board setting, or something in the way.
void put(const std::string &path, const std::string &text)
{
    // A fresh sandbox may lack the folder, and ofstream would not create it: the write would just
    // fail without a word.
    std::filesystem::create_directories(std::filesystem::path(path).parent_path());
    std::ofstream(path) << text;
}

// The event-log records, split into their fields.
std::vector<std::vector<std::string>> vask_records()
{
    // An order that is refused, and a power cycle, must leave this list empty; tests rely on that
    // before they look at a record's fields. The fields are counted from 0: 1 is the reason, 3 the
    // program, 5 the type name and 8 the extra text.
    std::vector<std::vector<std::string>> records;
    for (const std::string &line : read_lines("/var/log/vask/vask"))
        records.push_back(split(line, '$'));
    return records;
}

// GoogleTest accepts letters, digits and underscores in the name of a parameterised test, so
// "power-cycle" becomes "power_cycle".
std::string test_name(std::string text)
{
    for (char &c : text) {
        // The cast is needed because isalnum() is undefined for the negative values that a plain
        // char can have.
        if (!std::isalnum(static_cast<unsigned char>(c)))
            c = '_';
    }
    return text;
}

// The words of a table row, blanks between them dropped.
std::vector<std::string> words(const std::string &line)
{
    // split() gives an empty string between two neighbouring blanks, so the padding of a column
    // would otherwise count as fields. A value that itself contains a blank comes out as several
    // words.
    std::vector<std::string> found;
    for (std::string word : split(line, ' '))
        if (!word.empty())
            found.push_back(word);
    return found;
}

// ---------------------------------------------------------------------------
// Bad arguments: exit 2, one line on stderr, nothing on stdout, nothing done.

struct BadArgument : NamedCase {
    std::vector<std::string> args;
    std::string says = ""; // a part of the message, when it matters
};

class BadArgumentTest : public testing::TestWithParam<BadArgument> {};

// Checks the rules common to all refusals, then the case's own message. The files looked for at
// the end are traces of actions: their absence shows that the arguments were refused before
// anything was ordered or subscribed.
TEST_P(BadArgumentTest, exits_with_two_and_one_line_and_does_nothing)
{
    child::Outcome r = morvin(GetParam().args);
    EXPECT_EQ(r.status, 2);
    EXPECT_EQ(r.out, "");
    // Must stop the test on an empty text, since the next check subtracts 1 from its size.
    ASSERT_FALSE(r.err.empty());
    // The first line feed has to be the last character, which means exactly one complete line. A
    // text without a line feed fails as well.
    EXPECT_EQ(r.err.find('\n'), r.err.size() - 1) << r.err;
    // rfind() with position 0 can match at the very start alone, so this asks whether the text
    // begins with the tool's name.
    EXPECT_EQ(r.err.rfind("morvin", 0), 0u) << r.err;
    EXPECT_TRUE(contains(r.err, GetParam().says)) << r.err;
    EXPECT_FALSE(exists(kBoard + "/journal")) << "a board service was called";
    EXPECT_FALSE(exists(kNotifications)) << "a subscription was made";
}

// Where several refusals could end in status 2, a case names a part of the message to show which
// one answered. Some values sit just past a limit: 4294967296 is 2^32, one more than 32 bits hold,
// and 204 characters are one more than the 203 a notice carries. The blank, the double sign and
// the trailing letter are there because a lenient number parser would let them through.
INSTANTIATE_TEST_SUITE_P(
    Tool, BadArgumentTest,
    testing::Values(
        BadArgument{"no_command", {}}, BadArgument{"unknown_command", {"reboot"}},
        BadArgument{"help_on_an_unknown_topic", {"help", "reboot"}, "no help on 'reboot'"},
        BadArgument{"help_on_two_topics", {"help", "mode", "wait"}},
        // A restart needs an explicit target: none at all orders nothing.
        BadArgument{"restart_without_target", {"restart"}, "no target"},
        BadArgument{"restart_test_without_target", {"restart", "--test"}, "no target"},
        BadArgument{"restart_empty_pid", {"restart", "--pid", ""}, "--lf-pid"},
        // The library drops the reason number of the test requests.
        BadArgument{"restart_reason_with_test",
                    {"restart", "--pid", "4711", "--reason", "7", "--test"},
                    "not --test"},
        BadArgument{"restart_reason_with_installation_test",
                    {"restart", "--lf-pid", "--reason", "7", "--installation-test"},
                    "not --installation-test"},
        BadArgument{"restart_unknown_option", {"restart", "--bogus"}},
        BadArgument{"restart_slot_not_a_number", {"restart", "--slot", "3x"}},
        BadArgument{"restart_slot_with_a_blank", {"restart", "--slot", " 3"}},
        BadArgument{"restart_slot_with_two_signs", {"restart", "--slot", "-+3"}},
        BadArgument{"restart_slot_bare_0x", {"restart", "--slot", "0x"}},
        BadArgument{"restart_slot_not_hexadecimal", {"restart", "--slot", "0x1g"}},
        BadArgument{"restart_slot_out_of_range", {"restart", "--slot", "4294967296"}},
        BadArgument{"restart_pid_and_slot", {"restart", "--pid", "7", "--slot", "2"}},
        BadArgument{"restart_pid_and_lf_pid", {"restart", "--pid", "7", "--lf-pid"}},
        BadArgument{"restart_immediate_and_current", {"restart", "--immediate", "--current-slot"}},
        BadArgument{"restart_both_tests", {"restart", "--lf-pid", "--test", "--installation-test"}},
        BadArgument{"restart_current_slot_test", {"restart", "--current-slot", "--test"}},
        BadArgument{"restart_immediate_test", {"restart", "--immediate", "--installation-test"}},
        BadArgument{"restart_reason_by_slot", {"restart", "--reason", "3", "--slot", "1"}},
        BadArgument{"restart_reason_negative", {"restart", "--lf-pid", "--reason", "-3"}},
        BadArgument{"restart_missing_value", {"restart", "--pid"}},
        BadArgument{"restart_stray_argument", {"restart", "--lf-pid", "now"}},
        BadArgument{"power_cycle_kind", {"power-cycle", "--kind", "soft"}},
        BadArgument{"power_cycle_kind_when_asking", {"power-cycle", "--supported", "--kind", "1"}},
        BadArgument{"mode_stray_argument", {"mode", "3"}},
        BadArgument{"mode_number_and_json", {"mode", "--number", "--json"}},
        BadArgument{"history_count_not_a_number", {"history", "-n", "ten"}},
        BadArgument{"history_count_missing", {"history", "-n"}},
        BadArgument{"wait_cause", {"wait", "--cause", "x"}},
        BadArgument{"wait_ready_fd_not_open", {"wait", "--ready-fd", "1000"}, "open descriptor"},
        BadArgument{"wait_ready_fd_stderr", {"wait", "--ready-fd", "2"}, "above 2"},
        BadArgument{"notify_no_text", {"notify"}},
        BadArgument{"notify_two_texts", {"notify", "a", "b"}},
        BadArgument{"notify_text_too_long", {"notify", std::string(204, 'x')}},
        BadArgument{"notify_timeout", {"notify", "--timeout", "5s", "hi"}},
        BadArgument{"subscribers_stray_argument", {"subscribers", "all"}},
        BadArgument{"trace_nothing_to_record", {"trace"}, "no COMMAND"},
        BadArgument{"trace_all_without_a_time", {"trace", "--all"}, "--duration"},
        BadArgument{"trace_all_with_a_command",
                    {"trace", "--all", "--duration", "1", "--", "true"}},
        BadArgument{"trace_duration_without_all", {"trace", "--duration", "1", "--", "true"}},
        BadArgument{"trace_duration_zero", {"trace", "--all", "--duration", "0"}},
        BadArgument{"trace_unknown_level", {"trace", "--level", "DEBUG", "--", "true"}, "TRACE7"},
        BadArgument{"trace_read_with_a_command", {"trace", "--read", "/tmp", "--", "true"}},
        BadArgument{"trace_output_not_empty", {"trace", "--output", "/etc", "--", "true"}, "/etc"}),
    testing::PrintToStringParamName());

// ---------------------------------------------------------------------------
// Help on every subcommand, by its option and as a topic; the version.

class HelpTest : public testing::TestWithParam<std::string> {};

// The option and the topic must print the same text, so the second run is compared with the first
// and not with a copy of the wording. The missing journal shows that "restart --help" prints and
// orders nothing.
TEST_P(HelpTest, prints_usage_and_exits_with_zero_also_as_a_topic)
{
    child::Outcome r = morvin({GetParam(), "--help"});
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.out.rfind("usage: morvin " + GetParam(), 0), 0u) << r.out;
    EXPECT_EQ(r.err, "");
    child::Outcome topic = morvin({"help", GetParam()});
    EXPECT_EQ(topic.status, 0);
    EXPECT_EQ(topic.out, r.out);
    EXPECT_FALSE(exists(kBoard + "/journal"));
}

// A new subcommand needs an entry here, and one in the word list of the next test, to have its
// help checked.
INSTANTIATE_TEST_SUITE_P(Tool, HelpTest,
                         testing::Values("restart", "power-cycle", "mode", "history", "wait",
                                         "notify", "subscribers", "trace"),
                         [](const testing::TestParamInfo<std::string> &p) {
                             return test_name(p.param);
                         });

TEST(ToolHelp, lists_every_command_and_the_exit_codes)
{
    // Both spellings of the general help are held to the same list. The blanks in front of the
    // exit codes belong to the searched text, so a digit elsewhere in the help does not match by
    // chance.
    for (const std::vector<std::string> &args :
         {std::vector<std::string>{"--help"}, std::vector<std::string>{"help"}}) {
        child::Outcome r = morvin(args);
        EXPECT_EQ(r.status, 0);
        for (const char *word :
             {"restart", "power-cycle", "mode", "history", "wait", "notify", "subscribers", "trace",
              "help [COMMAND]", "--version", "  1  result -1", "  2  a bad argument",
              "  3  result -2", "  4  result -3", "  5  result -4"})
            EXPECT_TRUE(contains(r.out, word)) << word;
        // 255 is what a shell would see if a result of -1 became the exit status unchanged; the
        // tool maps it to 1, so the help has no such code to list.
        EXPECT_FALSE(contains(r.out, "255"));
    }
}

TEST(ToolHelp, version_is_the_projects)
{
    child::Outcome r = morvin({"--version"});
    EXPECT_EQ(r.status, 0);
    // The expected number comes from the build's macro, so a new version needs no change here.
    EXPECT_EQ(r.out, std::string("morvin ") + MORVIN_VERSION + "\n");
    EXPECT_EQ(r.err, "");
}

// ---------------------------------------------------------------------------
// restart: each order reaches the board with its slot and type, leaves its
// record and says what was ordered; a refused order leaves nothing. No LMC
// server runs in the sandbox.

struct RestartCase : NamedCase {
    std::vector<std::string> args;
    // Variables passed to the tool for this case, such as SYS_LF_PID, which the tool reads to find
    // its target.
    std::vector<child::Variable> env;
    // The expected exit status; a case that is refused has a non-zero one and leaves the texts
    // below empty.
    int status;
    std::string restart; // content of /run/board/restart, empty: none
    std::string reason;  // the event-log record's reason, empty: none
    std::string type_name;
    std::string printed; // the line on stdout
};

// One order for each case, followed by a look at what the order left: the board's file, the event
// log and the two outputs.
class RestartTest : public testing::TestWithParam<RestartCase> {};

TEST_P(RestartTest, orders_the_restart)
{
    const RestartCase &c = GetParam();
    // The program and the extra text are the same for every case, which lets the record's fields 3
    // and 8 be checked against constants below. The case's own arguments follow them.
    std::vector<std::string> args = {"restart", "--program", "tester", "--extra", "why"};
    args.insert(args.end(), c.args.begin(), c.args.end());
    child::Outcome r = morvin(args, c.env);
    EXPECT_EQ(r.status, c.status) << r.err;
    EXPECT_EQ(r.out, c.printed);
    // An empty text stands for a refused order: the board's file must not exist, and stderr must
    // give the library's negative result. An order that went through must leave stderr empty.
    if (c.restart.empty()) {
        EXPECT_FALSE(exists(kBoard + "/restart"));
        EXPECT_TRUE(contains(r.err, "(result -")) << r.err;
    } else {
        EXPECT_EQ(trimmed(read_file(kBoard + "/restart")), c.restart);
        EXPECT_EQ(r.err, "");
    }
    auto records = vask_records();
    // A refused order has no record, so the test ends here, before records[0] is used.
    if (c.reason.empty()) {
        EXPECT_TRUE(records.empty());
        return;
    }
    ASSERT_EQ(records.size(), 1u);
    // Field 8 is read below, so the record needs at least nine fields; ASSERT stops the test
    // before it reads past the end.
    ASSERT_GE(records[0].size(), 9u);
    EXPECT_EQ(records[0][1], c.reason);
    EXPECT_EQ(records[0][3], "tester");
    EXPECT_EQ(records[0][5], c.type_name);
    EXPECT_EQ(records[0][8], "why");
}

// The end of the printed line, line feed included, for the two cases that leave SYS_LF_PID unset
// and are not quiet.
const std::string kUnsetLfPid = "the LMC of SYS_LF_PID (unset: no particular LMC)\n";

// The board's file holds the slot and then the type. An order by pid gives slot 15 with type 256,
// or 512 with a test and 1024 for the installation test; an immediate restart gives 768. The
// number formats of --slot are tried with negative slots, because those are ordered without an LMC
// server, while slot 3 ends with status 1. So "-010" must reach the board as -10, where an octal
// reading would give -8.
INSTANTIATE_TEST_SUITE_P(
    Tool, RestartTest,
    testing::Values(
        RestartCase{"by_pid",
                    {"--pid", "77"},
                    {},
                    0,
                    "15 256",
                    "Ordered restart",
                    "Cold",
                    "restart ordered for the LMC of pid 77\n"},
        RestartCase{"by_lf_pid",
                    {"--lf-pid"},
                    {{"SYS_LF_PID", "9"}},
                    0,
                    "15 256",
                    "Ordered restart",
                    "Cold",
                    "restart ordered for the LMC of SYS_LF_PID (9)\n"},
        RestartCase{"by_unset_lf_pid",
                    {"--lf-pid"},
                    {},
                    0,
                    "15 256",
                    "Ordered restart",
                    "Cold",
                    "restart ordered for " + kUnsetLfPid},
        RestartCase{"quiet", {"--pid", "77", "-q"}, {}, 0, "15 256", "Ordered restart", "Cold", ""},
        RestartCase{"with_test",
                    {"--pid", "77", "--test"},
                    {},
                    0,
                    "15 512",
                    "Ordered restart",
                    "Coldwtest",
                    "restart with test ordered for the LMC of pid 77\n"},
        RestartCase{"installation_test",
                    {"--lf-pid", "--installation-test"},
                    {},
                    0,
                    "15 1024",
                    "Ordered installation test",
                    "Cold",
                    "installation test ordered for " + kUnsetLfPid},
        RestartCase{"reason_number",
                    {"--pid", "5", "--reason", "12"},
                    {},
                    0,
                    "15 256",
                    "Ordered restart - 12",
                    "Cold",
                    "restart (reason 12) ordered for the LMC of pid 5\n"},
        // Integers are decimal, or hexadecimal after 0x; a leading zero
        // changes nothing (it would make octal with base 0, and refuse 08).
        RestartCase{"reason_with_a_leading_zero_is_decimal",
                    {"--pid", "5", "--reason", "012", "-q"},
                    {},
                    0,
                    "15 256",
                    "Ordered restart - 12",
                    "Cold",
                    ""},
        RestartCase{"reason_in_hexadecimal",
                    {"--lf-pid", "--reason", "0x10", "-q"},
                    {},
                    0,
                    "15 256",
                    "Ordered restart - 16",
                    "Cold",
                    ""},
        RestartCase{"negative_slot",
                    {"--slot", "-1"},
                    {},
                    0,
                    "-1 256",
                    "Ordered restart",
                    "Cold",
                    "restart ordered for slot -1\n"},
        RestartCase{"slot_010_is_ten",
                    {"--slot", "-010", "-q"},
                    {},
                    0,
                    "-10 256",
                    "Ordered restart",
                    "Cold",
                    ""},
        RestartCase{"slot_08_is_eight",
                    {"--slot", "-08", "-q"},
                    {},
                    0,
                    "-8 256",
                    "Ordered restart",
                    "Cold",
                    ""},
        RestartCase{"slot_in_hexadecimal",
                    {"--slot", "-0x10", "-q"},
                    {},
                    0,
                    "-16 256",
                    "Ordered restart",
                    "Cold",
                    ""},
        RestartCase{"immediate",
                    {"--immediate"},
                    {},
                    0,
                    "15 768",
                    "Ordered immediate restart",
                    "Cold",
                    "immediate restart ordered for the whole board\n"},
        RestartCase{"slot_without_lmc_server", {"--slot", "3"}, {}, 1, "", "", "", ""},
        RestartCase{
            "test_slot_without_lmc_server", {"--slot", "3", "--test"}, {}, 1, "", "", "", ""},
        RestartCase{"current_slot_without_lmc_server",
                    {"--current-slot"},
                    {{"SYS_CUR_SLOT", "2"}},
                    1,
                    "",
                    "",
                    "",
                    ""},
        RestartCase{"current_slot_unset", {"--current-slot"}, {}, 4, "", "", "", ""}),
    testing::PrintToStringParamName());

// --extra longer than what the notice or the history keeps: a warning that
// says how much is kept, beside the order, which goes ahead.
struct ExtraCase : NamedCase {
    std::vector<std::string> args;
    // The extra text is made of this many characters, so a case states a length and no text.
    size_t length;
    // What the warning says after "is cut ", without the line feed that the test adds.
    std::string warning; // empty: none
};

class ExtraCutTest : public testing::TestWithParam<ExtraCase> {};

// Orders a restart with an extra text of the given length, compares the whole warning, then reads
// the record back through the tool's own history.
TEST_P(ExtraCutTest, warns_when_the_extra_text_is_cut)
{
    const ExtraCase &c = GetParam();
    std::vector<std::string> args = {"restart", "-q", "--extra", std::string(c.length, 'x')};
    args.insert(args.end(), c.args.begin(), c.args.end());
    child::Outcome r = morvin(args);
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.out, "");
    if (c.warning.empty())
        EXPECT_EQ(r.err, "");
    else
        EXPECT_EQ(r.err, "morvin restart: warning: --extra (" + std::to_string(c.length) +
                             " characters) is cut " + c.warning + "\n");
    // What the warning says of the history holds.
    child::Outcome history = morvin({"history", "--json", "-n", "1"});
    // "-n 1" asks for the newest record, which is the one this test has just made.
    auto records = nlohmann::json::parse(history.out);
    ASSERT_EQ(records.size(), 1u);
    // One formula covers both outcomes: 137 characters stay 137, and 150 are cut to 137. The
    // template argument is needed because 137 is an int and the length a size_t.
    EXPECT_EQ(records[0]["extra"].get<std::string>().size(), std::min<size_t>(c.length, 137));
}

// The lengths lie at or between the two limits. "Ordered restart; " takes 17 characters, so 203 -
// 17 = 186 remain: 150 characters are cut in the history alone, and 187 are the first to be cut in
// both. "Ordered installation test; " takes 27, which leaves 176, so 185 characters, which would
// fit the shorter reason, are cut there.
INSTANTIATE_TEST_SUITE_P(
    Tool, ExtraCutTest,
    testing::Values(
        // "Ordered restart; " leaves 186 of the 203 characters of the notice.
        ExtraCase{"fits", {"--lf-pid"}, 137, ""},
        ExtraCase{"cut_in_the_history",
                  {"--lf-pid"},
                  150,
                  "to its first 137 characters in the "
                  "restart history"},
        ExtraCase{"cut_in_both",
                  {"--lf-pid"},
                  187,
                  "to its first 186 characters in the notice and to its first 137 characters in "
                  "the restart history"},
        // The longer reason text leaves less room.
        ExtraCase{"cut_after_a_long_reason",
                  {"--lf-pid", "--installation-test"},
                  185,
                  "to its first 176 characters in the notice and to its first 137 characters in "
                  "the restart history"},
        // No notice at all for an immediate restart.
        ExtraCase{"immediate_has_no_notice",
                  {"--immediate"},
                  200,
                  "to its first 137 characters in "
                  "the restart history"}),
    testing::PrintToStringParamName());

// ---------------------------------------------------------------------------
// Exit codes: 0, 1 for -1, 2 for a bad argument, 4 for -3, 5 for -4 (3 for
// -2 needs an LMC server: test_sim), never above them.

struct ExitCase : NamedCase {
    // Pairs of path and content. A case uses them as a board setting, or puts a plain file where
    // the library needs a folder.
    std::vector<std::pair<std::string, std::string>> files; // made first
    std::vector<std::string> args;
    int status;
    // Left empty where the case makes no demand on stderr.
    std::string says;    // a part of stderr
    std::string printed; // stdout
};

class ExitCodeTest : public testing::TestWithParam<ExitCase> {};

TEST_P(ExitCodeTest, tells_the_outcome)
{
    // The files have to be in place before the tool starts, because it meets them during its
    // single run.
    for (const auto &[path, text] : GetParam().files)
        put(path, text);
    child::Outcome r = morvin(GetParam().args);
    EXPECT_EQ(r.status, GetParam().status) << r.err;
    EXPECT_TRUE(contains(r.err, GetParam().says)) << r.err;
    EXPECT_EQ(r.out, GetParam().printed);
}

// The cases provoke each status from outside the tool. A plain file at /run/restart leaves no room
// for the notifications folder, so a subscription fails with -4; a plain file in the place of that
// folder itself cannot be listed. The raw answer -4 must still exit as 1: taken for a library
// result it would exit as 5.
INSTANTIATE_TEST_SUITE_P(
    Tool, ExitCodeTest,
    testing::Values(
        ExitCase{"zero", {}, {"mode", "--number"}, 0, "", "0\n"},
        ExitCase{"one_for_an_unreachable_lmc_server",
                 {},
                 {"restart", "--slot", "3"},
                 1,
                 "the LMC server cannot be reached (result -1)",
                 ""},
        // The board refused: no cause that cannot apply, such as the LMC server.
        ExitCase{"one_for_a_refused_power_cycle",
                 {{kBoard + "/power_cycle_result", "7\n"}},
                 {"power-cycle"},
                 1,
                 "morvin power-cycle: the board refused the power cycle (result -1)\n",
                 ""},
        ExitCase{"one_for_a_board_that_cannot_power_cycle",
                 {{kBoard + "/powercycle_supported", "1\n"}},
                 {"power-cycle"},
                 1,
                 "the board cannot be power-cycled (answer 1): nothing was ordered (result -1)",
                 ""},
        // The board's raw answer is printed, and never taken for an exit
        // code: -1 would otherwise exit as 255.
        ExitCase{"one_for_a_raw_answer_of_minus_one",
                 {{kBoard + "/powercycle_supported", "-1\n"}},
                 {"power-cycle", "--supported"},
                 1,
                 "",
                 "not supported (answer -1)\n"},
        ExitCase{"one_for_any_raw_answer",
                 {{kBoard + "/powercycle_supported", "-4\n"}},
                 {"power-cycle", "--supported", "-q"},
                 1,
                 "",
                 ""},
        ExitCase{"two_for_a_restart_without_target", {}, {"restart"}, 2, "no target", ""},
        ExitCase{"four_for_an_invalid_count",
                 {},
                 {"history", "-n", "0"},
                 4,
                 "N must be 1 or more (result -3)",
                 ""},
        ExitCase{"four_for_an_unset_current_slot",
                 {},
                 {"restart", "--current-slot"},
                 4,
                 "SYS_CUR_SLOT is unset (result -3)",
                 ""},
        ExitCase{"five_for_a_failed_subscription",
                 {{"/run/restart", "not a directory\n"}},
                 {"wait"},
                 5,
                 "the subscription failed (result -4)",
                 ""},
        ExitCase{"five_for_an_unreadable_notification_directory",
                 {{kNotifications, "not a directory\n"}},
                 {"subscribers"},
                 5,
                 "cannot list /run/restart/notifications",
                 ""}),
    testing::PrintToStringParamName());

// ---------------------------------------------------------------------------
// power-cycle

TEST(PowerCycle, orders_the_power_cycle_with_its_kind_and_says_so)
{
    // "010" must mean ten, both in the printed line and in what reaches the board; read as octal
    // it would be 8.
    child::Outcome r = morvin({"power-cycle", "--kind", "010"});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, "power cycle ordered (kind 10)\n");
    EXPECT_EQ(trimmed(read_file(kBoard + "/power_cycle")), "10");
    EXPECT_TRUE(vask_records().empty()) << "a power cycle writes no restart record";
    // The same order once more, made quiet: it must print nothing.
    EXPECT_EQ(morvin({"power-cycle", "-q"}).out, "");
}

// No setting is written, so the substitute gives its default answer, 0.
TEST(PowerCycle, supported_board_answers_zero)
{
    child::Outcome r = morvin({"power-cycle", "--supported"});
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.out, "supported\n");
    // Asking whether the board can be power-cycled must not order a power cycle, which would leave
    // this file.
    EXPECT_FALSE(exists(kBoard + "/power_cycle"));
}

// ---------------------------------------------------------------------------
// mode: the answer by name, by number and as JSON, from the start-up
// environment.

struct ModeCase : NamedCase {
    // The start-up variables from which the answer is worked out; each of the three runs gets the
    // same ones.
    std::vector<child::Variable> env;
    std::string mode_name;
    int number;
};

class ModeTest : public testing::TestWithParam<ModeCase> {};

// Asks three times with the same variables, since the name, the number and the JSON must agree on
// one answer.
TEST_P(ModeTest, prints_the_answer_by_name_number_and_json)
{
    const ModeCase &c = GetParam();
    child::Outcome r = morvin({"mode"}, c.env);
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.out, c.mode_name + " (" + std::to_string(c.number) + ")\n");
    child::Outcome n = morvin({"mode", "--number"}, c.env);
    EXPECT_EQ(n.out, std::to_string(c.number) + "\n");
    child::Outcome j = morvin({"mode", "--json"}, c.env);
    EXPECT_EQ(j.status, 0);
    // Parsed values are compared, so the order of the members and the spacing are free, but a
    // member more or less fails.
    EXPECT_EQ(nlohmann::json::parse(j.out),
              nlohmann::json({{"mode", c.number}, {"name", c.mode_name}}));
}

// An unset SYS_MODE gives AUBOOT, while a lower-case "auboot" counts as OTHER. After a SYSTEM
// reset the restart cause decides, even against a SYS_MODE of X; after POWER_ON the same cause is
// ignored and the answer is AUBOOT again.
INSTANTIATE_TEST_SUITE_P(
    Tool, ModeTest,
    testing::Values(ModeCase{"unset", {}, "AUBOOT", 0},
                    ModeCase{"other_mode", {{"SYS_MODE", "auboot"}}, "OTHER", 1},
                    ModeCase{"with_test",
                             {{"SYS_RESET_CAUSE", "SYSTEM"},
                              {"SYS_RESTART_CAUSE", "ORDERED_WITH_TEST"},
                              {"SYS_MODE", "X"}},
                             "ORDERED_WITH_TEST",
                             3},
                    ModeCase{"installation_test",
                             {{"SYS_RESET_CAUSE", "SYSTEM"},
                              {"SYS_RESTART_CAUSE", "ORDERED_INSTALLATION_TEST"}},
                             "ORDERED_INSTALLATION_TEST",
                             2},
                    ModeCase{"test_after_power_on",
                             {{"SYS_RESET_CAUSE", "POWER_ON"},
                              {"SYS_RESTART_CAUSE", "ORDERED_WITH_TEST"}},
                             "AUBOOT",
                             0}),
    testing::PrintToStringParamName());

// ---------------------------------------------------------------------------
// history

class History : public testing::Test {
  protected:
    // Makes three records of different kinds, one after the other, so their order in the log is
    // known. Each run must succeed: a failed ASSERT here keeps the test body from running against
    // an incomplete history. Even the immediate restart returns, since nothing listens on the
    // board's reset line.
    void SetUp() override
    {
        ASSERT_EQ(
            morvin({"restart", "-q", "--immediate", "--program", "first", "--extra", "one"}).status,
            0);
        ASSERT_EQ(morvin({"restart", "-q", "--lf-pid", "--test", "--program", "second", "--extra",
                          "two words"})
                      .status,
                  0);
        ASSERT_EQ(morvin({"restart", "-q", "--lf-pid", "--reason", "7", "--program", "third",
                          "--extra", "three"})
                      .status,
                  0);
    }
};

// Each text is looked for in one given row, so a record in the wrong place fails although its text
// is printed somewhere.
TEST_F(History, table_shows_the_records_oldest_first)
{
    child::Outcome r = morvin({"history"});
    ASSERT_EQ(r.status, 0) << r.err;
    auto lines = split(r.out, '\n');
    // The count has to be right before the rows are indexed.
    ASSERT_EQ(lines.size(), 5u) << r.out; // heading, three rows, the last line feed
    EXPECT_TRUE(contains(lines[0], "TIME"));
    EXPECT_TRUE(contains(lines[0], "PROGRAM"));
    EXPECT_TRUE(contains(lines[1], "first"));
    EXPECT_TRUE(contains(lines[1], "Ordered immediate restart"));
    EXPECT_TRUE(contains(lines[2], "second"));
    EXPECT_TRUE(contains(lines[2], "Coldwtest"));
    EXPECT_TRUE(contains(lines[2], "two words"));
    EXPECT_TRUE(contains(lines[3], "Ordered restart - 7"));
    // The columns line up: each program starts where its heading does.
    size_t column = lines[0].find("PROGRAM");
    EXPECT_EQ(lines[1].find("first"), column);
    EXPECT_EQ(lines[3].find("third"), column);
}

// Of the three records the newest must remain, which shows that the count is taken from the end of
// the log.
TEST_F(History, count_keeps_the_last_records)
{
    child::Outcome r = morvin({"history", "-n", "1"});
    ASSERT_EQ(r.status, 0);
    EXPECT_FALSE(contains(r.out, "first"));
    EXPECT_FALSE(contains(r.out, "second"));
    EXPECT_TRUE(contains(r.out, "third"));
}

// Asking for two of three records leaves out the oldest, yet the remaining two still come oldest
// first. The types matter as well as the values: pid is text, while restart_kind and reboot_reason
// are numbers.
TEST_F(History, json_carries_every_field)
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
    // This record was ordered without --reason. The value is 2^32 - 1, which is -1 in 32 unsigned
    // bits; the third record shows its own number, 7.
    EXPECT_EQ(list[0]["reboot_reason"], 4294967295u);
    EXPECT_EQ(list[0]["load_module"], "");
    EXPECT_EQ(list[0]["pid"], "0");
    EXPECT_EQ(list[1]["program"], "third");
    EXPECT_EQ(list[1]["reboot_reason"], 7);
    EXPECT_EQ(list[1]["restart_kind"], 0);
    EXPECT_FALSE(list[1]["time"].get<std::string>().empty());
}

// Stands outside the History fixture, whose SetUp() would write records. An empty history is a
// normal answer with status 0, and its JSON is an empty array, so a reader can always parse it.
TEST(HistoryEmpty, says_so_and_gives_an_empty_json_array)
{
    child::Outcome r = morvin({"history"});
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.out, "no restart records\n");
    child::Outcome j = morvin({"history", "--json"});
    EXPECT_EQ(nlohmann::json::parse(j.out), nlohmann::json::array());
}

// ---------------------------------------------------------------------------
// wait, notify, subscribers

std::string pipe_of(long tid)
{
    // The pipe is named after the waiting thread's id. In a morvin wait that is the process's
    // first thread, whose id equals the process id, so the tests can pass pid() here.
    return std::string(kNotifications) + "/" + std::to_string(tid) + ".fifo";
}

// The complete line with its line feed, so that comparing a whole file with it also proves that
// nothing else was printed.
std::string ready_line(long tid)
{
    return "morvin wait: ready: thread " + std::to_string(tid) + " waits on " + pipe_of(tid) + "\n";
}

// A morvin wait whose standard output and error go to files of its own, and
// which has printed its ready line.
struct Waiter {
    std::string out;
    std::string err;
    // Owns the child: destroying a Waiter ends its process, which gone() uses to leave a pipe
    // without a thread.
    std::unique_ptr<child::Background> process;

    explicit Waiter(const std::string &name)
        : out("/run/" + name + ".out"), err("/run/" + name + ".err")
    {
        // Started in the body, once out and err hold the names that the child's outputs go to.
        process = std::make_unique<child::Background>(std::vector<std::string>{kTool, "wait"}, out,
                                                      std::vector<child::Variable>{}, err);
    }
    // Looks at the child's stderr again and again until the ready line shows up, and gives up at
    // the limit of 10. Before this returns true, a test cannot count on the pipe or the
    // subscription.
    bool ready() const
    {
        return child::eventually([&] { return contains(read_file(err), "ready"); }, 10);
    }
    long pid() const { return process->pid(); }
};

TEST(Notification, wait_prints_the_notification_acknowledges_and_stays)
{
    MORVIN_SKIP_UNDER_VALGRIND("checks the subscriber's process name, which is valgrind's under "
                               "valgrind");
    // The waiter runs beside the following calls of the tool, which list it, notify it and must
    // leave it running.
    Waiter waiter("wait");
    ASSERT_TRUE(waiter.ready());
    EXPECT_EQ(read_file(waiter.err), ready_line(waiter.pid()));
    EXPECT_TRUE(exists(pipe_of(waiter.pid())));

    child::Outcome listed = morvin({"subscribers"});
    EXPECT_EQ(listed.status, 0);
    auto lines = split(listed.out, '\n');
    ASSERT_GE(lines.size(), 2u) << listed.out;
    EXPECT_TRUE(contains(lines[0], "TID"));
    std::vector<std::string> row = words(lines[1]);
    // Six words make up a row. The thread id and the process id are the same number here because
    // the process's first thread is the one that waits.
    ASSERT_EQ(row.size(), 6u) << lines[1];
    EXPECT_EQ(row[0], std::to_string(waiter.pid()));
    EXPECT_EQ(row[1], std::to_string(waiter.pid()));
    EXPECT_EQ(row[2], "morvin");
    EXPECT_EQ(row[4], "waiting");
    EXPECT_EQ(row[5], pipe_of(waiter.pid()));
    EXPECT_TRUE(waiter.process->running()) << "listing woke the subscriber";

    // The cause and the text given here have to reappear unchanged in the subscriber's own output
    // below.
    child::Outcome r = morvin({"notify", "--cause", "4", "--timeout", "5", "going down"});
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.out, "notification broadcast: cause 4, \"going down\"; acknowledgements awaited "
                     "up to 5 s\n");
    // The subscriber prints before it acknowledges, and notify waits for
    // the acknowledgement.
    EXPECT_EQ(read_file(waiter.out), "restart notification: cause 4, \"going down\"\n");
    EXPECT_EQ(read_file(waiter.err), ready_line(waiter.pid())) << "one ready line only";
    // After its acknowledgement the subscriber sleeps until the restart.
    EXPECT_TRUE(waiter.process->running());
}

// Guards the promise of the ready line: once it is printed, the subscription stands. The gap
// between the two would be short, so one run could miss it; fifty runs give it more chances to
// show.
TEST(Notification, a_restart_ordered_right_after_the_ready_line_always_reaches_the_subscriber)
{
    for (int run = 0; run < 50; ++run) {
        // Each run has files of its own, so an earlier run's ready line cannot be taken for this
        // one's. The waiter ends with its run and is no longer there to be notified in the next.
        Waiter waiter("ready-" + std::to_string(run));
        ASSERT_TRUE(waiter.ready()) << "run " << run;
        child::Outcome r = morvin({"restart", "--lf-pid", "-q"});
        ASSERT_EQ(r.status, 0) << r.err;
        // Without a subscriber reached, the restart would not wait at all.
        ASSERT_EQ(read_file(waiter.out), "restart notification: cause 0, \"Ordered restart; \"\n")
            << "run " << run;
    }
}

TEST(Notification, no_ready_line_when_the_subscription_cannot_stand)
{
    // A pipe left under the thread's id: the library refuses to subscribe.
    std::filesystem::create_directories(kNotifications);
    // The shell makes a pipe named after its own process id, $$, and exec keeps that id for the
    // tool, which therefore finds the pipe of its own thread already there.
    child::Outcome r = child::run(
        {"/bin/sh", "-c",
         "mkfifo /run/restart/notifications/$$.fifo && exec " + kTool + " wait --cause 0"});
    EXPECT_EQ(r.status, 5);
    EXPECT_FALSE(contains(r.err, "ready")) << r.err;
    EXPECT_TRUE(contains(r.err, "morvin wait: the subscription failed (result -4)")) << r.err;
}

TEST(Notification, ready_fd_gets_the_line_and_is_closed_after_it)
{
    const std::string fifo = "/run/ready.fifo";
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
    // The reader is opened first, and without blocking: it does not wait for a writer, and the
    // shell's "3>" would otherwise wait for a reader.
    morvin::base::UniqueFd reader(open(fifo.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC));
    ASSERT_TRUE(reader);
    // exec replaces the shell, so the tool keeps the shell's process id and is the only holder of
    // the write end; otherwise the shell's copy would keep the pipe from ending.
    child::Background waiter({"/bin/sh", "-c", "exec " + kTool + " wait --ready-fd 3 3>" + fifo},
                             "/run/ready-fd.out", {}, "/run/ready-fd.err");
    std::string got;
    // Until the end of the pipe: the tool closes the descriptor after the line.
    for (;;) {
        pollfd p = {reader.get(), POLLIN, 0};
        // Waiting before each read matters: while no writer has opened the pipe yet, read() would
        // return 0, which looks just like its end.
        ASSERT_EQ(poll(&p, 1, 10000), 1) << "no end of the ready descriptor";
        char buffer[256];
        ssize_t n = read(reader.get(), buffer, sizeof buffer);
        if (n <= 0)
            break;
        // The line may arrive in several pieces, so they are joined until the end of the pipe.
        got.append(buffer, static_cast<size_t>(n));
    }
    EXPECT_EQ(got, ready_line(waiter.pid()));
    EXPECT_EQ(read_file("/run/ready-fd.err"), "") << "the line goes to the descriptor alone";
    // The tool still runs, so the end of the pipe came from closing the descriptor and not from
    // the end of the process.
    EXPECT_TRUE(waiter.running());
}

// The state of a pipe's thread, told without opening the pipe, in the table
// and in the JSON.
struct Scene {
    // Kept in the scene so that the processes live until the test has looked at them, and end with
    // it.
    std::vector<std::unique_ptr<Waiter>> waiters;
    std::vector<std::unique_ptr<child::Background>> others;
    // The id under which the pipe is listed; -1 until the case's function has set it.
    long tid = -1;
};

struct StateCase : NamedCase {
    // Builds the scene and sets its tid. It may fail or skip the test, which the test checks after
    // the call.
    std::function<void(Scene &)> make;
    std::string state;
    // Whether a thread with that id exists at all, be it the subscriber or not: a reused id has a
    // living thread, so its process is shown.
    bool thread_lives;
};

class SubscriberStateTest : public testing::TestWithParam<StateCase> {};

// Builds the scene, then finds the same pipe in the table and in the JSON, which must agree on its
// state.
TEST_P(SubscriberStateTest, is_told_from_proc_and_the_pipe)
{
    Scene scene;
    GetParam().make(scene);
    // A failed ASSERT or a GTEST_SKIP leaves just the function that holds it, so the test has to
    // stop here by itself.
    if (testing::Test::HasFatalFailure() || testing::Test::IsSkipped())
        return;
    ASSERT_GT(scene.tid, 0);

    child::Outcome table = morvin({"subscribers"});
    ASSERT_EQ(table.status, 0) << table.err;
    std::vector<std::string> row;
    for (const std::string &line : split(table.out, '\n')) {
        // The blank after the number keeps id 12 from matching the row of 123.
        if (line.rfind(std::to_string(scene.tid) + " ", 0) == 0)
            row = words(line);
    }
    // The row is still empty if no line had the id, so this also checks that the pipe is listed.
    ASSERT_EQ(row.size(), 6u) << table.out;
    EXPECT_EQ(row[4], GetParam().state) << table.out;
    // Both sides are truth values: the process column must be "-" exactly when the thread is gone.
    EXPECT_EQ(row[1] == "-", !GetParam().thread_lives) << table.out;

    child::Outcome json = morvin({"subscribers", "--json"});
    ASSERT_EQ(json.status, 0) << json.err;
    nlohmann::json entry;
    for (const auto &e : nlohmann::json::parse(json.out)) {
        if (e["tid"] == scene.tid)
            entry = e;
    }
    // A default-made JSON value is null, so this fails when no entry had the id.
    ASSERT_TRUE(entry.is_object()) << json.out;
    EXPECT_EQ(entry["state"], GetParam().state);
    EXPECT_EQ(entry["pipe"], pipe_of(scene.tid));
    EXPECT_EQ(entry["pid"].is_null(), !GetParam().thread_lives);
    EXPECT_EQ(entry["thread"].is_null(), !GetParam().thread_lives);
    // A subscriber prints as soon as it is notified, so output from one in any other state would
    // mean that the listing itself had woken it.
    for (const auto &waiter : scene.waiters)
        EXPECT_TRUE(read_file(waiter->out).empty() || GetParam().state == "notified")
            << "listing woke a subscriber";
}

// A subscriber that is ready and has not been notified; notified() and gone() both start from it.
void waiting(Scene &scene)
{
    scene.waiters.push_back(std::make_unique<Waiter>("state"));
    ASSERT_TRUE(scene.waiters.back()->ready());
    scene.tid = scene.waiters.back()->pid();
}

void notified(Scene &scene)
{
    waiting(scene);
    // notify returns after the acknowledgement, so the subscriber is past its callback when the
    // test lists it.
    ASSERT_EQ(morvin({"notify", "-q", "--timeout", "5", "going down"}).status, 0);
    ASSERT_FALSE(read_file(scene.waiters.back()->out).empty());
}

void gone(Scene &scene)
{
    waiting(scene);
    // Ends the subscriber but keeps its id in the scene, so that the pipe it left behind can be
    // looked up.
    scene.waiters.clear();
}

// A process whose thread id the test gives a pipe; it lives, and started,
// from its fork on.
void sleeper(Scene &scene)
{
    scene.others.push_back(std::make_unique<child::Background>(
        std::vector<std::string>{"/bin/sleep", "100"}, "/dev/null"));
    scene.tid = scene.others.back()->pid();
}

// Makes a pipe that is older than the thread whose id it bears. The id is not known until the
// process runs, so the pipe is first made under another name.
void reused_by_a_later_thread(Scene &scene)
{
    std::filesystem::create_directories(kNotifications);
    const std::string earlier = std::string(kNotifications) + "/earlier.fifo";
    ASSERT_EQ(mkfifo(earlier.c_str(), 0666), 0);
    // Well past what the clocks of /proc and of the file system blur.
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    sleeper(scene);
    // A rename moves the existing pipe and makes no new one, so it stays older than the thread.
    ASSERT_EQ(rename(earlier.c_str(), pipe_of(scene.tid).c_str()), 0);
}

void reused_by_another_user(Scene &scene)
{
    // The process starts before its pipe is made, so here age gives no hint: the pipe's owner
    // alone tells that it belongs to someone else.
    sleeper(scene);
    std::filesystem::create_directories(kNotifications);
    ASSERT_EQ(mkfifo(pipe_of(scene.tid).c_str(), 0666), 0);
    // Giving a file to another user needs a privilege that a sandbox may lack; the case is then
    // skipped and the test stops after its IsSkipped() check.
    if (chown(pipe_of(scene.tid).c_str(), 4242, 4242) != 0)
        GTEST_SKIP() << "cannot give the pipe to another user here: " << std::strerror(errno);
}

// In both "reused" cases a thread with the pipe's id lives without being its subscriber, told once
// by age and once by owner.
INSTANTIATE_TEST_SUITE_P(
    Tool, SubscriberStateTest,
    testing::Values(StateCase{"a_thread_that_waits", waiting, "waiting", true},
                    StateCase{"a_thread_after_its_callback", notified, "notified", true},
                    StateCase{"a_dead_threads_pipe", gone, "gone", false},
                    StateCase{"a_pipe_whose_id_a_later_thread_took", reused_by_a_later_thread,
                              "reused", true},
                    StateCase{"a_pipe_of_another_user", reused_by_another_user, "reused", true}),
    testing::PrintToStringParamName());

// Without the folder nobody has ever subscribed, which is an answer with status 0. This differs
// from a folder that is there but cannot be listed, which exits with 5.
TEST(Notification, subscribers_without_a_directory)
{
    child::Outcome r = morvin({"subscribers"});
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.out, "no subscribers (/run/restart/notifications does not exist)\n");
    child::Outcome j = morvin({"subscribers", "--json"});
    EXPECT_EQ(j.status, 0);
    EXPECT_EQ(nlohmann::json::parse(j.out), nlohmann::json::array());
}

// With no subscriber there is no acknowledgement to await; a notify that waited all the same would
// stretch this test towards 60 s.
TEST(Notification, notify_without_subscribers_returns_at_once)
{
    child::Outcome r = morvin({"notify", "--timeout", "60", "-q", "nobody"});
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.out, "");
}

} // namespace
