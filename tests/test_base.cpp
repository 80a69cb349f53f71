// The project's own helpers (base/morvin_base): owned descriptors, listings
// and mailbox messages give up what they hold exactly once, and the wait
// status reads as a shell tells it. Messages go to the stand-in message
// service (lumo_standin.h), which records every call with its arguments.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <filesystem>
#include <set>
#include <string>
#include <vector>

#include "lumo_standin.h"
#include "morvin_base/directory_listing.h"
#include "morvin_base/lumo_message.h"
#include "morvin_base/unique_fd.h"
#include "morvin_base/wait_status.h"

using morvin::base::DirectoryListing;
using morvin::base::exit_code;
using morvin::base::LumoMessage;
using morvin::base::UniqueFd;
using Lines = std::vector<std::string>;

namespace {

// A pipe whose write end is handed to the descriptor under test: the read
// end tells whether that write end is still open anywhere (nothing to read
// yet) or has been closed (end of file), whatever numbers other threads
// open meanwhile.
class WatchedPipe {
  public:
    // The pipe is non-blocking so that write_end_open() can probe it at once; a blocking read
    // would hang for as long as the write end is open. The read end is owned here, while the write
    // end is kept as a bare number.
    WatchedPipe()
    {
        int ends[2] = {-1, -1};
        EXPECT_EQ(pipe2(ends, O_CLOEXEC | O_NONBLOCK), 0);
        read_end_.reset(ends[0]);
        write_end_ = ends[1];
    }
    // The write end, for an owner of the test's choosing.
    int write_end() const { return write_end_; }
    // With no data in the pipe, read() fails with EAGAIN while a write end exists and returns 0,
    // end of file, once the last one is closed. No test may write into the pipe: a byte read back
    // would count as closed.
    bool write_end_open() const
    {
        char byte;
        return read(read_end_.get(), &byte, 1) < 0 && errno == EAGAIN;
    }

  private:
    UniqueFd read_end_;
    // Not owned: a test hands this number to the owner under test, which closes it. The number
    // stays here afterwards for comparisons, even once the descriptor is closed.
    int write_end_ = -1;
};

TEST(UniqueFd, closes_what_it_holds_when_it_ends)
{
    WatchedPipe pipe;
    {
        UniqueFd fd(pipe.write_end());
        EXPECT_TRUE(fd);
        EXPECT_TRUE(pipe.write_end_open());
    }
    // The inner block has ended the owner's life, so its destructor has run by now.
    EXPECT_FALSE(pipe.write_end_open());
}

TEST(UniqueFd, reset_closes_the_old_descriptor_and_keeps_one_handed_in_again)
{
    WatchedPipe first;
    WatchedPipe second;
    UniqueFd fd(first.write_end());
    // The same number handed in again must survive: closing the old descriptor without comparing
    // first would leave fd holding a closed one.
    fd.reset(first.write_end());
    EXPECT_TRUE(first.write_end_open());
    fd.reset(second.write_end());
    EXPECT_FALSE(first.write_end_open());
    EXPECT_TRUE(second.write_end_open());
    EXPECT_EQ(fd.get(), second.write_end());
    fd.reset();
    EXPECT_FALSE(second.write_end_open());
    EXPECT_FALSE(fd);
}

TEST(UniqueFd, release_gives_the_descriptor_up_open)
{
    WatchedPipe pipe;
    int released = -1;
    {
        UniqueFd fd(pipe.write_end());
        released = fd.release();
        EXPECT_FALSE(fd);
    }
    EXPECT_EQ(released, pipe.write_end());
    EXPECT_TRUE(pipe.write_end_open());
    // After release() nobody would close the descriptor, so a new owner takes it for the rest of
    // the test.
    UniqueFd owner(released);
}

TEST(UniqueFd, a_move_leaves_one_owner_and_closes_what_the_target_held)
{
    WatchedPipe kept;
    WatchedPipe replaced;
    UniqueFd source(kept.write_end());
    UniqueFd target(replaced.write_end());
    target = std::move(source);
    EXPECT_FALSE(replaced.write_end_open());
    EXPECT_FALSE(source);
    EXPECT_EQ(target.get(), kept.write_end());
    // A move onto itself, reached through a reference, must neither close the descriptor nor drop
    // it.
    UniqueFd &same = target;
    target = std::move(same);
    EXPECT_TRUE(kept.write_end_open());
    UniqueFd moved(std::move(target));
    // Reading the moved-from object is intended: it must be empty, or both objects would close the
    // same number.
    EXPECT_FALSE(target);
    EXPECT_TRUE(kept.write_end_open());
}

class Listing : public testing::Test {
  protected:
    void SetUp() override
    {
        std::filesystem::create_directories(dir_ + "/sub");
        // creat() returns an open descriptor, closed straight away because the listing needs just
        // the name.
        close(creat((dir_ + "/file").c_str(), 0644));
    }
    void TearDown() override { std::filesystem::remove_all(dir_); }

    // Reads the listing to its end, where next() gives null. A set is compared because a directory
    // has no promised order; each name is copied before the next entry is asked for.
    std::set<std::string> names(DirectoryListing &listing)
    {
        std::set<std::string> found;
        while (const dirent *entry = listing.next())
            found.insert(entry->d_name);
        return found;
    }

    const std::string dir_ = "/run/base-listing";
    // The listing does not filter, so "." and ".." are expected too.
    const std::set<std::string> entries_{".", "..", "file", "sub"};
};

TEST_F(Listing, takes_over_the_directory_it_lists)
{
    UniqueFd dir(open(dir_.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    DirectoryListing listing;
    ASSERT_TRUE(listing.open(dir));
    // On success open() empties the caller's UniqueFd, so the directory has one owner.
    EXPECT_FALSE(dir);
    EXPECT_EQ(names(listing), entries_);
    struct stat status {};
    // The descriptor still serves lookups relative to the directory after the listing has been
    // read to its end.
    EXPECT_EQ(fstatat(listing.fd(), "sub", &status, 0), 0);
    EXPECT_TRUE(S_ISDIR(status.st_mode));
}

TEST_F(Listing, leaves_a_descriptor_it_cannot_list_to_the_caller)
{
    UniqueFd file(open((dir_ + "/file").c_str(), O_RDONLY | O_CLOEXEC));
    DirectoryListing listing;
    EXPECT_FALSE(listing.open(file));
    EXPECT_EQ(errno, ENOTDIR);
    // After a refusal the descriptor stays with the caller, who may still use it and closes it.
    EXPECT_TRUE(file);
    EXPECT_FALSE(listing);
}

TEST_F(Listing, lists_a_path_or_says_why_not)
{
    DirectoryListing listing;
    ASSERT_TRUE(listing.open(dir_.c_str()));
    EXPECT_EQ(names(listing), entries_);
    // A failed open() on a listing that already holds a directory leaves it empty, not with the
    // earlier directory.
    EXPECT_FALSE(listing.open((dir_ + "/missing").c_str()));
    EXPECT_EQ(errno, ENOENT);
    EXPECT_FALSE(listing);
}

class Message : public testing::Test {
  protected:
    void SetUp() override { lumo_standin::reset(); }
    // Runs after the test body's messages have been destroyed, so a buffer still outstanding here
    // was neither sent nor freed.
    void TearDown() override
    {
        EXPECT_EQ(lumo_standin::outstanding(), 0) << "every buffer goes back to the service";
        EXPECT_EQ(lumo_standin::misuse(), Lines{});
    }
};

TEST_F(Message, is_released_once_unless_sent)
{
    {
        LumoMessage message = LumoMessage::allocate(8, 0x0100E008);
        ASSERT_TRUE(message);
        EXPECT_EQ(message.word(0), 0x0100E008u);
        // Offsets count in bytes: the 8-byte buffer has the message number at 0 and one more word
        // at 4.
        message.put_word(4, 0x12345678);
        EXPECT_EQ(message.word(4), 0x12345678u);
        EXPECT_EQ(message.bytes(), message.get());
        // A successful send passes the buffer on and empties the message, so its destructor must
        // not free it.
        EXPECT_EQ(message.send(0x42), 0);
        EXPECT_FALSE(message);
    }
    {
        LumoMessage freed = LumoMessage::allocate(4, 7);
    }
    // The whole list is compared, so a free after the send would show as an extra call. The second
    // message was never sent and is freed by its destructor.
    EXPECT_EQ(lumo_standin::calls(),
              (Lines{"__lumo_alloc(8, 0x0100e008, \"\", 0)",
                     "__lumo_send(&msg, 0x00000042, 0xfff00000, \"\", 0)",
                     "__lumo_alloc(4, 0x00000007, \"\", 0)", "__lumo_free(&msg, \"\", 0)"}));
    ASSERT_EQ(lumo_standin::sent().size(), 1u);
    EXPECT_EQ(lumo_standin::word(lumo_standin::sent()[0].bytes, 4), 0x12345678u);
}

TEST_F(Message, names_its_place_in_every_call_about_it)
{
    // The place given at allocation is kept in the message and passed on by send(); likewise, the
    // one given to receive() reappears in the free.
    LumoMessage message = LumoMessage::allocate(4, 7, {"here.cpp", 12});
    message.send(0x42, 0x99);
    lumo_standin::queue_reply({{1, 0, 0, 0}});
    LumoMessage reply = LumoMessage::receive(nullptr, 100, LUMO_ANY_SENDER, {"there.cpp", 34});
    EXPECT_TRUE(reply);
    reply.reset();
    EXPECT_EQ(lumo_standin::calls(),
              (Lines{"__lumo_alloc(4, 0x00000007, \"here.cpp\", 12)",
                     "__lumo_send(&msg, 0x00000042, 0x00000099, \"here.cpp\", 12)",
                     "__lumo_receive(<null>, 100, 0xfff11111, \"there.cpp\", 34)",
                     "__lumo_free(&msg, \"there.cpp\", 34)"}));
}

TEST_F(Message, a_receive_that_got_nothing_holds_nothing)
{
    // The first element counts the numbers that follow: {1, 9} admits one number, 9, as the
    // recorded call shows.
    const uint32_t filter[] = {1, 9};
    LumoMessage nothing = LumoMessage::receive(filter, 0, LUMO_ANY_SENDER);
    EXPECT_FALSE(nothing);
    // Resetting an empty message makes no call; a free would add a second line to the record.
    nothing.reset();
    EXPECT_EQ(lumo_standin::calls(), (Lines{"__lumo_receive({1, 0x00000009}, 0, 0xfff11111, "
                                            "\"\", 0)"}));
}

TEST_F(Message, a_move_or_a_release_leaves_one_owner)
{
    LumoMessage first = LumoMessage::allocate(4, 1);
    LumoMessage second = LumoMessage::allocate(4, 2);
    void *held = first.get();
    // The move frees the buffer that second held, which takes the outstanding count from 2 to 1.
    second = std::move(first);
    EXPECT_FALSE(first);
    EXPECT_EQ(second.get(), held);
    EXPECT_EQ(lumo_standin::outstanding(), 1);
    void *released = second.release();
    EXPECT_FALSE(second);
    EXPECT_EQ(lumo_standin::outstanding(), 1);
    // Takes the released buffer back, so that it is freed before TearDown() counts.
    LumoMessage owner(released);
}

// The status of a child that does `body`, as waitpid gives it (stopped
// children included).
template <typename Body> int status_of_child(Body body)
{
    pid_t child = fork();
    if (child == 0) {
        body();
        // _exit() ends the child without running the test program's exit handlers or flushing its
        // copied output buffers.
        _exit(0);
    }
    int status = 0;
    // Without WUNTRACED, waitpid() would wait forever for a child that has stopped itself.
    EXPECT_EQ(waitpid(child, &status, WUNTRACED), child);
    // A stopped child is still alive, so it is killed and reaped here; the status returned stays
    // that of the stop.
    if (WIFSTOPPED(status)) {
        kill(child, SIGKILL);
        waitpid(child, nullptr, 0);
    }
    return status;
}

TEST(WaitStatus, reads_as_the_exit_code_or_128_and_the_signal)
{
    EXPECT_EQ(exit_code(status_of_child([] { _exit(3); })), 3);
    // SIGKILL is 9, so the code is 137, as a shell reports it.
    EXPECT_EQ(exit_code(status_of_child([] { raise(SIGKILL); })), 128 + SIGKILL);
    const int stopped = status_of_child([] { raise(SIGSTOP); });
    // A stopped child has neither exited nor been killed, so exit_code() gives its fallback: -1,
    // or the second argument.
    EXPECT_EQ(exit_code(stopped), -1);
    EXPECT_EQ(exit_code(stopped, 70), 70);
}

} // namespace
