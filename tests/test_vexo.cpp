// The trace-format helper's substitute, as the trace statement relies on
// it: short file names without allocating, printf-style messages in a
// per-thread buffer that is never overrun, many threads at once.
#include <gtest/gtest.h>

#include <atomic>
#include <cstdio>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "named_case.h"
#include "vexo.h"

namespace {

struct FnameCase : NamedCase {
    const char *path;
    size_t offset; // where the file name starts in `path`
};

class ShortFname : public testing::TestWithParam<FnameCase> {};

TEST_P(ShortFname, points_at_the_file_name_inside_the_path)
{
    const FnameCase &c = GetParam();
    // Both sides are const char pointers, so EXPECT_EQ compares addresses and not text: a copy
    // with the same characters would fail.
    EXPECT_EQ(vexo_short_fname(c.path), c.path + c.offset);
}

// The offset counts the characters through the last slash: 4 for "src/" and 6 for "booti/" give
// 10. A path without a slash gives 0. After a trailing slash it is the place of the terminator, so
// the result is an empty string and not null. GoogleTest wants the printed case names to be unique
// and made of letters, digits and underscores.
INSTANTIATE_TEST_SUITE_P(
    Paths, ShortFname,
    testing::Values(FnameCase{"unit_path", "src/booti/reboot_lmc_server.cpp", 10},
                    FnameCase{"absolute", "/work/src/reboot_history.cpp", 10},
                    FnameCase{"bare_name", "reboot_notify.cpp", 0},
                    FnameCase{"trailing_slash", "src/", 4}, FnameCase{"empty", "", 0}),
    testing::PrintToStringParamName());

TEST(FormatStr, replaces_the_conversions_as_printf_does)
{
    EXPECT_STREQ(vexo_format_str("Failed to open %s (%s)", "/run/restart", "No such file"),
                 "Failed to open /run/restart (No such file)");
    EXPECT_STREQ(vexo_format_str("%d %d", -7, 2147483647), "-7 2147483647");
    // This value does not fit a signed 32-bit int, so %u must not be treated as %d.
    EXPECT_STREQ(vexo_format_str("%u", 4294967295u), "4294967295");
    EXPECT_STREQ(vexo_format_str("%x|%08x|%08x", 0xbeefu, 0x1234u, 0xdeadbeefu),
                 "beef|00001234|deadbeef");
    EXPECT_STREQ(vexo_format_str("Need at least one reboot cause\n"),
                 "Need at least one reboot cause\n");
}

TEST(FormatStr, cuts_a_longer_message_at_its_buffer)
{
    std::string text(3 * VEXO_FORMAT_MAX, 'x');
    const char *result = vexo_format_str("<%s>", text.c_str());
    // The terminator takes one byte of the buffer and the opening bracket another, which leaves
    // VEXO_FORMAT_MAX - 2 of the x characters; the closing bracket is lost.
    ASSERT_EQ(std::strlen(result), size_t{VEXO_FORMAT_MAX - 1});
    EXPECT_EQ(std::string(result), std::string("<").append(text, 0, VEXO_FORMAT_MAX - 2));
}

TEST(FormatStr, result_stays_until_the_same_threads_next_call)
{
    const char *mine = vexo_format_str("mine %d", 1);
    std::thread other([] {
        for (int i = 0; i < 1000; ++i)
            vexo_format_str("other %d", i);
    });
    // After the join all 1000 calls are over; with one buffer for all threads, `mine` would now
    // read "other 999".
    other.join();
    EXPECT_STREQ(mine, "mine 1");
}

TEST(FormatStr, many_threads_format_at_once)
{
    constexpr int kThreads = 8;
    std::atomic<int> wrong{0};
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
        // `t` is copied because the loop goes on changing it; `wrong` is shared by the threads and
        // therefore atomic.
        threads.emplace_back([t, &wrong] {
            for (int i = 0; i < 5000; ++i) {
                char expected[64];
                std::snprintf(expected, sizeof expected, "thread %d call %d", t, i);
                if (std::strcmp(expected, vexo_format_str("thread %d call %d", t, i)) != 0)
                    ++wrong;
            }
        });
    }
    for (std::thread &thread : threads)
        thread.join();
    EXPECT_EQ(wrong, 0);
}

} // namespace
