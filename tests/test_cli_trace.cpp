// morvin trace against the machine's lttng-sessiond, run as a child process
// in the test's sandbox: an ordered restart inside the simulator recorded
// with its levels and files and nothing of another traced program, the
// level filter, JSON, a kept trace read back, the exit status, the session
// ended on every road (interrupts included), every process for a time or
// until interrupted, and a session daemon that is missing or silent.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <lttng/lttng.h>
#include <sched.h>
#include <signal.h>
#include <sys/mount.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <nlohmann/json.hpp>
#include <regex>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "cli_child.h"
#include "files.h"
#include "morvin_base/wait_status.h"
#include "named_case.h"
#include "run_under.h"

namespace {

namespace fs = std::filesystem;

const std::string kTool = MORVIN_TOOL_PATH;
const std::string kSim = MORVIN_SIM_PATH;

bool contains(const std::string &text, const std::string &part)
{
    return text.find(part) != std::string::npos;
}

// One row of the table: TIME PROCESS TID LEVEL WHERE MESSAGE, the message
// being the rest of the line.
struct Row {
    std::string time, process, tid, level, where, message;
};

std::vector<Row> rows(const std::string &out)
{
    std::vector<Row> found;
    std::istringstream lines(out);
    bool in_table = false;
    for (std::string line; std::getline(lines, line);) {
        if (!in_table) {
            in_table = line.rfind("TIME ", 0) == 0;
            continue;
        }
        std::istringstream words(line);
        Row row;
        words >> row.time >> row.process >> row.tid >> row.level >> row.where;
        std::getline(words, row.message);
        row.message.erase(0, row.message.find_first_not_of(' '));
        found.push_back(row);
    }
    return found;
}

// The table as text, from its heading on.
std::string table_text(const std::string &out)
{
    size_t at = out.rfind("TIME ", 0) == 0 ? 0 : out.find("\nTIME ");
    return at == std::string::npos ? std::string() : out.substr(at == 0 ? 0 : at + 1);
}

// "morvin[12]" -> "12".
std::string pid_of(const std::string &process)
{
    size_t open = process.find('[');
    return open == std::string::npos ? "" : process.substr(open + 1, process.size() - open - 2);
}

// A folder of the test's own, kept when the test fails.
class TraceFolder : public testing::Test {
  protected:
    void SetUp() override
    {
        char folder[] = "/tmp/morvin-trace-test-XXXXXX";
        ASSERT_NE(mkdtemp(folder), nullptr) << std::strerror(errno);
        folder_ = folder;
    }

    void TearDown() override
    {
        std::error_code ec;
        if (!HasFailure())
            fs::remove_all(folder_, ec);
        else
            std::printf("traces kept in %s\n", folder_.c_str());
    }

    std::string folder_;
};

// Each test's folders, and through TMPDIR the folders of the sessions of
// the morvin trace it runs, lie in its folder: a session whose output is
// there is one of this test's.
class Trace : public TraceFolder {
  protected:
    void SetUp() override
    {
        // Not even where every case but the order's passes: a session of
        // morvin trace gives every program of the machine that loads the
        // library buffers and a state dump of LTTng-UST's own, whose
        // allocations a program that ends during the dump leaves behind,
        // and memcheck would report them in the other programs of its run.
        MORVIN_SKIP_UNDER_VALGRIND("makes real tracing sessions through lttng-sessiond, which "
                                   "reach every program of the run");
        TraceFolder::SetUp();
        lttng_session *sessions = nullptr;
        int count = lttng_list_sessions(&sessions);
        std::free(sessions);
        ASSERT_GE(count, 0) << "no lttng-sessiond answers (start one with `lttng-sessiond "
                               "--daemonize`): "
                            << lttng_strerror(count);
    }

    void TearDown() override
    {
        if (!IsSkipped()) {
            EXPECT_EQ(our_sessions(), std::vector<std::string>{}) << "sessions left behind";
        }
        TraceFolder::TearDown();
    }

    // The sessions of the daemon that write into this test's folder.
    std::vector<std::string> our_sessions() const
    {
        std::vector<std::string> ours;
        lttng_session *sessions = nullptr;
        int count = lttng_list_sessions(&sessions);
        for (int i = 0; i < count; ++i) {
            if (std::string(sessions[i].path).rfind(folder_, 0) == 0)
                ours.push_back(sessions[i].name);
        }
        std::free(sessions);
        return ours;
    }

    // The environment of morvin trace: this test's TMPDIR, and no
    // registration time-out of the tests' own, so that morvin trace sets
    // its own for COMMAND.
    std::vector<child::Variable> environment() const
    {
        return {{"TMPDIR", folder_}, {"LTTNG_UST_REGISTER_TIMEOUT", std::nullopt}};
    }

    child::Outcome trace(std::vector<std::string> args) const
    {
        args.insert(args.begin(), {kTool, "trace"});
        return child::run(args, environment());
    }

    // morvin-sim running `script` in a boot of this test's board.
    std::vector<std::string> on_board(const std::string &script) const
    {
        return {kSim, "--state", folder_ + "/board", "-q", "--", "/bin/sh", "-c", script};
    }
};

// ---------------------------------------------------------------------------
// An ordered restart inside the simulator, beside another traced program.

// The board's second boot: the history of the first boot's restart
// (TRACE1, TRACE2), a subscriber (INFO), a rejected slot (ERROR) and an
// ordered restart of slot 3 that the subscriber acknowledges (INFO), which
// takes the board down.
// The status of morvin-sim for a boot that went down by an order.
constexpr int kWentDown = 100;

const std::string kOrder = "morvin history >/dev/null; "
                           "morvin wait >/run/wait.out 2>/run/wait.err & "
                           "until grep -q ready /run/wait.err; do sleep 0.05; done; "
                           "morvin restart --slot 99 2>/dev/null; "
                           "morvin restart --slot 3 >/dev/null";

// Who emits an event of the order.
enum class Role { history, subscriber, rejected, restarter };

struct Expected {
    Role role;
    std::string level;
    std::string file;
    std::string message; // a regular expression; SUB is the subscriber's id
    int loglevel;
};

const std::vector<Expected> kOrderEvents = {
    {Role::history, "TRACE1", "reboot_history.cpp", "Number of extracted vask lines = 1", 8},
    {Role::history, "TRACE1", "reboot_history.cpp", "Extracted Line: vask\\$Ordered restart\\$.*",
     8},
    {Role::history, "TRACE2", "reboot_history.cpp", "Reason: Ordered restart, .*", 9},
    {Role::subscriber, "INFO", "reboot_notify.cpp", "Blocking SUB waiting for restart notification",
     6},
    {Role::rejected, "ERROR", "reboot.cpp", "LMC 99 is not valid", 3},
    {Role::restarter, "INFO", "reboot_event_server.cpp", "Distribute confirm\\.", 6},
    // These two race each other: the subscriber traces after its
    // acknowledgement, the restarter after it has read it. The board goes
    // down right after the restarter's, killing the subscriber: its trace
    // may not come at all.
    {Role::restarter, "INFO", "reboot_notify.cpp", "Got restart notification ack from SUB", 6},
    {Role::subscriber, "INFO", "reboot_notify.cpp", "Acknowledged restart notification for SUB", 6},
};

// Checks the rows against the events of the order at `loglevel` and more
// severe: each in its place (the last two in either order), each role one
// process of its own, the subscriber's id in its messages.
void expect_order(const std::vector<Row> &found, int loglevel)
{
    std::vector<Expected> wanted;
    for (const Expected &e : kOrderEvents) {
        if (e.loglevel <= loglevel)
            wanted.push_back(e);
    }
    if (found.size() + 1 == wanted.size() &&
        contains(wanted.back().message, "Acknowledged restart notification"))
        wanted.pop_back();
    ASSERT_EQ(found.size(), wanted.size());
    // Both of the racing pair came, the restarter's last.
    if (found.size() >= 2 && wanted.size() >= 2 &&
        contains(wanted.back().message, "Acknowledged restart notification") &&
        contains(found.back().message, "Got restart notification ack"))
        std::swap(wanted[wanted.size() - 1], wanted[wanted.size() - 2]);
    std::map<Role, std::string> pids;
    for (size_t i = 0; i < found.size(); ++i) {
        const Row &row = found[i];
        const Expected &e = wanted[i];
        SCOPED_TRACE("row " + std::to_string(i) + ": " + row.message);
        EXPECT_EQ(row.level, e.level);
        EXPECT_TRUE(std::regex_match(row.where, std::regex(e.file + ":[0-9]+"))) << row.where;
        EXPECT_EQ(row.process.rfind("morvin[", 0), 0u) << row.process;
        std::string pid = pid_of(row.process);
        EXPECT_EQ(row.tid, pid) << "the library traces on the main thread here";
        EXPECT_EQ(pids.emplace(e.role, pid).first->second, pid) << "one role, one process";
        if (i > 0) {
            EXPECT_LE(found[i - 1].time, row.time) << "out of time order";
        }
    }
    std::set<std::string> distinct;
    for (const auto &[role, pid] : pids)
        distinct.insert(pid);
    EXPECT_EQ(distinct.size(), pids.size()) << "two roles in one process";
    if (pids.count(Role::subscriber) != 0) {
        for (size_t i = 0; i < found.size(); ++i) {
            std::string pattern =
                std::regex_replace(wanted[i].message, std::regex("SUB"), pids[Role::subscriber]);
            EXPECT_TRUE(std::regex_match(found[i].message, std::regex(pattern)))
                << found[i].message << " !~ " << pattern;
        }
    }
}

// Another traced program of the machine, outside COMMAND, that emits the
// library's events all along: restarts by slot without an LMC server.
class OtherProgram {
  public:
    explicit OtherProgram(const std::string &folder)
        : program_({"/bin/sh", "-c",
                    "while :; do \"$0\" restart --slot 7 2>/dev/null; sleep 0.3; done", kTool},
                   folder + "/other.out", {{"LTTNG_UST_REGISTER_TIMEOUT", "20000"}})
    {
    }

  private:
    child::Background program_;
};

class TraceOrder : public Trace {
  protected:
    void SetUp() override
    {
        Trace::SetUp();
        if (IsSkipped())
            return;
        // The first boot orders a restart: its record is the history of
        // the second.
        child::Outcome first = child::run(on_board("morvin restart --slot 3"));
        ASSERT_EQ(first.status, kWentDown) << first.err;
    }
};

std::vector<std::string> traced_order(std::vector<std::string> options,
                                      const std::vector<std::string> &board)
{
    options.push_back("--");
    options.insert(options.end(), board.begin(), board.end());
    return options;
}

TEST_F(TraceOrder, prints_the_orders_events_in_order_and_nothing_of_another_program)
{
    OtherProgram other(folder_);
    std::string kept = folder_ + "/kept";
    child::Outcome r = trace(traced_order({"--output", kept}, on_board(kOrder)));
    EXPECT_EQ(r.status, kWentDown) << r.err;
    EXPECT_EQ(r.err, "");
    expect_order(rows(r.out), 14);
    EXPECT_FALSE(contains(r.out, "lmc server")) << "the other program's events:\n" << r.out;

    // The kept trace reads back as the same table, and by level.
    child::Outcome read = trace({"--read", kept});
    EXPECT_EQ(read.status, 0);
    EXPECT_EQ(read.err, "");
    EXPECT_EQ(read.out, table_text(r.out));
    for (auto [level, loglevel] : {std::pair{"TRACE1", 8}, {"info", 6}, {"ERROR", 3}}) {
        SCOPED_TRACE(level);
        expect_order(rows(trace({"--read", kept, "--level", level}).out), loglevel);
    }
}

TEST_F(TraceOrder, level_error_records_only_the_errors)
{
    child::Outcome r = trace(traced_order({"--level", "ERROR"}, on_board(kOrder)));
    EXPECT_EQ(r.status, kWentDown) << r.err;
    expect_order(rows(r.out), 3);
}

TEST_F(TraceOrder, json_parses_back_line_by_line_with_the_events_of_the_table)
{
    std::string kept = folder_ + "/kept";
    child::Outcome r = trace(traced_order({"--json", "--output", kept}, on_board(kOrder)));
    ASSERT_EQ(r.status, kWentDown) << r.err;
    std::vector<nlohmann::json> events;
    for (const std::string &line : split(r.out, '\n')) {
        if (line.empty())
            continue;
        nlohmann::json event = nlohmann::json::parse(line, nullptr, false);
        ASSERT_FALSE(event.is_discarded()) << line;
        events.push_back(event);
    }
    child::Outcome table = trace({"--read", kept});
    ASSERT_EQ(table.status, 0) << table.err;
    std::vector<Row> found = rows(table.out);
    // The checks below index the events the order has.
    ASSERT_NO_FATAL_FAILURE(expect_order(found, 14));
    ASSERT_EQ(events.size(), found.size());
    for (size_t i = 0; i < events.size(); ++i) {
        const nlohmann::json &e = events[i];
        const Row &row = found[i];
        SCOPED_TRACE(e.dump());
        EXPECT_EQ(e.value("event", ""), row.level);
        EXPECT_EQ(e.value("procname", "") + "[" + std::to_string(e.value("vpid", -1)) + "]",
                  row.process);
        EXPECT_EQ(std::to_string(e.value("vtid", -1)), row.tid);
        EXPECT_EQ(e.value("file", "") + ":" + std::to_string(e.value("line", -1)), row.where);
        std::string msg = e.value("msg", "");
        EXPECT_EQ(msg.substr(0, msg.find_last_not_of('\n') + 1), row.message);
        EXPECT_TRUE(e["time_ns"].is_number_integer());
        EXPECT_TRUE(std::regex_match(
            e.value("time", ""), std::regex("[0-9]{4}-[0-9]{2}-[0-9]{2}T[0-9:]{8}\\.[0-9]{9}Z")))
            << e.value("time", "");
    }
    // The message keeps its line break, as the library emitted it.
    EXPECT_EQ(events[3].value("msg", "").back(), '\n');
    EXPECT_EQ(events[0].value("loglevel", 0), 8);
    EXPECT_EQ(events[4].value("loglevel", 0), 3);
    child::Outcome again = trace({"--read", kept, "--json"});
    EXPECT_EQ(again.out, r.out);
}

// ---------------------------------------------------------------------------
// COMMAND's exit status, and the session ended whatever became of COMMAND.

struct ExitCase : NamedCase {
    std::vector<std::string> command; // run by /bin/sh -c, or as it stands
    int status;
    std::string says; // on stderr
    size_t events;    // rows of the table
};

class TraceExitTest : public Trace, public testing::WithParamInterface<ExitCase> {};

TEST_P(TraceExitTest, is_commands_and_leaves_no_session)
{
    const ExitCase &c = GetParam();
    std::string plain = folder_ + "/plain";
    std::ofstream(plain) << "not a program\n";
    std::vector<std::string> args = {"--"};
    for (const std::string &word : c.command)
        args.push_back(word == "PLAIN" ? plain : word == "MORVIN" ? kTool : word);
    child::Outcome r = trace(args);
    EXPECT_EQ(r.status, c.status) << r.err;
    EXPECT_TRUE(contains(r.err, c.says)) << r.err;
    EXPECT_EQ(rows(r.out).size(), c.events) << r.out;
}

INSTANTIATE_TEST_SUITE_P(
    Trace, TraceExitTest,
    testing::Values(
        // The sandbox has no LMC server: two ERROR events, then exit 7.
        ExitCase{"failing_command",
                 {"/bin/sh", "-c", "\"$0\" restart --slot 7 2>/dev/null; exit 7", "MORVIN"},
                 7,
                 "",
                 2},
        ExitCase{"command_ended_by_a_signal", {"/bin/sh", "-c", "kill -TERM $$"}, 143, "", 0},
        ExitCase{"command_not_found",
                 {"/nonexistent/program"},
                 127,
                 "morvin trace: /nonexistent/program: No such file or directory",
                 0},
        ExitCase{"command_not_a_program", {"PLAIN"}, 126, "Permission denied", 0}),
    testing::PrintToStringParamName());

TEST_F(Trace, events_of_a_sigkilled_process_are_kept)
{
    // A subscriber killed while it waits, as a board's restart ends the
    // processes of a boot: what it traced before is in the trace.
    child::Outcome r = trace({"--", "/bin/sh", "-c",
                              "\"$0\" wait 2>/run/wait.err & "
                              "until grep -q ready /run/wait.err; do sleep 0.05; done; "
                              "kill -KILL $!; wait $!",
                              kTool});
    EXPECT_EQ(r.status, 128 + SIGKILL) << r.err;
    std::vector<Row> found = rows(r.out);
    ASSERT_EQ(found.size(), 1u) << r.out;
    EXPECT_EQ(found[0].level, "INFO");
    EXPECT_TRUE(std::regex_match(found[0].message,
                                 std::regex("Blocking [0-9]+ waiting for restart notification")))
        << found[0].message;
}

// An interrupt that a process sends to morvin trace (the terminal's reaches
// COMMAND itself) ends COMMAND; what it recorded up to there is printed.
TEST_F(Trace, interrupt_ends_command_then_prints_what_it_recorded)
{
    std::string started = folder_ + "/started";
    child::Background traced({kTool, "trace", "--", "/bin/sh", "-c",
                              "\"$0\" restart --slot 7 2>/dev/null; touch \"$1\"; exec sleep 60",
                              kTool, started},
                             folder_ + "/out", environment(), folder_ + "/err");
    ASSERT_TRUE(child::eventually([&] { return fs::exists(started); }, 60)) << "COMMAND never ran";
    auto sent = std::chrono::steady_clock::now();
    kill(traced.pid(), SIGINT);
    EXPECT_EQ(traced.wait(), 128 + SIGINT) << read_file(folder_ + "/err");
    EXPECT_LT(std::chrono::steady_clock::now() - sent, std::chrono::seconds(30))
        << "COMMAND did not end at the interrupt";
    std::vector<Row> found = rows(read_file(folder_ + "/out"));
    ASSERT_EQ(found.size(), 2u) << read_file(folder_ + "/out");
    EXPECT_EQ(found[1].message, "Cannot locate or connect with lmc server");
}

// ---------------------------------------------------------------------------
// Every process of the machine: for a time, or until interrupted.

TEST_F(Trace, all_records_every_process_for_its_duration)
{
    OtherProgram other(folder_);
    child::Outcome r = trace({"--all", "--duration", "3"});
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.err, "morvin trace: recording every process for 3 s\n");
    size_t others = 0;
    for (const Row &row : rows(r.out))
        others += row.message == "Cannot locate or connect with lmc server" ? 1 : 0;
    EXPECT_GT(others, 0u) << "the other program is missing:\n" << r.out;
}

TEST_F(Trace, follow_prints_events_as_they_come_until_interrupted)
{
    OtherProgram other(folder_);
    std::string out = folder_ + "/follow.out";
    child::Background follow({kTool, "trace", "--all", "--follow", "--json"}, out, environment(),
                             folder_ + "/follow.err");
    bool came = child::eventually(
        [&] { return contains(read_file(out), "Cannot locate or connect with lmc server"); }, 60);
    EXPECT_TRUE(came) << "nothing printed while it recorded";
    EXPECT_TRUE(follow.running());
    kill(follow.pid(), SIGINT);
    EXPECT_EQ(follow.wait(), 0) << read_file(folder_ + "/follow.err");
    for (const std::string &line : split(read_file(out), '\n')) {
        if (!line.empty()) {
            EXPECT_FALSE(nlohmann::json::parse(line, nullptr, false).is_discarded()) << line;
        }
    }
}

TEST_F(Trace, interrupt_cuts_the_duration_short_and_prints)
{
    OtherProgram other(folder_);
    std::string out = folder_ + "/all.out";
    std::string err = folder_ + "/all.err";
    child::Background all({kTool, "trace", "--all", "--duration", "600"}, out, environment(), err);
    ASSERT_TRUE(child::eventually([&] { return contains(read_file(err), "recording"); }, 30));
    // Long enough for the other program to be recorded.
    std::this_thread::sleep_for(std::chrono::seconds(2));
    kill(all.pid(), SIGTERM);
    EXPECT_EQ(all.wait(), 128 + SIGTERM);
    EXPECT_TRUE(contains(read_file(out), "Cannot locate or connect with lmc server"))
        << read_file(out);
}

// ---------------------------------------------------------------------------
// Reading folders that hold no trace, or traces that do not read back: no
// session needed.

struct ReadCase : NamedCase {
    std::string metadata; // of the one trace; none when empty
    int status;
    std::string out;
    std::string err; // a part of it; nothing at all when empty
};

class TraceReadTest : public TraceFolder, public testing::WithParamInterface<ReadCase> {};

TEST_P(TraceReadTest, tells_what_it_could_read)
{
    const ReadCase &c = GetParam();
    if (!c.metadata.empty()) {
        const std::string trace = folder_ + "/ust/pid/app-1-20240101-000000";
        fs::create_directories(trace);
        std::ofstream(trace + "/metadata") << c.metadata;
        std::ofstream(trace + "/morvin_0") << std::string(4096, '\0');
    }
    child::Outcome r = child::run({kTool, "trace", "--read", folder_});
    EXPECT_EQ(r.status, c.status);
    EXPECT_EQ(r.out, c.out);
    if (c.err.empty())
        EXPECT_EQ(r.err, "");
    else
        EXPECT_TRUE(contains(r.err, c.err)) << r.err;
}

// The start of a trace whose process ended as it registered: the trace and
// its clock, and no stream class yet.
const std::string kNoChannel = "/* CTF 1.8 */\ntrace {\n\tmajor = 1;\n\tminor = 8;\n};\n"
                               "clock {\n\tname = \"monotonic\";\n};\n";

INSTANTIATE_TEST_SUITE_P(Trace, TraceReadTest,
                         testing::Values(ReadCase{"no_trace", "", 0, "no events recorded\n", ""},
                                         // Skipped without a word: it cannot hold an event.
                                         ReadCase{"process_ended_as_it_registered", kNoChannel, 0,
                                                  "no events recorded\n", ""},
                                         ReadCase{"damaged_trace",
                                                  "/* CTF 1.8 */ no trace, stream { of sense", 1,
                                                  "", "could not be read whole"}),
                         testing::PrintToStringParamName());

TEST(TraceRead, folder_that_is_not_there_is_one_line_and_exit_one)
{
    child::Outcome r = child::run({kTool, "trace", "--read", "/nonexistent/trace"});
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, "morvin trace: no trace folder /nonexistent/trace\n");
}

// ---------------------------------------------------------------------------
// Without a session daemon that answers.

// Runs morvin trace -- touch RAN where the session daemon it would ask is
// out of sight, or where a socket in its place takes connections and never
// answers. Root's is hidden by a tmpfs over /run/lttng in a mount namespace
// of its own; an ordinary user's (who is not in the tracing group) by a
// LTTNG_HOME of the empty test folder.
struct DaemonlessRun {
    int status = -1;
    std::string out, err;
    std::chrono::duration<double> took{};
};

DaemonlessRun without_daemon(const std::string &folder, bool silent_daemon)
{
    std::string ran = folder + "/ran";
    std::fflush(nullptr);
    auto start = std::chrono::steady_clock::now();
    pid_t pid = fork();
    if (pid == 0) {
        std::string socket_path;
        if (geteuid() == 0) {
            if (unshare(CLONE_NEWNS) != 0 ||
                mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0 ||
                mount("tmpfs", "/run/lttng", "tmpfs", 0, "mode=0755") != 0)
                _exit(120);
            socket_path = "/run/lttng/client-lttng-sessiond";
        } else {
            if (setenv("LTTNG_HOME", folder.c_str(), 1) != 0 ||
                mkdir((folder + "/.lttng").c_str(), 0700) != 0)
                _exit(120);
            socket_path = folder + "/.lttng/client-lttng-sessiond";
        }
        if (silent_daemon) {
            int listener = socket(AF_UNIX, SOCK_STREAM, 0);
            sockaddr_un address{};
            address.sun_family = AF_UNIX;
            std::snprintf(address.sun_path, sizeof address.sun_path, "%s", socket_path.c_str());
            // Kept open in morvin trace itself: connections queue and are
            // never accepted.
            if (listener < 0 ||
                bind(listener, reinterpret_cast<sockaddr *>(&address), sizeof address) != 0 ||
                listen(listener, 16) != 0)
                _exit(121);
        }
        // Close-on-exec: the tool gets them as its standard output and
        // error alone, with no spare descriptor of the test's.
        int out =
            open((folder + "/nd.out").c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
        int err =
            open((folder + "/nd.err").c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
        dup2(out, STDOUT_FILENO);
        dup2(err, STDERR_FILENO);
        execl(kTool.c_str(), kTool.c_str(), "trace", "--", "/bin/touch", ran.c_str(), nullptr);
        _exit(122);
    }
    DaemonlessRun run;
    int status = 0;
    while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    run.took = std::chrono::steady_clock::now() - start;
    run.status = morvin::base::exit_code(status);
    run.out = read_file(folder + "/nd.out");
    run.err = read_file(folder + "/nd.err");
    EXPECT_FALSE(fs::exists(ran)) << "COMMAND ran without a session";
    return run;
}

// No session daemon here: nothing to ask it.
using TraceDaemon = TraceFolder;

TEST_F(TraceDaemon, no_daemon_is_one_line_and_exit_one_within_a_second)
{
    MORVIN_SKIP_UNDER_VALGRIND("its deadline of a second, which valgrind's start of the tool "
                               "nearly takes alone");
    DaemonlessRun run = without_daemon(folder_, false);
    ASSERT_LT(run.status, 120) << "the test could not hide the daemon (" << run.status << ")";
    EXPECT_EQ(run.status, 1);
    EXPECT_EQ(run.out, "");
    EXPECT_EQ(run.err, geteuid() == 0
                           ? "morvin trace: no LTTng session daemon answers: start root's with "
                             "`lttng-sessiond --daemonize` (as root)\n"
                           : "morvin trace: no LTTng session daemon answers: start your own with "
                             "`lttng-sessiond --daemonize`, or root's (as root) with you in the "
                             "tracing group\n");
    // An emulated program takes most of that second to load.
    EXPECT_LT(run.took.count(), run_under::emulator() ? 5.0 : 1.0);
}

TEST_F(TraceDaemon, silent_daemon_is_given_up_with_one_line)
{
    DaemonlessRun run = without_daemon(folder_, true);
    ASSERT_LT(run.status, 120) << "the test could not plant the socket (" << run.status << ")";
    EXPECT_EQ(run.status, 1);
    EXPECT_EQ(run.err, "morvin trace: the LTTng session daemon does not answer within 5 s: it "
                       "is stopped or hung (restart lttng-sessiond)\n");
    EXPECT_LT(run.took.count(), 30.0) << "it hung";
}

} // namespace
