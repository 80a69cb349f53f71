// The library against the real substitutes of the board services, inside
// the sandbox: what an order leaves in the event log and the board state.
#include <gtest/gtest.h>

#include <poll.h>
#include <regex>
#include <sys/stat.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <optional>
#include <thread>

#include "board_state.h"
#include "files.h"
#include "kelbo.h"
#include "morvin.h"
#include "reset_line.h"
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

namespace {

// An order of the reset-memory service made in a thread of its own, beside
// a reset line that this test holds as morvin-sim would.
class OrderOnTheLine {
  public:
    explicit OrderOnTheLine(std::function<int32_t()> order)
        : thread_([this, order] {
              result_ = order();
              returned_ = true;
          })
    {
    }
    ~OrderOnTheLine() { thread_.join(); }
    OrderOnTheLine(const OrderOnTheLine &) = delete;
    OrderOnTheLine &operator=(const OrderOnTheLine &) = delete;

    bool returned() const { return returned_; }
    int32_t result() const { return result_; }

  private:
    std::atomic<int32_t> result_{-1};
    std::atomic<bool> returned_{false};
    std::thread thread_;
};

// What the line hears within 10 s.
std::optional<board_state::ResetOrder> heard(board_state::ResetLine &line)
{
    pollfd ready{line.descriptor(), POLLIN, 0};
    if (poll(&ready, 1, 10000) != 1)
        return std::nullopt;
    return line.take();
}

std::string own_process_name()
{
    std::string name = read_file("/proc/self/comm");
    return name.substr(0, name.find('\n'));
}

} // namespace

// The board goes down where a simulator listens on the reset line: the
// order, once recorded, waits there for the simulator to end the process,
// and returns only when it lets the line go instead.
TEST(BoardSubstitutes, orders_that_take_the_board_down_wait_on_its_reset_line)
{
    board_state::ResetLine line;
    ASSERT_EQ(line.listen(), "");
    struct Case {
        std::function<int32_t()> order;
        std::string words;
        std::string recorded_in;
        std::string record;
    };
    for (const Case &c :
         {Case{[] { return kelbo_restart_board(4, 512); }, "restart_board 4 512", "restart",
               "4 512\n"},
          Case{[] { return kelbo_power_cycle(2); }, "power_cycle 2", "power_cycle", "2\n"}}) {
        std::optional<board_state::ResetOrder> order;
        {
            OrderOnTheLine ordering(c.order);
            order = heard(line);
            ASSERT_TRUE(order.has_value()) << c.words << ": nothing on the line";
            EXPECT_EQ(read_file(board_state::path(c.recorded_in)), c.record)
                << "recorded before the board goes down";
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
            EXPECT_FALSE(ordering.returned()) << c.words << " returned on the simulated board";
            line.close();
            for (int i = 0; i < 1000 && !ordering.returned(); ++i)
                std::this_thread::sleep_for(std::chrono::milliseconds(10));
            // (Should it never return, the test ends at its time-out.)
            EXPECT_TRUE(ordering.returned()) << c.words << " still waits on a line let go";
            EXPECT_EQ(ordering.result(), 0);
        }
        EXPECT_EQ(order->order, c.words);
        EXPECT_EQ(order->pid, getpid());
        EXPECT_EQ(order->process, own_process_name());
        ASSERT_EQ(line.listen(), "");
    }

    // A power cycle that the board refuses takes nothing down.
    board_state::write_file("power_cycle_result", "7");
    EXPECT_EQ(kelbo_power_cycle(0), 7);
    EXPECT_FALSE(line.take().has_value());
}
