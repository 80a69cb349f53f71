// The ordered restart sequence, the typed request, the power cycle and the
// boot-mode query, seen through stand-ins that record every call in order:
// the board services (support/board_calls.h) and, defined here, the
// library's own LMC server client, event-server notice and notification
// broadcast, which the sequence calls through their exported names.
#include <gtest/gtest.h>

#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "board_calls.h"
#include "morvin.h"
#include "scoped_env.h"
#include "trace_capture.h"

using Calls = std::vector<std::string>;

namespace {

struct LmcServer {
    int32_t init = 0;         // result of reboot_lmc_server_init
    int32_t check = 0;        // result of reboot_lmc_server_check_lmc
    int32_t lookup_slot = 15; // result of reboot_lmc_server_get_lmc_from_pid
    bool set_flag = false;    // whether a query asks for the boot mode
};

LmcServer g_lmc;

std::string text(const char *s)
{
    return s != nullptr ? s : "<null>";
}

} // namespace

extern "C" int32_t reboot_lmc_server_init(void)
{
    board_calls::note("lmc_init()");
    return g_lmc.init;
}

extern "C" int32_t reboot_lmc_server_check_lmc(uint32_t slot, char *need_boot_mode)
{
    board_calls::note("lmc_check(" + std::to_string(slot) + ")");
    if (g_lmc.set_flag)
        *need_boot_mode = 1;
    return g_lmc.check;
}

extern "C" int32_t reboot_lmc_server_get_lmc_from_pid(const char *pid, char *need_boot_mode)
{
    board_calls::note("lmc_lookup(" + text(pid) + ")");
    if (g_lmc.set_flag)
        *need_boot_mode = 1;
    return g_lmc.lookup_slot;
}

extern "C" void reboot_event_server_restart_notice(const char *event_name, const char *text_)
{
    board_calls::note("notice(" + text(event_name) + ", " + text(text_) + ")");
}

extern "C" void reboot_notify(int32_t cause, const char *text_, int32_t timeout)
{
    board_calls::note("notify(" + std::to_string(cause) + ", " + text(text_) + ", " +
                      std::to_string(timeout) + ")");
}

namespace {

const std::string kNote = "tovik_log(TAV, Radio Initiates Ordered Cold Restart)";
const std::string kBootMode = "kelbo_set_boot_mode(1)";

std::string record(const std::string &reason, const std::string &type_name,
                   const std::string &extra = "ex")
{
    return "vask_write(" + reason + ", prog, 0, " + type_name + ", 0, <null>, " + extra + ")";
}

std::string notice(const std::string &reason, const std::string &extra = "ex")
{
    return "notice(XLL_Restart, " + reason + "; " + extra + ")";
}

std::string notify(const std::string &reason, const std::string &extra = "ex")
{
    return "notify(0, " + reason + "; " + extra + ", 5)";
}

std::string restart(int slot, unsigned type)
{
    return "kelbo_restart_board(" + std::to_string(slot) + ", " + std::to_string(type) + ")";
}

// The calls of an ordered restart once its slot is known.
Calls announced(const std::string &reason, const std::string &type_name, bool boot_mode, int slot,
                unsigned type)
{
    Calls calls{kNote, record(reason, type_name)};
    if (boot_mode)
        calls.push_back(kBootMode);
    calls.push_back(notice(reason));
    calls.push_back(notify(reason));
    calls.push_back(restart(slot, type));
    return calls;
}

Calls concat(Calls a, const Calls &b)
{
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

class Ordered : public testing::Test {
  protected:
    void SetUp() override
    {
        board_calls::reset();
        g_lmc = LmcServer{};
    }
    ScopedEnv mode_{"SYS_MODE", std::nullopt};
    ScopedEnv lf_pid_{"SYS_LF_PID", std::nullopt};
};

struct PathCase {
    const char *name;
    LmcServer lmc;
    std::function<int32_t()> order;
    int32_t result;
    Calls calls;
    friend void PrintTo(const PathCase &c, std::ostream *os) { *os << c.name; }
};

class OrderedPaths : public Ordered, public testing::WithParamInterface<PathCase> {};

TEST_P(OrderedPaths, calls_in_order_with_the_slot_of_the_path)
{
    g_lmc = GetParam().lmc;
    EXPECT_EQ(GetParam().order(), GetParam().result);
    EXPECT_EQ(board_calls::calls(), GetParam().calls);
}

const char *R = "Ordered restart";

INSTANTIATE_TEST_SUITE_P(
    Slots, OrderedPaths,
    testing::Values(
        PathCase{"pid_matched",
                 {0, 0, 3, false},
                 [] { return reboot_with_pid("prog", "ex", "0x1"); },
                 0,
                 concat({"lmc_init()", "lmc_lookup(0x1)"}, announced(R, "Cold", false, 3, 256))},
        PathCase{"pid_matched_asking_for_boot_mode",
                 {0, 0, 3, true},
                 [] { return reboot_with_pid("prog", "ex", "0x1"); },
                 0,
                 concat({"lmc_init()", "lmc_lookup(0x1)"}, announced(R, "Cold", true, 3, 256))},
        PathCase{"pid_not_matched",
                 {0, 0, 15, true},
                 [] { return reboot_with_pid("prog", "ex", "0x9"); },
                 0,
                 concat({"lmc_init()", "lmc_lookup(0x9)"}, announced(R, "Cold", true, 15, 256))},
        PathCase{"pid_server_unreachable",
                 {1, 0, 3, false},
                 [] { return reboot_with_pid("prog", "ex", "0x1"); },
                 0,
                 concat({"lmc_init()"}, announced(R, "Cold", true, 15, 256))},
        PathCase{"pid_null_without_lf_pid",
                 {0, 0, 15, true},
                 [] { return reboot_with_pid("prog", "ex", nullptr); },
                 0,
                 concat({"lmc_init()", "lmc_lookup(<null>)"}, announced(R, "Cold", true, 15, 256))},
        PathCase{"slot_negative_skips_server",
                 {1, 1, 3, false},
                 [] { return reboot_with_slot("prog", "ex", -1); },
                 0,
                 announced(R, "Cold", true, -1, 256)},
        PathCase{"slot_accepted",
                 {0, 0, 3, false},
                 [] { return reboot_with_slot("prog", "ex", 3); },
                 0,
                 concat({"lmc_init()", "lmc_check(3)"}, announced(R, "Cold", false, 3, 256))},
        PathCase{"slot_accepted_boot_flag_zero",
                 {0, 0, 3, true},
                 [] { return reboot_with_slot("prog", "ex", 3); },
                 0,
                 concat({"lmc_init()", "lmc_check(3)"}, announced(R, "Cold", true, 3, 256))},
        PathCase{"slot_15_accepted",
                 {0, 0, 3, false},
                 [] { return reboot_with_slot("prog", "ex", 15); },
                 0,
                 concat({"lmc_init()", "lmc_check(15)"}, announced(R, "Cold", true, 15, 256))},
        PathCase{"slot_server_unreachable",
                 {1, 0, 3, false},
                 [] { return reboot_with_slot("prog", "ex", 3); },
                 -1,
                 {"lmc_init()"}},
        PathCase{"slot_rejected",
                 {0, 1, 3, true},
                 [] { return reboot_with_slot("prog", "ex", 3); },
                 -2,
                 {"lmc_init()", "lmc_check(3)"}},
        PathCase{"test_slot_with_test",
                 {0, 0, 3, false},
                 [] { return reboot_test_with_slot("prog", "ex", 0, 3); },
                 0,
                 concat({"lmc_init()", "lmc_check(3)"}, announced(R, "Coldwtest", false, 3, 512))},
        PathCase{"test_slot_installation",
                 {0, 0, 3, false},
                 [] { return reboot_test_with_slot("prog", "ex", 1, 3); },
                 0,
                 concat({"lmc_init()", "lmc_check(3)"},
                        announced("Ordered installation test", "Cold", false, 3, 1024))},
        PathCase{"test_slot_rejected",
                 {0, 1, 3, false},
                 [] { return reboot_test_with_slot("prog", "ex", 1, 3); },
                 -2,
                 {"lmc_init()", "lmc_check(3)"}},
        PathCase{
            "test_pid_with_test",
            {0, 0, 4, false},
            [] { return reboot_test_with_pid("prog", "ex", 0, "0x1"); },
            0,
            concat({"lmc_init()", "lmc_lookup(0x1)"}, announced(R, "Coldwtest", false, 4, 512))},
        PathCase{"test_pid_installation",
                 {0, 0, 4, false},
                 [] { return reboot_test_with_pid("prog", "ex", 7, "0x1"); },
                 0,
                 concat({"lmc_init()", "lmc_lookup(0x1)"},
                        announced("Ordered installation test", "Cold", false, 4, 1024))},
        PathCase{"pid2_ordered_reason_12",
                 {0, 0, 2, false},
                 [] { return reboot_with_pid2("prog", 12, 0, "ex", "0x1"); },
                 0,
                 concat({"lmc_init()", "lmc_lookup(0x1)"},
                        announced("Ordered restart - 12", "Cold", false, 2, 256))},
        PathCase{
            "pid2_with_test",
            {0, 0, 2, false},
            [] { return reboot_with_pid2("prog", 12, 2, "ex", "0x1"); },
            0,
            concat({"lmc_init()", "lmc_lookup(0x1)"}, announced(R, "Coldwtest", false, 2, 512))},
        PathCase{"pid2_installation_test",
                 {0, 0, 2, false},
                 [] { return reboot_with_pid2("prog", 12, 4, "ex", "0x1"); },
                 0,
                 concat({"lmc_init()", "lmc_lookup(0x1)"},
                        announced("Ordered installation test", "Cold", false, 2, 1024))},
        PathCase{"pid2_request_3",
                 {},
                 [] { return reboot_with_pid2("prog", 1, 3, "ex", "0x1"); },
                 -3,
                 {}},
        PathCase{"pid2_request_5",
                 {},
                 [] { return reboot_with_pid2("prog", 1, 5, "ex", "0x1"); },
                 -3,
                 {}},
        PathCase{"pid2_request_max",
                 {},
                 [] { return reboot_with_pid2("prog", 1, 0xffffffffu, "ex", "0x1"); },
                 -3,
                 {}},
        PathCase{"pid2_power_cycle",
                 {},
                 [] { return reboot_with_pid2("prog", 1, 1, "ex", "0x1"); },
                 0,
                 {"kelbo_powercycle_supported()", "notice(XLL_Restart, )",
                  "notice(XLL_PowerCycle, )", "kelbo_power_cycle(0)"}}),
    [](const testing::TestParamInfo<PathCase> &p) { return std::string(p.param.name); });

TEST_F(Ordered, empty_pid_looks_up_lf_pid)
{
    ScopedEnv lf("SYS_LF_PID", "0x42");
    reboot_with_pid("prog", "ex", "");
    EXPECT_EQ(board_calls::calls().at(1), "lmc_lookup(0x42)");
}

TEST_F(Ordered, boot_mode_rule_reads_sys_mode)
{
    ScopedEnv mode("SYS_MODE", "NORMAL");
    reboot_with_slot("prog", "ex", -1);
    EXPECT_EQ(board_calls::calls(), announced(R, "Cold", false, -1, 256));
}

TEST_F(Ordered, failures_are_traced)
{
    TraceCapture trace;
    g_lmc.init = 1;
    reboot_with_slot("prog", "ex", 3);
    reboot_with_pid("prog", "ex", "0x1");
    g_lmc = LmcServer{0, 1, 15, false};
    reboot_with_slot("prog", "ex", 3);
    EXPECT_EQ(trace.lines(),
              (std::vector<std::string>{"ERROR: Cannot locate or connect with lmc server",
                                        "ERROR: Cannot locate or connect with lmc server",
                                        "ERROR: LMC 3 is not valid"}));
    EXPECT_EQ(trace.events().at(0).file, "reboot.cpp");
}

TEST_F(Ordered, notice_text_is_cut_at_203_characters_while_record_keeps_extra)
{
    std::string extra(300, 'x');
    reboot_with_slot("prog", extra.c_str(), -1);
    std::string cut = std::string(R) + "; " + extra.substr(0, 203 - 17);
    ASSERT_EQ(cut.size(), 203u);
    Calls calls = board_calls::calls();
    EXPECT_EQ(calls.at(1), record(R, "Cold", extra));
    EXPECT_EQ(calls.at(3), "notice(XLL_Restart, " + cut + ")");
    EXPECT_EQ(calls.at(4), "notify(0, " + cut + ", 5)");
}

TEST_F(Ordered, null_extra_gives_an_empty_second_half_of_the_notice)
{
    reboot_with_slot("prog", nullptr, -1);
    Calls calls = board_calls::calls();
    EXPECT_EQ(calls.at(1), "vask_write(Ordered restart, prog, 0, Cold, 0, <null>, <null>)");
    EXPECT_EQ(calls.at(3), "notice(XLL_Restart, Ordered restart; )");
}

TEST_F(Ordered, board_restart_failure_is_not_reported)
{
    board_calls::results().restart_board = -9;
    EXPECT_EQ(reboot_with_slot("prog", "ex", -1), 0);
}

struct CurrentSlotCase {
    const char *name;
    std::optional<std::string> value;
    Calls head; // the calls up to the LMC server exchange, or all of them
    int32_t result;
    friend void PrintTo(const CurrentSlotCase &c, std::ostream *os) { *os << c.name; }
};

class CurrentSlot : public Ordered, public testing::WithParamInterface<CurrentSlotCase> {};

TEST_P(CurrentSlot, converts_sys_cur_slot_as_base_10)
{
    ScopedEnv cur("SYS_CUR_SLOT", GetParam().value);
    TraceCapture trace;
    EXPECT_EQ(reboot_with_current_slot("prog", "ex"), GetParam().result);
    Calls calls = board_calls::calls();
    calls.resize(std::min(calls.size(), GetParam().head.size()));
    EXPECT_EQ(calls, GetParam().head);
    if (!GetParam().value) {
        EXPECT_TRUE(board_calls::calls().empty());
        EXPECT_EQ(trace.lines(),
                  (std::vector<std::string>{"ERROR: SYS_CUR_SLOT is not set; no restart ordered"}));
    }
}

INSTANTIATE_TEST_SUITE_P(
    Values, CurrentSlot,
    testing::Values(CurrentSlotCase{"seven", "7", {"lmc_init()", "lmc_check(7)"}, 0},
                    CurrentSlotCase{
                        "seven_then_letters", "7abc", {"lmc_init()", "lmc_check(7)"}, 0},
                    CurrentSlotCase{"letters", "abc", {"lmc_init()", "lmc_check(0)"}, 0},
                    CurrentSlotCase{"blank_and_sign", "  +12", {"lmc_init()", "lmc_check(12)"}, 0},
                    CurrentSlotCase{"negative", "-2", {kNote}, 0},
                    CurrentSlotCase{"unset", std::nullopt, {}, -3}),
    [](const testing::TestParamInfo<CurrentSlotCase> &p) { return std::string(p.param.name); });

TEST_F(Ordered, power_cycle_tells_event_server_twice_then_power_cycles_with_kind)
{
    EXPECT_EQ(reboot_power_cycle(6), 0);
    EXPECT_EQ(board_calls::calls(), (Calls{"kelbo_powercycle_supported()", "notice(XLL_Restart, )",
                                           "notice(XLL_PowerCycle, )", "kelbo_power_cycle(6)"}));
}

TEST_F(Ordered, power_cycle_failure_after_both_notices_gives_minus_one)
{
    board_calls::results().power_cycle = 3;
    EXPECT_EQ(reboot_power_cycle(0), -1);
    EXPECT_EQ(board_calls::calls().size(), 4u);
}

TEST_F(Ordered, power_cycle_on_unsupported_board_sends_nothing)
{
    board_calls::results().powercycle_supported = 5;
    EXPECT_EQ(reboot_power_cycle(0), -1);
    EXPECT_EQ(board_calls::calls(), (Calls{"kelbo_powercycle_supported()"}));
    EXPECT_EQ(reboot_power_cycle_supported(), 5);
}

struct ModeCase {
    const char *name;
    std::optional<std::string> reset_cause;
    std::optional<std::string> restart_cause;
    std::optional<std::string> mode;
    int32_t answer;
    friend void PrintTo(const ModeCase &c, std::ostream *os) { *os << c.name; }
};

class CurrentMode : public testing::TestWithParam<ModeCase> {};

TEST_P(CurrentMode, answers_from_the_environment)
{
    ScopedEnv reset("SYS_RESET_CAUSE", GetParam().reset_cause);
    ScopedEnv restart_cause("SYS_RESTART_CAUSE", GetParam().restart_cause);
    ScopedEnv mode("SYS_MODE", GetParam().mode);
    EXPECT_EQ(reboot_get_current_mode(), GetParam().answer);
}

INSTANTIATE_TEST_SUITE_P(
    Environment, CurrentMode,
    testing::Values(
        ModeCase{"with_test", "SYSTEM", "ORDERED_WITH_TEST", "OTHER", 3},
        ModeCase{"installation_test", "SYSTEM", "ORDERED_INSTALLATION_TEST", std::nullopt, 2},
        ModeCase{"other_reset_cause_uses_mode", "POWER", "ORDERED_WITH_TEST", "AUBOOT", 0},
        ModeCase{"other_reset_cause_other_mode", "POWER", "ORDERED_WITH_TEST", "X", 1},
        ModeCase{"system_other_restart_cause", "SYSTEM", "ORDERED", std::nullopt, 0},
        ModeCase{"system_restart_cause_unset", "SYSTEM", std::nullopt, "X", 1},
        ModeCase{"all_unset", std::nullopt, std::nullopt, std::nullopt, 0},
        ModeCase{"lower_case_auboot", std::nullopt, std::nullopt, "auboot", 1},
        ModeCase{"lower_case_system", "system", "ORDERED_WITH_TEST", "AUBOOT", 0},
        ModeCase{"empty_mode", std::nullopt, std::nullopt, "", 1}),
    [](const testing::TestParamInfo<ModeCase> &p) { return std::string(p.param.name); });

} // namespace
