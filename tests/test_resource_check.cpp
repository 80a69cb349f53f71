// The leak check that every test program runs after each test: it reports
// descriptors and message buffers left behind, naming each descriptor's
// target, and passes over what a test may keep.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "cli_child.h"
#include "named_case.h"

namespace {

struct Case : NamedCase {
    const char *test;
    int status;
    std::vector<std::string> shown; // in the program's output
};

class ResourceCheck : public testing::TestWithParam<Case> {};

} // namespace

TEST_P(ResourceCheck, reports_what_a_test_leaves_behind)
{
    const Case &c = GetParam();
    child::Outcome outcome =
        child::run({MORVIN_CASES_PATH, std::string("--gtest_filter=") + c.test});
    EXPECT_EQ(outcome.status, c.status) << outcome.out << outcome.err;
    for (const std::string &text : c.shown) {
        EXPECT_NE(outcome.out.find(text), std::string::npos) << text << " in\n" << outcome.out;
    }
    if (c.status == 0) {
        EXPECT_EQ(outcome.out.find("left open"), std::string::npos) << outcome.out;
    }
}

INSTANTIATE_TEST_SUITE_P(
    Cases, ResourceCheck,
    testing::Values(
        Case{"open_file",
             "Leaves.an_open_file",
             1,
             {"descriptors left open by the test:", "-> /run/left-open"}},
        Case{"pipe", "Leaves.both_ends_of_a_pipe", 1, {"-> pipe:["}},
        Case{"allocated", "Leaves.an_allocated_message", 1, {"message buffers held"}},
        Case{"received", "Leaves.a_received_message", 1, {"message buffers held"}},
        Case{"clean", "Clean.closes_what_it_opens_and_releases_what_it_receives", 0, {}},
        Case{"mailbox", "Clean.keeps_its_threads_mailbox", 0, {}},
        Case{"tracer_closes", "Clean.loses_a_descriptor_of_the_tracer_while_the_check_asks", 0, {}},
        Case{"opt_out",
             "Clean.keeps_a_descriptor_on_purpose",
             0,
             {"descriptors not checked: held for the next drill"}}),
    testing::PrintToStringParamName());
