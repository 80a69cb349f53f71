// Cases for the leak check of the test support (support/resource_check.h),
// run one by one by test_resource_check: each either leaves something
// behind, which the check must report, or leaves nothing that counts.
#include <gtest/gtest.h>

#include <dlfcn.h>
#include <fcntl.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <fstream>
#include <string>
#include <thread>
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

// LTTng-UST's descriptor tracker (liblttng-ust-common), as LTTng-UST's own
// threads use it: a descriptor is opened and tracked, and closed and taken
// out again, under the tracker's lock.
struct Tracker {
    void (*lock)() = nullptr;
    void (*unlock)() = nullptr;
    int (*add)(int) = nullptr;
    void (*remove)(int) = nullptr;

    bool load()
    {
        void *common = dlopen("liblttng-ust-common.so.1", RTLD_NOW | RTLD_GLOBAL);
        if (common == nullptr)
            return false;
        lock = reinterpret_cast<void (*)()>(dlsym(common, "lttng_ust_lock_fd_tracker"));
        unlock = reinterpret_cast<void (*)()>(dlsym(common, "lttng_ust_unlock_fd_tracker"));
        add = reinterpret_cast<int (*)(int)>(dlsym(common, "lttng_ust_add_fd_to_tracker"));
        remove = reinterpret_cast<void (*)(int)>(dlsym(common, "lttng_ust_delete_fd_from_tracker"));
        return lock && unlock && add && remove;
    }
};

// Waits up to 10 s until thread `tid` of this process sleeps on a futex for
// good: on a lock that another thread holds (a brief wait, for the output's
// lock say, ends within the 20 looks of 1 ms).
bool waits_on_a_lock(pid_t tid)
{
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    for (int seen = 0; seen < 20 && std::chrono::steady_clock::now() < deadline;) {
        std::ifstream in("/proc/self/task/" + std::to_string(tid) + "/wchan");
        std::string name;
        std::getline(in, name);
        seen = name.find("futex") != std::string::npos ? seen + 1 : 0;
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return std::chrono::steady_clock::now() < deadline;
}

// Joined when the program ends: the thread outlives its case.
struct JoinedAtExit {
    std::thread thread;
    ~JoinedAtExit()
    {
        if (thread.joinable())
            thread.join();
    }
} g_tracer_thread;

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

// A thread that stands in for one of LTTng-UST's holds the tracker's lock
// from before the test ends until the check waits for it, having listed the
// pipe that it tracks; then it closes the pipe and takes it out of the
// tracker, as LTTng-UST does when a session of the machine ends, and lets
// the check go on.
TEST(Clean, loses_a_descriptor_of_the_tracer_while_the_check_asks)
{
    static Tracker tracker;
    ASSERT_TRUE(tracker.load()) << dlerror();
    std::atomic<bool> locked{false};
    pid_t checking = gettid();
    g_tracer_thread.thread = std::thread([&locked, checking] {
        tracker.lock();
        int ends[2];
        bool made = pipe2(ends, O_CLOEXEC) == 0;
        if (made) {
            tracker.add(ends[0]);
            tracker.add(ends[1]);
        }
        locked = true;
        waits_on_a_lock(checking);
        if (made) {
            for (int end : ends) {
                close(end);
                tracker.remove(end);
            }
        }
        tracker.unlock();
    });
    while (!locked)
        std::this_thread::yield();
}

TEST(Clean, keeps_a_descriptor_on_purpose)
{
    resource_check::keep_descriptors("held for the next drill");
    EXPECT_GE(open("/run/kept", O_WRONLY | O_CREAT | O_CLOEXEC, 0600), 0);
}
