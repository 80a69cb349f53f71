// Every unit of the library emits its events under the short name of its
// own source file, and TRACE1/TRACE2 events carry the object "-": driven
// through the exports, on paths that trace without any board server.
#include <gtest/gtest.h>

#include <cstdlib>
#include <functional>
#include <string>
#include <vector>

#include "morvin.h"
#include "named_case.h"
#include "trace_capture.h"

namespace {

// One row of the suite: the test calls drive while it is capturing, then expects file in every
// event captured.
struct UnitCase : NamedCase {
    const char *file;
    std::function<void()> drive;
};

void unreachable_lmc_server()
{
    EXPECT_NE(reboot_lmc_server_init(), 0);
}

void unreachable_event_server()
{
    // No result is checked here; the test's demand for at least one event is what shows that this
    // path ran.
    reboot_event_server_restart_notice("XLL_Restart", "text");
}

void subscription_without_causes()
{
    EXPECT_EQ(reboot_notification(nullptr, 0, nullptr, nullptr), REBOOT_RESULT_INVALID_ARGUMENT);
}

void history_of_one_record()
{
    // Gives the history call below a record to read. A failed ASSERT leaves only this function, so
    // the test body still goes on to check the events.
    ASSERT_EQ(reboot_vask_write("Ordered restart", "prog", 0, "Cold", 0, nullptr, "extra"), 0);
    int32_t count = 0;
    reboot_description *entries = nullptr;
    EXPECT_EQ(reboot_history(1, &count, &entries), 0);
    // The caller releases the array; entries starts as null, which free accepts.
    std::free(entries);
}

void current_slot_unset()
{
    // Keeps a slot set in the surrounding environment from changing the result.
    unsetenv("SYS_CUR_SLOT");
    EXPECT_EQ(reboot_with_current_slot("reason", "extra"), REBOOT_RESULT_INVALID_ARGUMENT);
}

class TraceUnits : public testing::TestWithParam<UnitCase> {};

TEST_P(TraceUnits, events_carry_the_unit_file_name_and_obj_where_the_event_has_it)
{
    const UnitCase &c = GetParam();
    TraceCapture capture;
    c.drive();
    std::vector<TraceEvent> events = capture.events();
    // With no events the loop below would check nothing and pass.
    ASSERT_FALSE(events.empty()) << "the path traces nothing";
    for (const TraceEvent &event : events) {
        EXPECT_EQ(event.file, c.file) << event.str();
        EXPECT_GT(event.line, 0u) << event.str();
        // A TRACE1 event must have obj "-", while an ERROR event must leave it empty.
        bool has_obj = event.event == "TRACE1" || event.event == "TRACE2";
        EXPECT_EQ(event.obj, has_obj ? "-" : "") << event.str();
    }
}

// The first string of each row initialises the NamedCase base.
INSTANTIATE_TEST_SUITE_P(
    Units, TraceUnits,
    testing::Values(UnitCase{"lmc_server", "reboot_lmc_server.cpp", unreachable_lmc_server},
                    UnitCase{"event_server", "reboot_event_server.cpp", unreachable_event_server},
                    UnitCase{"notify", "reboot_notify.cpp", subscription_without_causes},
                    UnitCase{"history", "reboot_history.cpp", history_of_one_record},
                    UnitCase{"ordered", "reboot.cpp", current_slot_unset}),
    testing::PrintToStringParamName());

} // namespace
