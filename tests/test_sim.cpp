// The board simulator: the start-up environment that each boot gets from
// what the last one ordered, and morvin-sim's boots run end to end as child
// processes in the test's sandbox.
#include <dirent.h>
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <regex>
#include <string>
#include <vector>

#include "boot_state.h"
#include "cli_child.h"
#include "files.h"
#include "lttng_session.h"
#include "morvin_base/directory_listing.h"
#include "morvin_base/unique_fd.h"
#include "named_case.h"
#include "run_under.h"

namespace {

using morvin::sim::Environment;
using morvin::sim::LastOrder;

// ---------------------------------------------------------------------------
// The next boot's start-up environment.

LastOrder restart(int32_t slot, uint32_t type, std::optional<long> boot_mode = std::nullopt)
{
    // The boot mode is separate from the restart because an order may leave it alone. Without one,
    // the next boot keeps the mode it had.
    LastOrder order;
    order.kind = LastOrder::Kind::Restart;
    order.slot = slot;
    order.restart_type = type;
    order.boot_mode = boot_mode;
    return order;
}

LastOrder power_cycle()
{
    // A power cycle names no slot and no restart type, so those fields keep their defaults.
    LastOrder order;
    order.kind = LastOrder::Kind::PowerCycle;
    return order;
}

LastOrder nothing(std::optional<long> boot_mode = std::nullopt)
{
    // The kind keeps its default, which stands for no order. A boot mode can still be given, as
    // the board may have been told one without being restarted.
    LastOrder order;
    order.boot_mode = boot_mode;
    return order;
}

// Mode, slot and pid all differ from what a first boot gets (AUBOOT, slot 0, no pid), so a value
// that is carried over cannot be mistaken for a default.
const Environment kBoot1 = {{"MORVIN_SIM_BOOT", "1"},
                            {"SYS_RESET_CAUSE", "POWER_ON"},
                            {"SYS_MODE", "MAINTENANCE"},
                            {"SYS_CUR_SLOT", "2"},
                            {"SYS_LF_PID", "lmc-2"}};

struct BootCase : NamedCase {
    Environment previous;
    LastOrder order;
    morvin::sim::BootSettings settings;
    Environment expected;
};

class NextBootTest : public testing::TestWithParam<BootCase> {};

TEST_P(NextBootTest, gives_the_boards_startup_environment)
{
    const BootCase &c = GetParam();
    // Whole environments are compared, so a variable that should have been dropped fails a case
    // just as a wrong value does.
    EXPECT_EQ(morvin::sim::next_boot(c.previous, c.order, c.settings), c.expected);
}

// The boot number goes up by one and the restart type picks the cause: 256, 512, 1024, 768 and 0
// each have their own. Slot 15 and a negative slot keep the current slot, while slot 3 replaces
// it. Boot mode 1 becomes AUBOOT and 4 becomes MODE_4. Settings win over both: slot 9 is taken
// although the order named 5. Defaults are filled in on the first boot only, so boot 5 has no mode
// when boot 4 had none.
INSTANTIATE_TEST_SUITE_P(
    Sim, NextBootTest,
    testing::Values(BootCase{"first_boot",
                             {},
                             nothing(),
                             {},
                             {{"MORVIN_SIM_BOOT", "1"},
                              {"SYS_RESET_CAUSE", "POWER_ON"},
                              {"SYS_MODE", "AUBOOT"},
                              {"SYS_CUR_SLOT", "0"}}},
                    BootCase{"restart_with_test_and_boot_mode",
                             kBoot1,
                             restart(15, 512, 1),
                             {},
                             {{"MORVIN_SIM_BOOT", "2"},
                              {"SYS_RESET_CAUSE", "SYSTEM"},
                              {"SYS_RESTART_CAUSE", "ORDERED_WITH_TEST"},
                              {"SYS_MODE", "AUBOOT"},
                              {"SYS_CUR_SLOT", "2"},
                              {"SYS_LF_PID", "lmc-2"}}},
                    BootCase{"installation_test_of_a_slot_keeps_the_mode",
                             kBoot1,
                             restart(3, 1024),
                             {},
                             {{"MORVIN_SIM_BOOT", "2"},
                              {"SYS_RESET_CAUSE", "SYSTEM"},
                              {"SYS_RESTART_CAUSE", "ORDERED_INSTALLATION_TEST"},
                              {"SYS_MODE", "MAINTENANCE"},
                              {"SYS_CUR_SLOT", "3"},
                              {"SYS_LF_PID", "lmc-2"}}},
                    BootCase{"negative_slot_keeps_the_slot",
                             kBoot1,
                             restart(-1, 256),
                             {},
                             {{"MORVIN_SIM_BOOT", "2"},
                              {"SYS_RESET_CAUSE", "SYSTEM"},
                              {"SYS_RESTART_CAUSE", "ORDERED"},
                              {"SYS_MODE", "MAINTENANCE"},
                              {"SYS_CUR_SLOT", "2"},
                              {"SYS_LF_PID", "lmc-2"}}},
                    BootCase{"immediate_and_crash_causes",
                             {{"MORVIN_SIM_BOOT", "4"}, {"SYS_RESET_CAUSE", "SYSTEM"}},
                             restart(15, 768),
                             {},
                             {{"MORVIN_SIM_BOOT", "5"},
                              {"SYS_RESET_CAUSE", "SYSTEM"},
                              {"SYS_RESTART_CAUSE", "ORDERED_IMMEDIATE"}}},
                    BootCase{"crash",
                             kBoot1,
                             restart(15, 0, 1),
                             {},
                             {{"MORVIN_SIM_BOOT", "2"},
                              {"SYS_RESET_CAUSE", "SYSTEM"},
                              {"SYS_RESTART_CAUSE", "PROGRAM_CRASH"},
                              {"SYS_MODE", "AUBOOT"},
                              {"SYS_CUR_SLOT", "2"},
                              {"SYS_LF_PID", "lmc-2"}}},
                    BootCase{"power_cycle",
                             kBoot1,
                             power_cycle(),
                             {},
                             {{"MORVIN_SIM_BOOT", "2"},
                              {"SYS_RESET_CAUSE", "POWER_ON"},
                              {"SYS_RESTART_CAUSE", "POWER_CYCLE"},
                              {"SYS_MODE", "MAINTENANCE"},
                              {"SYS_CUR_SLOT", "2"},
                              {"SYS_LF_PID", "lmc-2"}}},
                    BootCase{"boot_without_order_but_another_boot_mode",
                             kBoot1,
                             nothing(4),
                             {},
                             {{"MORVIN_SIM_BOOT", "2"},
                              {"SYS_RESET_CAUSE", "POWER_ON"},
                              {"SYS_MODE", "MODE_4"},
                              {"SYS_CUR_SLOT", "2"},
                              {"SYS_LF_PID", "lmc-2"}}},
                    BootCase{"settings_win",
                             kBoot1,
                             restart(5, 512, 1),
                             {std::string("LAB"), 9, std::string("lmc-9")},
                             {{"MORVIN_SIM_BOOT", "2"},
                              {"SYS_RESET_CAUSE", "SYSTEM"},
                              {"SYS_RESTART_CAUSE", "ORDERED_WITH_TEST"},
                              {"SYS_MODE", "LAB"},
                              {"SYS_CUR_SLOT", "9"},
                              {"SYS_LF_PID", "lmc-9"}}}),
    testing::PrintToStringParamName());

void write(const std::string &path, const std::string &text)
{
    // The temporary stream is closed at the end of the statement, so the file is complete before
    // the next line reads it. What the file held before is replaced.
    std::ofstream(path) << text;
}

TEST(LastOrder, reads_the_board_state_and_takes_the_later_of_two_orders)
{
    const std::string dir = "/run/board-of-test";
    // A mkdir that succeeds shows that the folder did not exist, so no state of another test is
    // being read.
    ASSERT_EQ(mkdir(dir.c_str(), 0755), 0);
    EXPECT_EQ(morvin::sim::read_last_order(dir).kind, LastOrder::Kind::None);

    // The slot comes first and the restart type second; the boot mode has a file of its own.
    write(dir + "/restart", "3 512\n");
    write(dir + "/boot_mode", "1\n");
    LastOrder order = morvin::sim::read_last_order(dir);
    EXPECT_EQ(order.kind, LastOrder::Kind::Restart);
    EXPECT_EQ(order.slot, 3);
    EXPECT_EQ(order.restart_type, 512u);
    EXPECT_EQ(order.boot_mode, 1);

    // From here on both orders have left their files, which do not say which came later. The
    // journal's order of lines decides, so the same two files give a power cycle first and a
    // restart after the journal is turned round.
    write(dir + "/power_cycle", "0\n");
    write(dir + "/journal", "kelbo restart_board 3 512\nkelbo power_cycle 0\n");
    EXPECT_EQ(morvin::sim::read_last_order(dir).kind, LastOrder::Kind::PowerCycle);
    write(dir + "/journal", "kelbo power_cycle 0\nkelbo restart_board 3 512\n");
    EXPECT_EQ(morvin::sim::read_last_order(dir).kind, LastOrder::Kind::Restart);
}

TEST(LastOrder, a_power_cycle_the_board_refused_is_none)
{
    const std::string dir = "/run/board-of-test";
    ASSERT_EQ(mkdir(dir.c_str(), 0755), 0);
    // The order's file is there, but a result other than 0 means that the board refused, so the
    // power cycle does not count.
    write(dir + "/power_cycle", "0\n");
    write(dir + "/power_cycle_result", "7\n");
    EXPECT_EQ(morvin::sim::read_last_order(dir).kind, LastOrder::Kind::None);

    // A restart of the same boot is what took the board down.
    write(dir + "/restart", "15 256\n");
    // The power cycle is the later line, yet the restart is the answer, because a refused order is
    // left out before the two are compared.
    write(dir + "/journal", "kelbo restart_board 15 256\nkelbo power_cycle 0\n");
    EXPECT_EQ(morvin::sim::read_last_order(dir).kind, LastOrder::Kind::Restart);

    // With the result back at 0 the power cycle counts again, and as the later of the two it wins.
    write(dir + "/power_cycle_result", "0\n");
    EXPECT_EQ(morvin::sim::read_last_order(dir).kind, LastOrder::Kind::PowerCycle);
}

// ---------------------------------------------------------------------------
// morvin-sim, boot after boot.

const std::string kSim = MORVIN_SIM_PATH;
// The simulator keeps its board here between runs, so consecutive calls in one test work on the
// same board. That is what lets a test order a restart in one run and look at the next boot in
// another.
const std::string kState = "/run/sim-state";
// The status of a run whose board went down by an order.
constexpr int kWentDown = 100;

// With -q the simulator's own lines stay off stderr, so a test can look there for what the command
// wrote. The arguments follow the fixed ones; options have to come before any "--".
child::Outcome on_board(std::vector<std::string> args)
{
    std::vector<std::string> argv = {kSim, "--state", kState, "-q"};
    argv.insert(argv.end(), args.begin(), args.end());
    return child::run(argv);
}

// The same, with the simulator's own lines on stderr.
child::Outcome loud(std::vector<std::string> args,
                    const std::vector<child::Variable> &environment = {})
{
    std::vector<std::string> argv = {kSim, "--state", kState};
    argv.insert(argv.end(), args.begin(), args.end());
    return child::run(argv, environment);
}

// The simulator's lines on stderr that tell how a boot ended.
std::vector<std::string> boot_lines(const std::string &err)
{
    // Other lines, such as the one that announces a boot, are dropped, so tests can compare the
    // result as a whole.
    std::vector<std::string> lines;
    for (const std::string &line : split(err, '\n')) {
        if (line.find(" went down: ") != std::string::npos ||
            line.find(" ended: ") != std::string::npos)
            lines.push_back(line);
    }
    return lines;
}

// The "--" ends the simulator's options, so nothing of the script is taken for one. shell("true",
// {"--boot"}) runs morvin-sim with its state, -q and --boot, then "--" and /bin/sh -c true.
child::Outcome shell(const std::string &script, std::vector<std::string> options = {})
{
    options.insert(options.end(), {"--", "/bin/sh", "-c", script});
    return on_board(options);
}

struct CycleCase : NamedCase {
    std::string order; // arguments of morvin restart
    // Kept as text because it is compared with a line of output.
    std::string mode;  // morvin mode --number in the next boot
    std::string restart_cause;
};

class BootCycleTest : public testing::TestWithParam<CycleCase> {};

TEST_P(BootCycleTest, the_next_boot_shows_what_was_ordered)
{
    const CycleCase &c = GetParam();
    // The first run is boot 1. Its shell is killed with the board, so the status is the
    // simulator's own and not that of the script.
    child::Outcome first = shell("morvin restart --program cycle " + c.order);
    ASSERT_EQ(first.status, kWentDown) << first.err;

    // No option asks for a boot: the order recorded by the run before is enough to make this boot
    // 2.
    child::Outcome next = shell(
        "morvin mode --number; echo \"$SYS_RESET_CAUSE $SYS_RESTART_CAUSE $MORVIN_SIM_BOOT\"; "
        "morvin history --json -n 1");
    ASSERT_EQ(next.status, 0) << next.err;
    auto lines = split(next.out, '\n');
    // Both lines are read by index below, so a short output has to stop the test here.
    ASSERT_GE(lines.size(), 3u) << next.out;
    EXPECT_EQ(lines[0], c.mode);
    EXPECT_EQ(lines[1], "SYSTEM " + c.restart_cause + " 2");
    EXPECT_NE(next.out.find("\"program\": \"cycle\""), std::string::npos)
        << "the event log outlives the boot: " << next.out;
}

// Only the two kinds of test restart show up as a mode of their own, 3 and 2. An ordinary and an
// immediate restart both give 0, so for those only the restart cause tells them apart.
INSTANTIATE_TEST_SUITE_P(
    Sim, BootCycleTest,
    testing::Values(CycleCase{"with_test", "--lf-pid --test", "3", "ORDERED_WITH_TEST"},
                    CycleCase{"installation_test", "--lf-pid --installation-test", "2",
                              "ORDERED_INSTALLATION_TEST"},
                    CycleCase{"ordered", "--pid 4", "0", "ORDERED"},
                    CycleCase{"immediate", "--immediate", "0", "ORDERED_IMMEDIATE"}),
    testing::PrintToStringParamName());

TEST(Sim, a_run_stays_in_the_boot_until_a_restart_or_a_boot_is_asked_for)
{
    // The marker is written to the boot's own /run, so whether it can still be read tells a boot
    // that goes on from a new one.
    child::Outcome first = shell("echo kept > /run/marker; echo $MORVIN_SIM_BOOT $SYS_RESET_CAUSE");
    ASSERT_EQ(first.status, 0) << first.err;
    EXPECT_EQ(first.out, "1 POWER_ON\n");

    // The run before ended without an order, so this one joins boot 1 and finds the marker.
    child::Outcome same = shell("cat /run/marker; echo $MORVIN_SIM_BOOT");
    EXPECT_EQ(same.out, "kept\n1\n");

    // A boot that is asked for without an order has no restart cause to tell of: the reset cause
    // stays POWER_ON. The missing marker makes cat fail, and its message is thrown away.
    child::Outcome next =
        shell("cat /run/marker 2>/dev/null; echo $MORVIN_SIM_BOOT $SYS_RESET_CAUSE $SYS_MODE",
              {"--boot", "--mode", "LAB"});
    EXPECT_EQ(next.out, "2 POWER_ON LAB\n") << "a new boot has a fresh /run";
}

TEST(Sim, reset_forgets_the_board_and_its_event_log)
{
    // Leaves both an order and a restart record behind. Without the reset the next run would be
    // boot 2 with a history to show.
    ASSERT_EQ(shell("morvin restart --immediate").status, kWentDown);
    ASSERT_EQ(on_board({"--reset"}).status, 0);
    child::Outcome after = shell("echo $MORVIN_SIM_BOOT; morvin history");
    EXPECT_EQ(after.out, "1\nno restart records\n");
}

TEST(Sim, every_process_ends_with_the_run)
{
    // A program of a name of its own, to find it in the machine's /proc.
    const std::string name = "linger" + std::to_string(getpid());
    const std::string program = "/run/" + name;
    ASSERT_EQ(symlink("/bin/sleep", program.c_str()), 0);
    child::Outcome r = shell(program + " 1000 & echo started");
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, "started\n");

    bool found = false;
    morvin::base::DirectoryListing proc;
    ASSERT_TRUE(proc.open("/proc"));
    // Entries of /proc that are no processes have no comm file, and a process may end between the
    // listing and the open. In both cases getline fails and the entry is passed over.
    while (const dirent *entry = proc.next()) {
        std::ifstream comm(std::string("/proc/") + entry->d_name + "/comm");
        std::string line;
        // The kernel keeps at most 15 characters of a process's name. "linger" with a pid of up to
        // seven digits makes 13, so the whole name can be compared.
        if (std::getline(comm, line) && line == name)
            found = true;
    }
    EXPECT_FALSE(found) << "a process of the run outlived it";
}

TEST(Sim, passes_the_commands_status_on_and_tells_it)
{
    child::Outcome exited = loud({"--", "/bin/sh", "-c", "exit 7"});
    EXPECT_EQ(exited.status, 7);
    EXPECT_EQ(boot_lines(exited.err),
              std::vector<std::string>{"morvin-sim: boot 1 ended: its command exited with 7"});
    // The shell sends the signal to itself. The simulator reports 128 plus the signal's number, as
    // shells do, so SIGTERM gives 143.
    child::Outcome killed = loud({"--", "/bin/sh", "-c", "kill -TERM $$"});
    EXPECT_EQ(killed.status, 128 + 15);
    EXPECT_EQ(boot_lines(killed.err),
              std::vector<std::string>{
                  "morvin-sim: boot 1 ended: its command was ended by signal 15 (Terminated)"});
    // A command's own 100 is no order: the boot goes on.
    EXPECT_EQ(shell("exit 100").status, 100);
    // The boot number is what tells a command's own 100 from a board that went down: after an
    // order this would be 2.
    EXPECT_EQ(shell("echo $MORVIN_SIM_BOOT").out, "1\n");
}

TEST(Sim, a_power_cycle_the_board_refused_starts_no_boot)
{
    // The value 7 is what the board will answer to the power cycle. The script prints the status
    // of morvin power-cycle, which is 1, and ends with 0 itself, so the run counts as ended
    // without an order.
    child::Outcome refused =
        shell("mkdir -p /run/board; echo 7 > /run/board/power_cycle_result; morvin power-cycle; "
              "echo $?");
    ASSERT_EQ(refused.status, 0) << refused.err;
    EXPECT_EQ(refused.out, "1\n");
    EXPECT_NE(refused.err.find("the board refused the power cycle"), std::string::npos)
        << refused.err;

    // ${NAME-unset} prints "unset" only when the variable does not exist, so a restart cause that
    // is set but empty would be noticed too.
    child::Outcome same =
        shell("echo $MORVIN_SIM_BOOT $SYS_RESET_CAUSE ${SYS_RESTART_CAUSE-unset}");
    EXPECT_EQ(same.out, "1 POWER_ON unset\n") << "a refused power cycle took the board down";

    // One that the board takes turns the power off: the order does not
    // return, and the next run is the next boot, after it.
    child::Outcome taken =
        shell("echo 0 > /run/board/power_cycle_result; morvin power-cycle -q; echo returned");
    EXPECT_EQ(taken.status, kWentDown) << taken.err;
    // The script's "echo returned" would show here if the order had come back to it.
    EXPECT_EQ(taken.out, "");
    child::Outcome next = shell("echo $MORVIN_SIM_BOOT $SYS_RESET_CAUSE $SYS_RESTART_CAUSE");
    EXPECT_EQ(next.out, "2 POWER_ON POWER_CYCLE\n");
}

TEST(Sim, thread_ids_of_one_boot_do_not_repeat_across_its_runs)
{
    // Each run's subscriber leaves its pipe in the boot's /run; with ids
    // that repeat, a later run's subscriber would find it under its own id
    // and fail.
    const std::string subscribe =
        "morvin wait 2>/run/ready.err >/dev/null & "
        "w=$!; for i in $(seq 200); do grep -q ready /run/ready.err && break; "
        "kill -0 $w || break; sleep 0.05; done; "
        "cat /run/ready.err; sh -c 'echo $$'";
    // Takes two ids from each of the three runs, the subscriber's thread and then a new shell's
    // pid, in the order in which they were given out. One comparison of neighbours therefore
    // covers both a single run and the step from one run to the next.
    std::vector<long> ids;
    for (int run = 0; run < 3; ++run) {
        // The script polls up to 200 times at 0.05 seconds, about 10 seconds, for the ready line,
        // and stops sooner if the subscriber has ended. The inner sh is a new process, so its $$
        // is a fresh id and not that of the outer shell.
        child::Outcome r = shell(subscribe);
        ASSERT_EQ(r.status, 0) << r.err;
        auto lines = split(r.out, '\n');
        // The ready line, the shell's pid and the empty piece after the last newline. Anything
        // more is an error message of the subscriber.
        ASSERT_EQ(lines.size(), 3u) << "run " << run << ": " << r.out << r.err;
        ASSERT_EQ(lines[0].rfind("morvin wait: ready: thread ", 0), 0u)
            << "run " << run << ": " << r.out;
        ids.push_back(
            std::stol(lines[0].substr(std::string("morvin wait: ready: thread ").size())));
        ids.push_back(std::stol(lines[1]));
    }
    // Strictly greater, so an id that comes back is caught even if it is the one just before.
    for (size_t i = 1; i < ids.size(); ++i)
        EXPECT_GT(ids[i], ids[i - 1]) << "ids of one boot came back";

    // A new boot numbers afresh, as a board does.
    child::Outcome fresh = shell("echo $$", {"--boot"});
    EXPECT_LT(std::stol(fresh.out), ids.front());
}

TEST(Sim, a_rejected_slot_exits_with_three_and_an_accepted_one_restarts)
{
    // Slot 2 of the sample list is not a valid LMC; slot 0 is.
    child::Outcome rejected = shell("morvin restart --slot 2");
    // The command's 3 stands for the library's -2, which is named in the message.
    EXPECT_EQ(rejected.status, 3);
    EXPECT_NE(rejected.err.find("the LMC server rejected slot 2 (result -2)"), std::string::npos)
        << rejected.err;
    // Has to run before the accepted order, since it shows that the rejected one left the board in
    // boot 1.
    EXPECT_EQ(shell("echo $MORVIN_SIM_BOOT").out, "1\n") << "a rejected slot took the board down";
    child::Outcome accepted = shell("morvin restart --slot 0");
    EXPECT_EQ(accepted.status, kWentDown) << accepted.err;
    EXPECT_EQ(shell("echo $MORVIN_SIM_BOOT $SYS_RESTART_CAUSE").out, "2 ORDERED\n");
}

// ---------------------------------------------------------------------------
// The board goes down when it is told to.

const std::string kOrderChild = MORVIN_ORDER_CHILD_PATH;

// What sim_order_child left in its folder, the boot's /run/child: seen
// from outside the boot until the next boot starts.
class ChildFolder {
  public:
    explicit ChildFolder(std::string folder) : folder_(std::move(folder)) {}
    bool has(const std::string &name) const
    {
        // Asks only whether the name exists, so a file that was created but is still empty counts
        // as present.
        return access((folder_ + "/" + name).c_str(), F_OK) == 0;
    }
    std::string text(const std::string &name) const { return read_file(folder_ + "/" + name); }
    long number(const std::string &name) const
    {
        // Parses the leading decimal number. Text without one gives 0, so a test that must tell a
        // missing file from a zero has to use has().
        return std::strtol(text(name).c_str(), nullptr, 10);
    }
    // "pid 27 (name)", as the simulator names the process.
    std::string process() const
    {
        // The file holds the pid and the name with a blank between them. It is split at the first
        // blank, so a name may contain others.
        std::string pid_and_name = text("process");
        size_t space = pid_and_name.find(' ');
        return "pid " + pid_and_name.substr(0, space) + " (" + pid_and_name.substr(space + 1) + ")";
    }

  private:
    std::string folder_;
};

// The boot's /run is the folder "run" of the state directory, so what the child knows as
// /run/child is found here from outside.
const ChildFolder kInsideBoot(kState + "/run/child");

TEST(SimGoingDown, the_order_does_not_return_and_the_next_boot_tells_of_it)
{
    // The child gets its folder as the boot sees it, while the checks below read the same folder
    // through kInsideBoot.
    child::Outcome down = loud({"--", kOrderChild, "/run/child", "test-by-pid"});
    ASSERT_EQ(down.status, kWentDown) << down.err;
    // The child writes its marker once the order has come back to it. A marker therefore means
    // that the process lived past its own restart, and its text is the result it got.
    EXPECT_FALSE(kInsideBoot.has("marker")) << "the order returned " << kInsideBoot.text("marker");
    EXPECT_EQ(kInsideBoot.text("callback"), "0 Ordered restart; rehearsal")
        << "the subscriber's callback ran before the board went down";
    // The process is read from what the child wrote about itself, so the line is checked against
    // the real pid and not just against a pattern.
    EXPECT_EQ(boot_lines(down.err),
              std::vector<std::string>{
                  "morvin-sim: boot 1 went down: restart of type 512 (slot 15) ordered by " +
                  kInsideBoot.process()});

    child::Outcome next = shell("echo $MORVIN_SIM_BOOT $SYS_RESET_CAUSE $SYS_RESTART_CAUSE; "
                                "morvin history --json -n 1");
    ASSERT_EQ(next.status, 0) << next.err;
    // Only the first line is compared as a whole. The history that follows holds values that
    // differ from run to run, so it is searched for single fields.
    EXPECT_EQ(next.out.substr(0, next.out.find('\n')), "2 SYSTEM ORDERED_WITH_TEST");
    EXPECT_NE(next.out.find("\"program\": \"order-child\""), std::string::npos) << next.out;
    EXPECT_NE(next.out.find("\"extra\": \"rehearsal\""), std::string::npos) << next.out;
}

TEST(SimGoingDown, outside_the_simulator_the_order_returns)
{
    // A reset line that nobody listens on, as a simulator that was killed
    // leaves it, is no simulator.
    ASSERT_EQ(mkdir("/run/board", 0755), 0);
    // SOCK_SEQPACKET with a path: bind() creates the socket file, and nothing ever listens on it.
    morvin::base::UniqueFd stale(socket(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0));
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::strcpy(address.sun_path, "/run/board/reset_line");
    // The structure was zeroed, so the path is terminated and its full size can be passed as the
    // length.
    ASSERT_EQ(bind(stale.get(), reinterpret_cast<sockaddr *>(&address), sizeof address), 0);
    // Closing the socket does not remove its file. A connection to the path is refused from now
    // on, which is what the order has to cope with.
    stale.reset();

    // The child is started directly and not through morvin-sim, so there is no simulator to take
    // it down and it can write its marker.
    child::Outcome order = child::run({kOrderChild, "/run/outside", "test-by-pid"});
    ASSERT_EQ(order.status, 0) << order.err;
    const ChildFolder outside("/run/outside");
    EXPECT_EQ(outside.text("marker"), "0");
    EXPECT_EQ(outside.text("callback"), "0 Ordered restart; rehearsal");
    // The order still leaves its file on the board, slot 15 and type 512, although nothing acts on
    // it.
    EXPECT_EQ(read_file("/run/board/restart"), "15 512\n");
}

TEST(SimGoingDown, the_processes_live_on_for_the_restart_delay_and_no_longer)
{
    child::Outcome down =
        on_board({"--restart-delay", "300", "--", kOrderChild, "/run/child", "immediate"});
    // The delay moves the end of the processes but changes neither the status nor the rule that
    // the order does not return.
    ASSERT_EQ(down.status, kWentDown) << down.err;
    EXPECT_FALSE(kInsideBoot.has("marker"));
    // The child's clock ticks every 5 ms until it is killed. Its last tick
    // may come a few scheduling rounds before the end, and the order takes a
    // moment to reach the board: the margins hold on a loaded machine and
    // under emulation.
    long lived = kInsideBoot.number("tick_ms") - kInsideBoot.number("ordered_ms");
    EXPECT_GE(lived, 200) << "the boot went down before its delay";
    EXPECT_LE(lived, 2000) << "the boot lived on long after its delay";
}

// Restart into test mode, come up and check, restart back, come up.
const std::string kRehearsal = R"(
case $MORVIN_SIM_BOOT in
1) echo "boot 1: into test mode"; morvin restart --lf-pid --test ;;
2) [ "$SYS_RESTART_CAUSE" = ORDERED_WITH_TEST ] || exit 9
   echo "boot 2: in test mode"; morvin restart --lf-pid ;;
*) echo "boot $MORVIN_SIM_BOOT: $SYS_RESTART_CAUSE"; exit 0 ;;
esac
echo "the order returned"; exit 8)";

TEST(SimCycle, runs_the_command_in_each_boot_until_one_ends_without_an_order)
{
    // The same command runs in every boot and picks its part by the boot number. Its own failures
    // have statuses of their own: 9 for a wrong restart cause in boot 2 and 8 for an order that
    // returned.
    child::Outcome cycle = loud({"--cycle", "--", "/bin/sh", "-c", kRehearsal});
    EXPECT_EQ(cycle.status, 0) << cycle.err;
    EXPECT_EQ(cycle.out, "boot 1: into test mode\nboot 2: in test mode\nboot 3: ORDERED\n");
    std::vector<std::string> lines = boot_lines(cycle.err);
    ASSERT_EQ(lines.size(), 3u) << cycle.err;
    // Pid and process name differ from run to run, so they are matched by a pattern. The
    // parentheses are escaped because the line contains them literally.
    const std::string by = " ordered by pid [0-9]+ \\([^)]+\\)";
    // regex_match has to cover the whole line, so an additional variable would fail. Boot 1 shows
    // no SYS_RESTART_CAUSE because nothing was ordered before it.
    EXPECT_TRUE(std::regex_match(
        lines[0], std::regex("morvin-sim: boot 1 \\(SYS_RESET_CAUSE=POWER_ON SYS_MODE=AUBOOT "
                             "SYS_CUR_SLOT=0\\) went down: restart of type 512 \\(slot 15\\)" +
                             by)))
        << lines[0];
    EXPECT_TRUE(std::regex_match(
        lines[1], std::regex("morvin-sim: boot 2 \\(SYS_RESET_CAUSE=SYSTEM "
                             "SYS_RESTART_CAUSE=ORDERED_WITH_TEST SYS_MODE=AUBOOT "
                             "SYS_CUR_SLOT=0\\) went down: restart of type 256 \\(slot 15\\)" +
                             by)))
        << lines[1];
    // This line holds nothing that varies, so it can be compared as plain text.
    EXPECT_EQ(lines[2], "morvin-sim: boot 3 (SYS_RESET_CAUSE=SYSTEM SYS_RESTART_CAUSE=ORDERED "
                        "SYS_MODE=AUBOOT SYS_CUR_SLOT=0) ended: its command exited with 0");
    EXPECT_EQ(cycle.err.find(" from power-on"), std::string::npos)
        << "one line per boot, not a banner besides";
}

TEST(SimCycle, stops_after_its_boots_and_the_next_run_goes_on)
{
    child::Outcome cycle = loud({"--cycle", "--boots", "2", "--", "/bin/sh", "-c", kRehearsal});
    // Boot 2 also ended by an order, and the limit of two boots keeps boot 3 from starting, so the
    // status is that of a board that went down.
    EXPECT_EQ(cycle.status, kWentDown) << cycle.err;
    EXPECT_EQ(cycle.out, "boot 1: into test mode\nboot 2: in test mode\n");
    EXPECT_EQ(boot_lines(cycle.err).size(), 2u) << cycle.err;
    // The order of boot 2 was kept in the state, and this separate run carries it out as boot 3.
    EXPECT_EQ(shell("echo $MORVIN_SIM_BOOT $SYS_RESTART_CAUSE").out, "3 ORDERED\n");
}

// ---------------------------------------------------------------------------
// The trace of a boot that went down.

// A user-space session of the machine's lttng-sessiond in a folder owned
// as LttngSession owns its own (so that a killed test's is cleaned up), and
// destroyed when it goes.
class DownSession {
  public:
    DownSession() = default;
    // The body runs before the members are destroyed, so the session is gone before the folder it
    // writes to. Nothing is destroyed if the session was never created.
    ~DownSession()
    {
        if (created_)
            LttngSession::command({"destroy", folder_.session_name()});
    }
    DownSession(const DownSession &) = delete;
    DownSession &operator=(const DownSession &) = delete;

    const std::string &folder() const { return folder_.path(); }

    // Records the library's events of the processes named `process`.
    bool start(const std::string &process)
    {
        if (!folder_.ok())
            return false;
        const std::string &name = folder_.session_name();
        const std::string session = "--session=" + name;
        // Set from the first command alone, so the destructor still removes the session when one
        // of the later commands fails.
        created_ = LttngSession::command({"create", name, "--output=" + folder() + "/trace"});
        // Buffers per user, as morvin trace and the demo record: what a
        // process wrote whole before it was killed stays in them, since they
        // are the consumer daemon's.
        return created_ &&
               LttngSession::command(
                   {"enable-channel", "--userspace", session, "--buffers-uid", "down"}) &&
               LttngSession::command({"enable-event", "--userspace", session, "--channel=down",
                                      "com_korvel_tav_libmorvin:*",
                                      "--filter=$ctx.procname == \"" + process + "\""}) &&
               LttngSession::command(
                   {"add-context", "--userspace", session, "--channel=down", "--type=procname"}) &&
               LttngSession::command({"start", name});
    }

    // Stops the session; then the events of the processes named `process`,
    // as babeltrace2 prints them, in time order.
    std::vector<std::string> events(const std::string &process)
    {
        // Stopping makes the buffers complete on disk; a trace read before that could lack the
        // last events, which are the ones of interest here.
        LttngSession::command({"stop", folder_.session_name()});
        std::vector<std::string> events;
        // Buffers per user, as morvin trace records: the filter keeps every
        // other program that loads the library out of them.
        child::Outcome read =
            child::run({"/bin/sh", "-c", "exec babeltrace2 \"$0\"", folder() + "/trace/ust"});
        EXPECT_EQ(read.status, 0) << read.err;
        for (const std::string &line : split(read.out, '\n')) {
            // Matches the process name that the session adds to each event as a context; lines
            // without it are no events of this process.
            if (line.find("procname = \"" + process + "\"") != std::string::npos)
                events.push_back(line);
        }
        // Each line opens with its time in a fixed width, so sorting the text puts the events in
        // order of time.
        std::sort(events.begin(), events.end());
        return events;
    }

  private:
    LttngSessionFolder folder_;
    // Tells the destructor whether there is a session to destroy.
    bool created_ = false;
};

TEST(SimTrace, a_boot_that_went_down_keeps_the_events_its_processes_emitted)
{
    // Skipped before the session is made, so nothing is left to undo.
    MORVIN_SKIP_UNDER_VALGRIND("needs a real tracing session through lttng-sessiond");
    DownSession session;
    // A name of its own, which the session's filter picks out of all the
    // processes of the machine. Not in /run: a new boot empties its own.
    const std::string name = "oc" + std::to_string(getpid());
    const std::string program = session.folder() + "/" + name;
    // A process takes its name from the path it was started by, so the link gives the ordinary
    // order child a name that no other process has.
    ASSERT_EQ(symlink(kOrderChild.c_str(), program.c_str()), 0);
    // Recording has to be on before the child starts, or its first messages would be missed.
    ASSERT_TRUE(session.start(name));

    // The child waits at its start until the session daemon has registered
    // it, so that its first events are recorded.
    child::Outcome down =
        child::run({kSim, "--state", kState, "-q", "--", program, "/run/child", "test-by-pid"},
                   {{"LTTNG_UST_REGISTER_TIMEOUT", "20000"}});
    ASSERT_EQ(down.status, kWentDown) << down.err;
    std::vector<std::string> events = session.events(name);

    // Its subscriber blocked, was notified and acknowledged; the order got
    // the acknowledgement, and the board went down right after.
    const std::regex message(".*procname = \"" + name + "\".* msg = \"(.*)\\\\n\" \\}$");
    // Collects just the message texts. babeltrace2 prints a newline as a backslash and an n, which
    // the pattern takes off the end, so the patterns below can match a whole message.
    std::vector<std::string> messages;
    for (const std::string &event : events) {
        std::smatch match;
        if (std::regex_match(event, match, message))
            messages.push_back(match[1]);
    }
    // Gives the index of the first message that matches in full, or -1 if there is none, and
    // stores the id in its first group. As the messages are in order of time, two indexes can be
    // compared to tell which event came first.
    auto position = [&](const std::regex &pattern, std::string *number = nullptr) {
        for (size_t i = 0; i < messages.size(); ++i) {
            std::smatch match;
            if (std::regex_match(messages[i], match, pattern)) {
                if (number != nullptr)
                    *number = match[1];
                return static_cast<long>(i);
            }
        }
        return -1L;
    };
    std::string blocked, acknowledged, received;
    long blocking =
        position(std::regex("Blocking ([0-9]+) waiting for restart notification"), &blocked);
    long acknowledging =
        position(std::regex("Acknowledged restart notification for ([0-9]+)"), &acknowledged);
    long receiving = position(std::regex("Got restart notification ack from ([0-9]+)"), &received);
    // Shown with each failed check, since a missing or changed message cannot be understood
    // without the others.
    std::string all;
    for (const std::string &m : messages)
        all += "\n  " + m;
    // If the blocking message is missing its index is -1 and the comparison after it would mean
    // nothing, so the test stops here.
    ASSERT_GE(blocking, 0) << all;
    EXPECT_GT(acknowledging, blocking) << all;
    // Only its presence is checked, not its place: it comes from the ordering side, while the
    // other two come from the subscriber.
    EXPECT_GE(receiving, 0) << all;
    // All three messages have to name the same thread, which shows that the acknowledgement
    // received was that of this subscriber.
    EXPECT_EQ(acknowledged, blocked);
    EXPECT_EQ(received, blocked);
}

// morvin-sandbox and morvin-sim, for a command that is not there or cannot
// run, end as a shell does, with a message that names them.
struct ExecCase : NamedCase {
    std::string command;
    int status;
};

class ExecFailureTest : public testing::TestWithParam<ExecCase> {};

TEST_P(ExecFailureTest, ends_as_a_shell_does)
{
    const ExecCase &c = GetParam();
    child::Outcome sandbox = child::run({MORVIN_SANDBOX_PATH, c.command});
    EXPECT_EQ(sandbox.status, c.status);
    // rfind with position 0 checks that the message begins with the program's name and the
    // command; the system's reason after them is left open.
    EXPECT_EQ(sandbox.err.rfind("morvin-sandbox: " + c.command + ": ", 0), 0u) << sandbox.err;
    // Exactly one line, so neither a usage text nor a second message follows.
    EXPECT_EQ(std::count(sandbox.err.begin(), sandbox.err.end(), '\n'), 1) << sandbox.err;

    // The state directory is made by the simulator itself, and the command fails inside the boot,
    // yet the status and the start of the message are the same as from the sandbox.
    child::Outcome sim = on_board({"--", c.command});
    EXPECT_EQ(sim.status, c.status);
    EXPECT_EQ(sim.err.rfind("morvin-sim: " + c.command + ": ", 0), 0u) << sim.err;
}

// 127 means that the command was not found, by name or by path. 126 means that it was found but
// cannot be executed, which includes a directory.
INSTANTIATE_TEST_SUITE_P(Sim, ExecFailureTest,
                         testing::Values(ExecCase{"not_found", "no-such-command", 127},
                                         ExecCase{"not_found_by_path", "/run/no/such", 127},
                                         ExecCase{"not_executable", "/etc/passwd", 126},
                                         ExecCase{"a_directory", "/run", 126}),
                         testing::PrintToStringParamName());

TEST(Sim, version_is_the_projects)
{
    // Asked without a state directory: the version needs no board.
    child::Outcome sim = child::run({kSim, "--version"});
    EXPECT_EQ(sim.status, 0);
    EXPECT_EQ(sim.out, std::string("morvin-sim (morvin) ") + MORVIN_VERSION + "\n");
    child::Outcome sandbox = child::run({MORVIN_SANDBOX_PATH, "--version"});
    EXPECT_EQ(sandbox.status, 0);
    EXPECT_EQ(sandbox.out, std::string("morvin-sandbox (morvin) ") + MORVIN_VERSION + "\n");
}

// An LMC list where the board sees it: the board has a /run of its own.
class LmcList {
  public:
    explicit LmcList(const std::string &text)
    {
        // mkstemp writes the name it chose over the X's, so this has to be an array that can be
        // changed and not a string literal.
        char name[] = "/tmp/morvin-sim-list-XXXXXX";
        // Creating the file reserves the name. The descriptor is closed when the constructor ends,
        // and the text is written through the path.
        morvin::base::UniqueFd made(mkstemp(name));
        path_ = name;
        write(path_, text);
    }
    ~LmcList() { unlink(path_.c_str()); }
    // A copy would remove the file while the other object still names it.
    LmcList(const LmcList &) = delete;
    LmcList &operator=(const LmcList &) = delete;
    const std::string &path() const { return path_; }

  private:
    std::string path_;
};

TEST(Sim, the_lmc_list_of_config_is_the_boards)
{
    // Comments and blank lines take no slot, and slots count from 0: alpha is 0, beta 1 and gamma
    // 2, although gamma stands on the fifth line.
    LmcList list("# two LMCs of other pids first\n"
                 "lmc 1,1,alpha\n"
                 "  lmc 0,1,beta\n"
                 "\n"
                 "lmc 1,1,gamma\n");
    child::Outcome order = shell("morvin restart --pid gamma", {"--config", list.path()});
    ASSERT_EQ(order.status, kWentDown) << order.err;
    // Slot 0 would be the default and slot 15 the answer for an unknown pid, so 2 can only come
    // from this list.
    EXPECT_EQ(shell("echo $SYS_CUR_SLOT").out, "2\n") << "the restart went to gamma's slot";
}

TEST(Sim, a_board_without_a_list_it_can_use_does_not_start)
{
    // A file that does not exist and a directory, which opens but cannot be read as a list. Both
    // are noticed before a boot starts, hence the status 2 of a bad argument.
    for (const std::string path : {"/tmp/no-such-morvin-list", "/tmp"}) {
        child::Outcome r = shell("echo ran", {"--config", path});
        EXPECT_EQ(r.status, 2) << path;
        EXPECT_EQ(r.out, "") << "the command ran without a list";
        EXPECT_NE(r.err.find("cannot read the LMC list " + path), std::string::npos) << r.err;
    }
    // boot.env is written when a boot begins, so its absence shows that the board was left as it
    // was.
    EXPECT_NE(access((kState + "/boot.env").c_str(), F_OK), 0) << "a refused run began a boot";
    // A list that the board does not see, and one whose line the server
    // refuses: the board stops as it starts.
    write("/run/outside-the-board", "lmc 1,1,x\n");
    // The second field has to be a number. The file itself can be read, so only the server, once
    // it starts, can refuse it.
    LmcList refused("lmc 1,one,x\n");
    for (const std::string &path : {std::string("/run/outside-the-board"), refused.path()}) {
        child::Outcome r = shell("echo ran", {"--config", path});
        // 125 and not 2: these lists passed the check of the arguments, and the boot failed while
        // it was coming up.
        EXPECT_EQ(r.status, 125) << path;
        EXPECT_EQ(r.out, "") << "the command ran without a list";
        EXPECT_NE(r.err.find("the LMC server did not start with the list " + path),
                  std::string::npos)
            << r.err;
    }
}

TEST(Sim, refuses_bad_arguments)
{
    // --boot is given so that the slot's value is the only thing wrong with the call.
    child::Outcome slot = on_board({"--slot", "two", "--boot"});
    EXPECT_EQ(slot.status, 2);
    EXPECT_EQ(std::count(slot.err.begin(), slot.err.end(), '\n'), 1) << slot.err;

    // Brings up boot 1. Only while a boot is running is a mode without --boot out of place, since
    // it could not take effect.
    ASSERT_EQ(shell("true").status, 0);
    child::Outcome late = shell("true", {"--mode", "LAB"});
    EXPECT_EQ(late.status, 2) << "a mode set for a boot that does not start";
    // The message has to name the option that would make the call valid.
    EXPECT_NE(late.err.find("--boot"), std::string::npos);

    // --boots without --cycle, a count of 0, a count that is no number, a negative delay and a
    // delay with a unit after it.
    for (const std::vector<std::string> &options :
         std::vector<std::vector<std::string>>{{"--boots", "2"},
                                               {"--cycle", "--boots", "0"},
                                               {"--cycle", "--boots", "two"},
                                               {"--restart-delay", "-1"},
                                               {"--restart-delay", "1s"}}) {
        child::Outcome bad = shell("echo ran", options);
        // Each list ends with an option and its value, so the last two entries name the case that
        // failed.
        EXPECT_EQ(bad.status, 2) << options[options.size() - 2] << " " << options.back();
        EXPECT_EQ(bad.out, "");
    }
}

} // namespace
