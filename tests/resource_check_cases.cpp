// Cases for the leak check of the test support (support/resource_check.h),
// run one by one by test_resource_check: each either leaves something
// behind, which the check must report, or leaves nothing that counts.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <unistd.h>

#include <vector>

#include "lumo.h"
#include "resource_check.h"

namespace {

// A message that a case leaves behind stays held until the program ends, so
// that the check after the case sees it, and is released then: the leak is
// only the check's to find, not the leak checkers' (LeakSanitizer, valgrind)
// that the sanitized and memcheck runs of this program add.
class HeldUntilExit {
  public:
    ~HeldUntilExit()
    {
        for (void *&msg : held_)
            lumo_free(&msg);
    }
    void hold(void *msg) { held_.push_back(msg); }

  private:
    std::vector<void *> held_;
};

HeldUntilExit g_left_behind;

} // namespace

TEST(Leaves, an_open_file)
{
    EXPECT_GE(open("/run/left-open", O_WRONLY | O_CREAT | O_CLOEXEC, 0600), 0);
}

TEST(Leaves, both_ends_of_a_pipe)
{
    int ends[2];
    EXPECT_EQ(pipe(ends), 0);
}

TEST(Leaves, an_allocated_message)
{
    void *msg = lumo_alloc(16, 0x1234);
    EXPECT_NE(msg, nullptr);
    g_left_behind.hold(msg);
}

TEST(Leaves, a_received_message)
{
    void *msg = lumo_alloc(16, 0x1234);
    ASSERT_EQ(lumo_send(&msg, lumo_own_mailbox(), LUMO_OWN_MAILBOX), 0);
    msg = lumo_receive(nullptr, 1000, LUMO_ANY_SENDER);
    EXPECT_NE(msg, nullptr);
    g_left_behind.hold(msg);
}

TEST(Clean, closes_what_it_opens_and_releases_what_it_receives)
{
    int fd = open("/run/closed", O_WRONLY | O_CREAT | O_CLOEXEC, 0600);
    ASSERT_GE(fd, 0);
    close(fd);
    void *msg = lumo_alloc(16, 0x1234);
    ASSERT_EQ(lumo_send(&msg, lumo_own_mailbox(), LUMO_OWN_MAILBOX), 0);
    msg = lumo_receive(nullptr, 1000, LUMO_ANY_SENDER);
    ASSERT_NE(msg, nullptr);
    lumo_free(&msg);
}

TEST(Clean, keeps_its_threads_mailbox)
{
    EXPECT_NE(lumo_own_mailbox(), LUMO_NO_MAILBOX);
    EXPECT_GE(lumo_descriptor(), 0);
}

TEST(Clean, keeps_a_descriptor_on_purpose)
{
    resource_check::keep_descriptors("held for the next drill");
    EXPECT_GE(open("/run/kept", O_WRONLY | O_CREAT | O_CLOEXEC, 0600), 0);
}
