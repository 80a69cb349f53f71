// The library against the real substitutes of the board services, inside
// the sandbox: what an order leaves in the event log and the board state.
#include <gtest/gtest.h>

#include <regex>
#include <sys/stat.h>

#include "board_state.h"
#include "files.h"
#include "kelbo.h"
#include "morvin.h"
#include "scoped_env.h"
#include "vask.h"

namespace {

const char *kVask = "/var/log/vask/vask";

// lead, reason, time, program, pid, type name, rank, load module, extra
void expect_well_formed(const std::string &line)
{
    std::vector<std::string> fields = split(line, '$');
    ASSERT_EQ(fields.size(), 9u) << line;
    for (const std::string &f : fields)
        EXPECT_FALSE(f.empty()) << line;
    EXPECT_TRUE(std::regex_match(fields[2], std::regex(R"(\d{4}-\d\d-\d\d \d\d:\d\d:\d\d\.\d{3})")))
        << fields[2];
}

} // namespace

TEST(BoardSubstitutes, immediate_restart_leaves_vask_line_and_board_state)
{
    ScopedEnv mode("SYS_MODE", std::nullopt);
    struct stat st {};
    ASSERT_NE(stat(kVask, &st), 0) << "each test starts with an empty event log";

    EXPECT_EQ(reboot_immediate("demo", "operator asked"), 0);

    std::vector<std::string> lines = read_lines(kVask);
    ASSERT_EQ(lines.size(), 1u);
    expect_well_formed(lines[0]);
    std::vector<std::string> f = split(lines[0], '$');
    EXPECT_EQ(f[1], "Ordered immediate restart");
    EXPECT_EQ(f[3], "demo");
    EXPECT_EQ(f[4], "0");
    EXPECT_EQ(f[5], "Cold");
    EXPECT_EQ(f[8], "operator asked");

    EXPECT_EQ(read_file(board_state::path("restart")), "15 768\n");
    EXPECT_EQ(read_file(board_state::path("boot_mode")), "1\n");
    std::vector<std::string> journal = read_lines(board_state::path("journal"));
    ASSERT_EQ(journal.size(), 4u);
    EXPECT_EQ(journal[0], "kelbo set_boot_mode 1");
    EXPECT_EQ(journal[1], "tovik TAV Radio Initiates Ordered Cold Restart");
    EXPECT_EQ(journal[2].rfind("vask vask$Ordered immediate restart$", 0), 0u) << journal[2];
    EXPECT_EQ(journal[3], "kelbo restart_board 15 768");
}

TEST(BoardSubstitutes, texts_that_would_break_the_line_format_are_replaced)
{
    EXPECT_EQ(reboot_vask_write("Ordered restart", "a$b", 0, "Cold", 0, nullptr,
                                "line one\nline two$\x01"),
              0);
    EXPECT_EQ(reboot_vask_write("Ordered restart", "", 0, "Cold", 0, "", nullptr), 0);
    std::vector<std::string> lines = read_lines(kVask);
    ASSERT_EQ(lines.size(), 2u);
    for (const std::string &line : lines)
        expect_well_formed(line);
    EXPECT_EQ(split(lines[0], '$')[3], "a_b");
    EXPECT_EQ(split(lines[0], '$')[8], "line one_line two__");
    EXPECT_EQ(split(lines[1], '$')[3], "-");
    EXPECT_EQ(split(lines[1], '$')[7], "-");
    EXPECT_EQ(split(lines[1], '$')[8], "-");
}

TEST(BoardSubstitutes, power_cycle_support_and_result_are_board_settings)
{
    EXPECT_EQ(kelbo_powercycle_supported(), 0) << "supported by default";
    EXPECT_EQ(kelbo_power_cycle(4), 0);
    EXPECT_EQ(read_file(board_state::path("power_cycle")), "4\n");
    board_state::write_file("powercycle_supported", "1");
    board_state::write_file("power_cycle_result", "-5");
    EXPECT_EQ(kelbo_powercycle_supported(), 1);
    EXPECT_EQ(kelbo_power_cycle(0), -5);
}
