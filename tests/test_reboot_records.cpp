// Immediate and crash restarts and the record-only exports, seen through
// stand-ins of the board services that record every call in order.
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "board_calls.h"
#include "morvin.h"
#include "named_case.h"
#include "scoped_env.h"
#include "trace_capture.h"

using Calls = std::vector<std::string>;

namespace {

class RebootRecords : public testing::Test {
  protected:
    // The record of calls is shared by the whole program, so each test clears what the one before
    // it left.
    void SetUp() override { board_calls::reset(); }
};

const std::string kOrderedNote = "tovik_log(TAV, Radio Initiates Ordered Cold Restart)";
const std::string kCrashNote = "tovik_log(TAV, Radio Initiates Crash Cold Restart)";

} // namespace

TEST_F(RebootRecords, immediate_sets_boot_mode_records_then_restarts_whole_board)
{
    // Unset, the variable makes the boot-mode rule apply, so the call that sets the boot mode is
    // expected below.
    ScopedEnv mode("SYS_MODE", std::nullopt);
    TraceCapture trace;
    EXPECT_EQ(reboot_immediate("prog", "why"), 0);
    // Here the boot mode is set before the note and the record, whereas an ordered restart sets it
    // after them. No server is asked and nobody is notified, and the slot is fixed at 15.
    EXPECT_EQ(board_calls::calls(),
              (Calls{"kelbo_set_boot_mode(1)", kOrderedNote,
                     "vask_write(Ordered immediate restart, prog, 0, Cold, 0, <null>, why)",
                     "kelbo_restart_board(15, 768)"}));
    EXPECT_TRUE(trace.events().empty()) << "restart orders of this kind trace nothing";
}

struct ModeCase : NamedCase {
    std::optional<std::string> sys_mode;
    bool sets_boot_mode;
};

class ImmediateBootMode : public testing::TestWithParam<ModeCase> {};

// Whether the rule applied shows in the first call alone: it is either the boot mode or the note.
// The restart has to come last in both cases.
TEST_P(ImmediateBootMode, applies_rule_on_exact_auboot_or_unset)
{
    board_calls::reset();
    ScopedEnv mode("SYS_MODE", GetParam().sys_mode);
    reboot_immediate("p", "e");
    Calls calls = board_calls::calls();
    // front() and back() need at least one call, so an empty record has to stop the test here.
    ASSERT_FALSE(calls.empty());
    EXPECT_EQ(calls.front() == "kelbo_set_boot_mode(1)", GetParam().sets_boot_mode);
    EXPECT_EQ(calls.back(), "kelbo_restart_board(15, 768)");
}

// The comparison is exact: lower case, a trailing blank or an empty value all count as another
// mode. Only an unset variable is treated like "AUBOOT".
INSTANTIATE_TEST_SUITE_P(SysMode, ImmediateBootMode,
                         testing::Values(ModeCase{"unset", std::nullopt, true},
                                         ModeCase{"auboot", "AUBOOT", true},
                                         ModeCase{"lower_case", "auboot", false},
                                         ModeCase{"trailing_blank", "AUBOOT ", false},
                                         ModeCase{"empty", "", false},
                                         ModeCase{"other", "NORMAL", false}),
                         testing::PrintToStringParamName());

TEST_F(RebootRecords, crash_without_lf_pid_records_null_extra_and_never_sets_boot_mode)
{
    ScopedEnv lf("SYS_LF_PID", std::nullopt);
    // With SYS_MODE unset an immediate restart would set the boot mode; that the crash restart
    // does not is the point of this test.
    ScopedEnv mode("SYS_MODE", std::nullopt);
    EXPECT_EQ(reboot_crash("prog", 1234, 3, "lm.so"), 0);
    EXPECT_EQ(board_calls::calls(),
              (Calls{kCrashNote, "vask_write(Program Crash, prog, 1234, Cold, 3, lm.so, <null>)",
                     "kelbo_restart_board(15, 0)"}));
}

TEST_F(RebootRecords, crash_records_lf_pid_as_extra)
{
    // The caller of a crash restart gives no extra text. The last field of the record comes from
    // this variable and is <null> when it is unset.
    ScopedEnv lf("SYS_LF_PID", "0x1234");
    reboot_crash("prog", 7, 0, nullptr);
    EXPECT_EQ(board_calls::calls().at(1),
              "vask_write(Program Crash, prog, 7, Cold, 0, <null>, 0x1234)");
}

TEST_F(RebootRecords, board_restart_result_reaches_the_caller)
{
    // Both kinds return what the board answered, so a caller can tell that the restart did not
    // happen. Ordered restarts give 0 in the same situation.
    board_calls::results().restart_board = -77;
    EXPECT_EQ(reboot_immediate("p", "e"), -77);
    EXPECT_EQ(reboot_crash("p", 0, 0, "lm"), -77);
}

TEST_F(RebootRecords, vask_write_passes_arguments_and_result_unchanged_without_note)
{
    board_calls::results().vask_write = -28;
    // The export only passes its arguments on: null pointers stay null and no tovik_log note
    // precedes the record.
    EXPECT_EQ(reboot_vask_write("r", "p", 5, "Warm", 6, nullptr, nullptr), -28);
    EXPECT_EQ(board_calls::calls(), (Calls{"vask_write(r, p, 5, Warm, 6, <null>, <null>)"}));
}

struct UpdateCase {
    uint32_t restart_type;
    // Empty for a type that is not recorded; the note is then the only call expected.
    std::optional<std::string> record;
    // Gives GoogleTest a readable value for its messages in place of a dump of the object's bytes.
    friend void PrintTo(const UpdateCase &c, std::ostream *os) { *os << c.restart_type; }
};

class VaskUpdate : public testing::TestWithParam<UpdateCase> {};

TEST_P(VaskUpdate, writes_note_always_and_record_for_ordered_types)
{
    board_calls::reset();
    reboot_vask_update("prog", "ex", GetParam().restart_type);
    Calls expected{kOrderedNote};
    if (GetParam().record)
        expected.push_back(*GetParam().record);
    EXPECT_EQ(board_calls::calls(), expected);
}

// The type is compared as a whole value and not as a set of bits: 257 is 256 + 1 and 768 is 256 +
// 512, yet neither writes a record.
INSTANTIATE_TEST_SUITE_P(
    RestartTypes, VaskUpdate,
    testing::Values(
        UpdateCase{256, "vask_write(Ordered restart, prog, 0, Cold, 0, <null>, ex)"},
        UpdateCase{512, "vask_write(Ordered restart, prog, 0, Coldwtest, 0, <null>, ex)"},
        UpdateCase{1024, "vask_write(Ordered installation test, prog, 0, Cold, 0, <null>, ex)"},
        UpdateCase{768, std::nullopt}, UpdateCase{0, std::nullopt}, UpdateCase{257, std::nullopt}),
    [](const testing::TestParamInfo<UpdateCase> &p) {
        // A test's name may hold only letters, digits and underscores and must be unique, so no
        // type may appear twice in the table.
        return "type_" + std::to_string(p.param.restart_type);
    });
