// An application that defines a function of the same name as one of the
// library's exports gets its own function for its own calls, never in the
// middle of the library's: this program defines every export that the
// library also calls itself, and orders restarts through the others. The
// board services and the message service are stand-ins of the program, so
// that what the library's own functions did shows in their records.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <filesystem>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "board_calls.h"
#include "lmc_list_reply.h"
#include "lumo_standin.h"
#include "morvin.h"
#include "named_case.h"
#include "notification_protocol.h"
#include "scoped_env.h"

using Calls = std::vector<std::string>;

namespace {

std::mutex g_mutex;
Calls g_application_calls;

void application_call(const char *name)
{
    std::lock_guard lock(g_mutex);
    g_application_calls.push_back(name);
}

Calls application_calls()
{
    std::lock_guard lock(g_mutex);
    return g_application_calls;
}

} // namespace

// The application's own functions, each of which would answer otherwise
// than the library's: a slot, a result or a record of its own.
extern "C" int32_t reboot_vask_write(const char *, const char *, int32_t, const char *, int32_t,
                                     const char *, const char *)
{
    application_call("reboot_vask_write");
    return 0;
}

extern "C" int32_t reboot_with_slot(const char *, const char *, int32_t)
{
    application_call("reboot_with_slot");
    return -7;
}

extern "C" int32_t reboot_power_cycle(int32_t)
{
    application_call("reboot_power_cycle");
    return -7;
}

extern "C" int32_t reboot_lmc_server_init(void)
{
    application_call("reboot_lmc_server_init");
    return 0;
}

extern "C" int32_t reboot_lmc_server_check_lmc(uint32_t, char *)
{
    application_call("reboot_lmc_server_check_lmc");
    return 0;
}

extern "C" int32_t reboot_lmc_server_get_lmc_from_pid(const char *, char *)
{
    application_call("reboot_lmc_server_get_lmc_from_pid");
    return 9;
}

extern "C" void reboot_event_server_restart_notice(const char *, const char *)
{
    application_call("reboot_event_server_restart_notice");
}

extern "C" void reboot_notify(int32_t, const char *, int32_t)
{
    application_call("reboot_notify");
}

namespace {

constexpr uint32_t kLmcServer = 0x42;
constexpr uint32_t kEventServer = 0x43;

struct OrderCase : NamedCase {
    std::function<int32_t()> order;
    int32_t result;
    // What the library's own functions leave behind: the board's record,
    // the mailboxes that its LMC client and notice sent to, and, after a
    // broadcast, the acknowledgement pipe that it makes.
    Calls board_calls;
    std::vector<uint32_t> sent_to;
    bool broadcast;
};

class InternalCalls : public testing::TestWithParam<OrderCase> {
  protected:
    void SetUp() override
    {
        {
            std::lock_guard lock(g_mutex);
            g_application_calls.clear();
        }
        board_calls::reset();
        lumo_standin::reset();
        lumo_standin::set_mailbox("lmc_server", kLmcServer);
        lumo_standin::set_mailbox("EVENT_SERVER", kEventServer);
        std::filesystem::create_directories(morvin::kNotificationDirectory);
    }
    void TearDown() override
    {
        std::error_code ignored;
        std::filesystem::remove_all(morvin::kRestartDirectory, ignored);
        EXPECT_EQ(lumo_standin::outstanding(), 0);
    }

    ScopedEnv mode_{"SYS_MODE", "NORMAL"};
    ScopedEnv lf_pid_{"SYS_LF_PID", std::nullopt};
    ScopedEnv slot_{"SYS_CUR_SLOT", "3"};
};

std::vector<uint32_t> receivers()
{
    std::vector<uint32_t> to;
    for (const lumo_standin::Sent &sent : lumo_standin::sent())
        to.push_back(sent.to);
    return to;
}

TEST_P(InternalCalls, reach_the_librarys_own_functions)
{
    const OrderCase &c = GetParam();
    if (!c.sent_to.empty() && c.sent_to.front() == kLmcServer) {
        // Slot 3 holds the LMC of pid text 0x1.
        std::vector<lmc_test::Entry> list(4, lmc_test::Entry{0, 1, ""});
        list[3] = {1, 1, "0x1"};
        lumo_standin::queue_reply(lmc_test::ListReply{list}.reply());
    }
    EXPECT_EQ(c.order(), c.result);
    EXPECT_EQ(application_calls(), Calls{});
    EXPECT_EQ(board_calls::calls(), c.board_calls);
    EXPECT_EQ(receivers(), c.sent_to);
    struct stat status {};
    EXPECT_EQ(lstat(morvin::kAcknowledgementPipe, &status) == 0 && S_ISFIFO(status.st_mode),
              c.broadcast);
}

const std::string kNote = "tovik_log(TAV, Radio Initiates Ordered Cold Restart)";

INSTANTIATE_TEST_SUITE_P(
    Orders, InternalCalls,
    testing::Values(
        OrderCase{"current_slot",
                  [] { return reboot_with_current_slot("prog", "ex"); },
                  0,
                  {kNote, "vask_write(Ordered restart, prog, 0, Cold, 0, <null>, ex)",
                   "kelbo_restart_board(3, 256)"},
                  {kLmcServer, kEventServer},
                  true},
        OrderCase{"by_pid",
                  [] { return reboot_with_pid("prog", "ex", "0x1"); },
                  0,
                  {kNote, "vask_write(Ordered restart, prog, 0, Cold, 0, <null>, ex)",
                   "kelbo_restart_board(3, 256)"},
                  {kLmcServer, kEventServer},
                  true},
        OrderCase{"typed_power_cycle",
                  [] { return reboot_with_pid2("prog", 0, 1, "ex", "0x1"); },
                  0,
                  {"kelbo_powercycle_supported()", "kelbo_power_cycle(0)"},
                  {kEventServer, kEventServer},
                  false},
        OrderCase{"immediate",
                  [] { return reboot_immediate("prog", "ex"); },
                  0,
                  {kNote, "vask_write(Ordered immediate restart, prog, 0, Cold, 0, <null>, ex)",
                   "kelbo_restart_board(15, 768)"},
                  {},
                  false},
        OrderCase{"crash",
                  [] { return reboot_crash("prog", 7, 2, "lm"); },
                  0,
                  {"tovik_log(TAV, Radio Initiates Crash Cold Restart)",
                   "vask_write(Program Crash, prog, 7, Cold, 2, lm, <null>)",
                   "kelbo_restart_board(15, 0)"},
                  {},
                  false},
        OrderCase{"record_update",
                  [] {
                      reboot_vask_update("prog", "ex", 512);
                      return 0;
                  },
                  0,
                  {kNote, "vask_write(Ordered restart, prog, 0, Coldwtest, 0, <null>, ex)"},
                  {},
                  false}),
    testing::PrintToStringParamName());

} // namespace
