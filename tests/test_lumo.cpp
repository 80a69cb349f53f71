// The mailbox message service and the connection helper for real: mailboxes
// in the sandbox's runtime directory, with other threads and processes as
// peers.
#include <gtest/gtest.h>

#include <signal.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <future>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "lumo.h"
#include "morvin_base/unique_fd.h"
#include "owned_pipe.h"
#include "pactum.h"
#include "stop_and_continue.h"

namespace {

// A filter starts with the count of numbers that follow it: {1, 3} matches only number 3, while a
// count of 0, as here, matches any message.
constexpr uint32_t kAll[] = {0};

// The number is the first four bytes of a message. The copy through memcpy reads it without asking
// anything of the buffer's alignment or type.
uint32_t msg_no(void *msg)
{
    uint32_t no;
    std::memcpy(&no, msg, sizeof no);
    return no;
}

// Index counts 32-bit words from the start of the buffer, so word 0 is the message number and word
// 1 covers bytes 4 to 7. Nothing checks the bounds: the buffer must hold at least 4 * index + 4
// bytes.
void put(void *msg, size_t index, uint32_t value)
{
    std::memcpy(static_cast<unsigned char *>(msg) + 4 * index, &value, sizeof value);
}

uint32_t get(void *msg, size_t index)
{
    uint32_t value;
    std::memcpy(&value, static_cast<unsigned char *>(msg) + 4 * index, sizeof value);
    return value;
}

// Builds an eight-byte message, the number and one zero word, and passes ownership to lumo_send(),
// so there is nothing to free here. A caller can set the sender that the receiver will see;
// several tests use this to play other peers.
int32_t send_new(uint32_t number, uint32_t to, uint32_t from = LUMO_OWN_MAILBOX)
{
    void *msg = lumo_alloc(8, number);
    put(msg, 1, 0);
    return lumo_send(&msg, to, from);
}

// The number of the next message that matches, released at once; 0 when
// none came.
uint32_t take(const uint32_t *filter, uint32_t timeout_ms = 0, uint32_t from = LUMO_ANY_SENDER)
{
    void *msg = lumo_receive(filter, timeout_ms, from);
    if (msg == nullptr)
        return 0;
    // The number has to be copied out before the buffer is released. A message numbered 0 would
    // look like no message to the callers, so tests send nonzero numbers.
    uint32_t no = msg_no(msg);
    lumo_free(&msg);
    return no;
}

// Buffers handed out and not yet released, as the difference of two running counters. Only changes
// between two calls matter, not the value itself.
long held()
{
    lumo_counts counts{};
    __lumo_counts(&counts, __FILE__, __LINE__);
    return static_cast<long>(counts.allocated - counts.released);
}

// Notes the buffer balance before each test and compares it afterwards. A test that leaves
// messages queued needs no cleanup of its own, but one that keeps a received buffer fails in
// TearDown().
class Lumo : public testing::Test {
  protected:
    void SetUp() override { held_before_ = held(); }
    void TearDown() override
    {
        // Empties the mailbox first, without waiting, so that leftovers cannot reach a later test
        // run on the same thread.
        while (take(kAll) != 0) {
        }
        EXPECT_EQ(held(), held_before_) << "every buffer handed out came back";
    }

    static uint32_t self() { return lumo_own_mailbox(); }

    long held_before_ = 0;
};

} // namespace

TEST_F(Lumo, messages_that_do_not_match_stay_queued_in_their_order)
{
    for (uint32_t no : {1u, 2u, 3u, 2u})
        ASSERT_EQ(send_new(no, self()), 0);
    const uint32_t only_3[] = {1, 3};
    // The order inside a filter has no weight. Once 3 is taken the queue is 1, 2, 2, and this
    // filter gets 1 although it lists 2 first.
    const uint32_t one_or_2[] = {2, 1, 2};
    EXPECT_EQ(take(only_3), 3u);
    EXPECT_EQ(take(only_3), 0u);
    EXPECT_EQ(take(one_or_2), 1u);
    EXPECT_EQ(take(kAll), 2u);
    EXPECT_EQ(take(nullptr), 2u) << "a null filter takes any number";
    EXPECT_EQ(take(kAll), 0u);
}

TEST_F(Lumo, receive_from_one_sender_leaves_the_others_queued)
{
    ASSERT_EQ(send_new(10, self(), 111), 0);
    ASSERT_EQ(send_new(11, self(), 222), 0);
    // The message from 111 is older, so getting 11 shows that the sender is matched and not just
    // the queue order.
    void *msg = lumo_receive(kAll, 0, 222);
    ASSERT_NE(msg, nullptr);
    EXPECT_EQ(msg_no(msg), 11u);
    EXPECT_EQ(lumo_sender(&msg), 222u);
    lumo_free(&msg);
    EXPECT_EQ(msg, nullptr);
    msg = lumo_receive(kAll, 0, LUMO_ANY_SENDER);
    ASSERT_NE(msg, nullptr);
    EXPECT_EQ(lumo_sender(&msg), 111u);
    lumo_free(&msg);
}

TEST_F(Lumo, time_out_ends_a_wait_that_nothing_matches)
{
    // Queued before the wait, so that the receive has a message to pass over and does not merely
    // sit on an empty mailbox.
    ASSERT_EQ(send_new(5, self()), 0);
    const uint32_t six[] = {1, 6};
    const uint32_t five[] = {1, 5};
    auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(take(six, 100), 0u);
    EXPECT_GE(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(100));
    EXPECT_EQ(take(five), 5u) << "the message passed over is still there";
}

// The wait ends at its deadline on the monotonic clock, whatever comes in
// between: a stop of 2 s half a second in, or a timer signal every 50 ms
// (each alone: a signal that interrupts the wait after the stop would hide
// a stop that lengthened it).
TEST_F(Lumo, neither_a_stop_nor_signals_move_the_end_of_a_wait)
{
    using std::chrono::milliseconds;
    const uint32_t six[] = {1, 6};
    struct sigaction action {};
    struct sigaction old_action {};
    // An empty handler keeps SIGALRM from ending the process, and without SA_RESTART in the flags
    // a blocking call is interrupted rather than resumed by the kernel.
    action.sa_handler = [](int) {};
    sigaction(SIGALRM, &action, &old_action);
    for (bool stop : {true, false}) {
        SCOPED_TRACE(stop ? "a stop of 2 s" : "a signal every 50 ms");
        std::optional<StopAndContinue> stopper;
        // First expiry and repeat interval are both 50000 microseconds, which gives about 60
        // signals during the 3 s wait. A wait that began anew after each signal would not end
        // while the timer runs.
        itimerval every_50_ms{{0, 50000}, {0, 50000}};
        if (stop) {
            // The stop lasts from about 500 ms to 2500 ms, inside the 3000 ms wait. A wait that
            // did not count the stopped time would end near 5000 ms.
            stopper.emplace(milliseconds(500), milliseconds(2000));
            ASSERT_TRUE(*stopper);
        } else {
            setitimer(ITIMER_REAL, &every_50_ms, nullptr);
        }
        auto start = std::chrono::steady_clock::now();
        EXPECT_EQ(take(six, 3000), 0u);
        auto waited = std::chrono::steady_clock::now() - start;
        itimerval off{};
        // The timer must be off before the old SIGALRM action is restored below, since a late
        // signal under the default action would kill the process. In the round with the stop this
        // changes nothing.
        setitimer(ITIMER_REAL, &off, nullptr);
        stopper.reset();
        EXPECT_GE(waited, milliseconds(3000));
        EXPECT_LE(waited, milliseconds(3000) + StopAndContinue::kLateness);
    }
    sigaction(SIGALRM, &old_action, nullptr);
}

TEST_F(Lumo, threads_have_mailboxes_of_their_own)
{
    // A mailbox number is known only to the thread that asks for its own, so the worker has to
    // hand it over before anything can be sent to it.
    std::promise<uint32_t> worker_id;
    std::thread thread([&] {
        worker_id.set_value(lumo_own_mailbox());
        void *msg = lumo_receive(kAll, 5000, LUMO_ANY_SENDER);
        if (msg == nullptr)
            return;
        // Sender and number are read while the buffer is still held; the answer to 7 is then 8,
        // sent back to whoever asked.
        uint32_t to = lumo_sender(&msg);
        uint32_t answer = msg_no(msg) + 1;
        lumo_free(&msg);
        send_new(answer, to);
    });
    uint32_t worker = worker_id.get_future().get();
    EXPECT_NE(worker, self());
    ASSERT_EQ(send_new(7, worker), 0);
    const uint32_t eight[] = {1, 8};
    void *reply = lumo_receive(eight, 5000, worker);
    // Joined before the assertion on the reply, because a failed ASSERT returns at once and
    // destroying a joinable std::thread terminates the process.
    thread.join();
    ASSERT_NE(reply, nullptr);
    EXPECT_EQ(lumo_sender(&reply), worker);
    lumo_free(&reply);
}

TEST_F(Lumo, malformed_frames_are_dropped_unread)
{
    const char *env = std::getenv("LUMO_RUNTIME_DIR");
    std::string path = std::string(env != nullptr && env[0] != '\0' ? env : "/run/lumo") +
                       "/mailbox/" + std::to_string(self());
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    // Strictly less, because the copy below also takes the terminating null byte.
    ASSERT_LT(path.size(), sizeof addr.sun_path);
    std::memcpy(addr.sun_path, path.c_str(), path.size() + 1);
    morvin::base::UniqueFd fd(socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0));
    ASSERT_TRUE(fd);
    // A datagram larger than the socket's send buffer is refused with EMSGSIZE, and one frame
    // below carries LUMO_MAX_SIZE + 4 bytes after its header.
    int sndbuf = 1 << 20;
    setsockopt(fd.get(), SOL_SOCKET, SO_SNDBUF, &sndbuf, sizeof sndbuf);
    // The size stated in the header and the real payload length are separate arguments, so a frame
    // can contradict itself. The sender is fixed at 77, and the number is written only where the
    // payload has room for it.
    auto frame = [](uint32_t magic, uint64_t size, size_t payload, uint32_t no) {
        std::vector<unsigned char> bytes(sizeof(lumo_frame_header) + payload, 0);
        lumo_frame_header header{magic, 77, size};
        std::memcpy(bytes.data(), &header, sizeof header);
        if (payload >= 4)
            std::memcpy(bytes.data() + sizeof header, &no, sizeof no);
        return bytes;
    };
    // In order: shorter than a header, no payload, too short for a message number, wrong magic,
    // stated size above the payload, stated size below it, and over the maximum. Only the last
    // frame is well formed, and it comes last so that a single receive has to get past all the
    // others.
    std::vector<std::vector<unsigned char>> frames = {
        {1, 2, 3},
        frame(LUMO_FRAME_MAGIC, 0, 0, 0),
        frame(LUMO_FRAME_MAGIC, 2, 2, 0),
        frame(LUMO_FRAME_MAGIC ^ 1, 4, 4, 0xBAD1),
        frame(LUMO_FRAME_MAGIC, 8, 4, 0xBAD2),
        frame(LUMO_FRAME_MAGIC, 4, 8, 0xBAD3),
        frame(LUMO_FRAME_MAGIC, LUMO_MAX_SIZE + 4, LUMO_MAX_SIZE + 4, 0xBAD4),
        frame(LUMO_FRAME_MAGIC, 4, 4, 0x600D),
    };
    for (const auto &bytes : frames) {
        ASSERT_EQ(sendto(fd.get(), bytes.data(), bytes.size(), 0,
                         reinterpret_cast<sockaddr *>(&addr), sizeof addr),
                  static_cast<ssize_t>(bytes.size()))
            << std::strerror(errno);
    }
    fd.reset();
    // Taken after the sends and before the receive, so the difference at the end counts the
    // receive's buffers alone: one for the good frame, none for the dropped ones.
    lumo_counts before{};
    __lumo_counts(&before, __FILE__, __LINE__);
    void *msg = lumo_receive(kAll, 0, LUMO_ANY_SENDER);
    ASSERT_NE(msg, nullptr);
    EXPECT_EQ(msg_no(msg), 0x600Du);
    EXPECT_EQ(lumo_size(&msg), 4u);
    EXPECT_EQ(lumo_sender(&msg), 77u);
    lumo_free(&msg);
    EXPECT_EQ(take(kAll), 0u) << "only the well-formed frame was a message";
    lumo_counts after{};
    __lumo_counts(&after, __FILE__, __LINE__);
    EXPECT_EQ(after.allocated - before.allocated, 1u);
}

TEST_F(Lumo, locate_finds_a_named_mailbox_until_its_process_dies)
{
    uint32_t own = self(); // the child must not take over this one
    // The child writes one byte once it has tried to take the name, so the parent does not look it
    // up too early.
    OwnedPipe ready;
    ASSERT_TRUE(ready.open());
    pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        ready.read_end.reset();
        char ok = lumo_name("victim") == 0 ? '1' : '0';
        if (write(ready.write_end.get(), &ok, 1) != 1)
            _exit(1);
        // Keeps the named mailbox alive until the parent kills the child. Leaving through _exit()
        // keeps the child from running on into the rest of the test program.
        pause();
        _exit(0);
    }
    // With the parent's copy of the write end closed, a child that dies without writing makes the
    // read return 0 instead of blocking for good.
    ready.write_end.reset();
    char ok = 0;
    ASSERT_EQ(read(ready.read_end.get(), &ok, 1), 1);
    ready.read_end.reset();
    EXPECT_EQ(ok, '1');
    uint32_t found = lumo_locate("victim");
    EXPECT_NE(found, LUMO_NO_MAILBOX);
    EXPECT_NE(found, own) << "a forked child gets a mailbox of its own";
    EXPECT_EQ(found, static_cast<uint32_t>(child));

    kill(child, SIGKILL);
    // A killed child keeps its process id as a zombie until it is waited for, so the lookup comes
    // only after this.
    waitpid(child, nullptr, 0);
    EXPECT_EQ(lumo_locate("victim"), LUMO_NO_MAILBOX) << "its entry is left, but it is dead";
    EXPECT_EQ(lumo_name("victim"), 0) << "a dead mailbox's name can be taken over";
    EXPECT_EQ(lumo_locate("victim"), own);
}

TEST_F(Lumo, a_live_mailboxs_name_is_refused_and_freed_when_its_thread_ends)
{
    std::promise<int32_t> named;
    std::promise<void> done;
    std::thread holder([&] {
        named.set_value(lumo_name("taken"));
        // The name lasts as long as the thread's mailbox, so the thread is held here until the
        // refusal has been checked.
        done.get_future().wait();
    });
    ASSERT_EQ(named.get_future().get(), 0);
    EXPECT_NE(lumo_locate("taken"), LUMO_NO_MAILBOX);
    // Cleared so that EADDRINUSE can only come from the call that follows.
    errno = 0;
    EXPECT_EQ(lumo_name("taken"), -1);
    EXPECT_EQ(errno, EADDRINUSE);
    done.set_value();
    holder.join();
    EXPECT_EQ(lumo_locate("taken"), LUMO_NO_MAILBOX);
    EXPECT_EQ(lumo_name("taken"), 0);
}

TEST_F(Lumo, names_must_be_plain_and_short)
{
    for (std::string bad : {std::string(), std::string("a/b"), std::string("."), std::string(".."),
                            std::string(LUMO_NAME_MAX + 1, 'n')}) {
        errno = 0;
        EXPECT_EQ(lumo_name(bad.c_str()), -1) << bad;
        EXPECT_EQ(errno, EINVAL) << bad;
        EXPECT_EQ(lumo_locate(bad.c_str()), LUMO_NO_MAILBOX) << bad;
    }
    // The longest name allowed, one character shorter than the last one refused above.
    EXPECT_EQ(lumo_name(std::string(LUMO_NAME_MAX, 'n').c_str()), 0);
    EXPECT_EQ(lumo_locate(nullptr), LUMO_NO_MAILBOX);
}

TEST_F(Lumo, a_message_that_cannot_be_delivered_is_released)
{
    void *msg = lumo_alloc(16, 1);
    errno = 0;
    EXPECT_EQ(lumo_send(&msg, 0x3FFFFFu, LUMO_OWN_MAILBOX), -1) << "no such mailbox";
    EXPECT_EQ(msg, nullptr);
    // The size limit is expected to show in the send, not in the allocation, and the refused
    // buffer is released just as an undeliverable one is.
    msg = lumo_alloc(LUMO_MAX_SIZE + 1, 2);
    EXPECT_EQ(lumo_send(&msg, self(), LUMO_OWN_MAILBOX), -1);
    EXPECT_EQ(errno, EMSGSIZE);
    EXPECT_EQ(msg, nullptr);
    EXPECT_EQ(take(kAll), 0u);
}

TEST_F(Lumo, a_buffer_holds_at_least_its_message_number)
{
    // A request for 0 bytes still yields 4, room for the number. As the buffer was never sent, it
    // has no sender.
    void *msg = lumo_alloc(0, 0xABCD);
    EXPECT_EQ(lumo_size(&msg), 4u);
    EXPECT_EQ(msg_no(msg), 0xABCDu);
    EXPECT_EQ(lumo_sender(&msg), LUMO_NO_MAILBOX);
    EXPECT_EQ(held(), held_before_ + 1);
    lumo_free(&msg);
    EXPECT_EQ(msg, nullptr);
    lumo_free(&msg); // releasing nothing is harmless
    EXPECT_EQ(held(), held_before_);
}

TEST_F(Lumo, a_full_size_message_arrives_whole)
{
    void *msg = lumo_alloc(LUMO_MAX_SIZE, 0x77);
    // Filling starts after the message number. The two bytes checked later are the first and last
    // of this fill, so a cut at the end would show.
    std::memset(static_cast<unsigned char *>(msg) + 4, 0x3C, LUMO_MAX_SIZE - 4);
    ASSERT_EQ(lumo_send(&msg, self(), LUMO_OWN_MAILBOX), 0);
    void *got = lumo_receive(kAll, 0, self());
    ASSERT_NE(got, nullptr);
    ASSERT_EQ(lumo_size(&got), LUMO_MAX_SIZE);
    auto *bytes = static_cast<unsigned char *>(got);
    EXPECT_EQ(bytes[4], 0x3C);
    EXPECT_EQ(bytes[LUMO_MAX_SIZE - 1], 0x3C);
    lumo_free(&got);
}

// ---------------------------------------------------------------------------
// The connection helper. The calling thread plays the server: its answers
// are queued in its own mailbox before pactum() sends its request there.

namespace {

// Indexed by the PACTUM_MSG_ constants; the tests use entry 0 as the request, 1 as the confirm and
// 2 as the reject.
const uint32_t kNumbers[PACTUM_MSG_COUNT] = {0x100, 0x101, 0x102, 0x103, 0x104, 0x105, 0x106};
const uint32_t kVersions[] = {2};

// Fields follow the word order of the message, so the tests can write an answer as a plain list. A
// fake sender goes in the sixth place.
struct Answer {
    uint32_t msg_no;
    uint32_t procedure_ref;
    uint32_t connection_ref;
    uint32_t value;   // server_connection_ref, or the reason
    uint32_t version; // confirms only
    uint32_t from = LUMO_OWN_MAILBOX;
};

// A confirm has one word more than a reject, the version, and the buffer is sized to match. The
// ASSERT leaves only this helper, so the calling test runs on after a failure.
void queue(const Answer &a)
{
    bool confirm = a.msg_no == kNumbers[PACTUM_MSG_CONNECT_CFM];
    void *msg =
        lumo_alloc(confirm ? sizeof(pactum_connect_cfm) : sizeof(pactum_connect_rej), a.msg_no);
    put(msg, 1, a.procedure_ref);
    put(msg, 2, a.connection_ref);
    put(msg, 3, a.value);
    if (confirm)
        put(msg, 4, a.version);
    ASSERT_EQ(lumo_send(&msg, lumo_own_mailbox(), a.from), 0);
}

// Offers one version under procedure reference 9 and connection reference 564. An answer must
// carry both numbers to count as the reply to this set-up.
int32_t set_up(uint32_t *server_ref, pactum_conn_data *data, uint32_t wait_ms = 100)
{
    return pactum(lumo_own_mailbox(), 9, 564, 1, kVersions, kNumbers, wait_ms, server_ref, data);
}

// Inherits the draining in TearDown(), which also removes the requests that pactum() leaves in the
// test's own mailbox.
class Pactum : public Lumo {};

} // namespace

TEST_F(Pactum, a_confirm_sets_up_the_connection)
{
    queue({kNumbers[1], 9, 564, 0xABC, 2});
    uint32_t server_ref = 0;
    pactum_conn_data data{};
    ASSERT_EQ(set_up(&server_ref, &data), 0);
    EXPECT_EQ(server_ref, 0xABCu);
    EXPECT_EQ(data.server_mbox, lumo_own_mailbox());
    EXPECT_EQ(data.procedure_ref, 9u);
    EXPECT_EQ(data.server_connection_ref, 0xABCu);
    EXPECT_EQ(data.version, 2u);

    // pactum() waits only for answers, so its own request is still queued here. Its 20 bytes are
    // five words: the number, 9, 564, a count of 1 and the version 2.
    const uint32_t request_filter[] = {1, kNumbers[0]};
    void *req = lumo_receive(request_filter, 0, LUMO_ANY_SENDER);
    ASSERT_NE(req, nullptr) << "the request went to the server";
    ASSERT_EQ(lumo_size(&req), 20u);
    EXPECT_EQ(get(req, 1), 9u);
    EXPECT_EQ(get(req, 2), 564u);
    EXPECT_EQ(get(req, 3), 1u);
    EXPECT_EQ(get(req, 4), 2u);
    lumo_free(&req);
}

TEST_F(Pactum, a_reject_returns_the_servers_reason_and_touches_no_out)
{
    uint32_t server_ref = 0x5555;
    queue({kNumbers[2], 9, 564, 0x42, 0});
    EXPECT_EQ(set_up(&server_ref, nullptr), 0x42);
    // A reason of 0 passed on unchanged would read as success, so it has to come back as
    // PACTUM_ERR_REJECTED.
    queue({kNumbers[2], 9, 564, 0, 0});
    EXPECT_EQ(set_up(&server_ref, nullptr), PACTUM_ERR_REJECTED) << "never 0 for a reject";
    EXPECT_EQ(server_ref, 0x5555u);
}

TEST_F(Pactum, answers_to_other_set_ups_are_passed_over)
{
    // The first answer differs in the procedure reference, the second in the connection reference.
    // Only the third matches both, hence 0x222 and neither 0x111 nor the reason 0x7.
    queue({kNumbers[1], 8, 564, 0x111, 2}); // an earlier set-up's
    queue({kNumbers[2], 9, 565, 0x7, 0});   // another client's
    queue({kNumbers[1], 9, 564, 0x222, 2});
    uint32_t server_ref = 0;
    EXPECT_EQ(set_up(&server_ref, nullptr), 0);
    EXPECT_EQ(server_ref, 0x222u);
}

TEST_F(Pactum, only_the_servers_mailbox_is_heard_and_the_wait_is_bounded)
{
    // Right in everything but its sender, so the set-up must run out its 50 ms and leave
    // server_ref at 0.
    queue({kNumbers[1], 9, 564, 0x111, 2, 0x31337});
    uint32_t server_ref = 0;
    EXPECT_EQ(set_up(&server_ref, nullptr, 50), PACTUM_ERR_NO_REPLY);
    EXPECT_EQ(server_ref, 0u);
}

TEST_F(Pactum, a_version_not_offered_fails)
{
    // Both references match, but version 3 is not in the offered list {2}.
    queue({kNumbers[1], 9, 564, 0x111, 3});
    uint32_t server_ref = 0;
    EXPECT_EQ(set_up(&server_ref, nullptr), PACTUM_ERR_VERSION);
}

TEST_F(Pactum, bad_arguments_and_missing_server)
{
    uint32_t ref = 0;
    uint32_t own = lumo_own_mailbox();
    EXPECT_EQ(pactum(own, 1, 2, 0, kVersions, kNumbers, 10, &ref, nullptr), PACTUM_ERR_ARGUMENT);
    // The count exceeds the one-element kVersions, so it has to be refused before the array is
    // read.
    EXPECT_EQ(pactum(own, 1, 2, PACTUM_MAX_VERSIONS + 1, kVersions, kNumbers, 10, &ref, nullptr),
              PACTUM_ERR_ARGUMENT);
    EXPECT_EQ(pactum(own, 1, 2, 1, nullptr, kNumbers, 10, &ref, nullptr), PACTUM_ERR_ARGUMENT);
    EXPECT_EQ(pactum(own, 1, 2, 1, kVersions, nullptr, 10, &ref, nullptr), PACTUM_ERR_ARGUMENT);
    // server_ref is required, while the connection data after it may be null, as other tests here
    // rely on.
    EXPECT_EQ(pactum(own, 1, 2, 1, kVersions, kNumbers, 10, nullptr, nullptr), PACTUM_ERR_ARGUMENT);
    // All arguments are valid, but nobody owns the mailbox, so the failure comes from sending and
    // not from the wait for a reply.
    EXPECT_EQ(pactum(0x3FFFFF, 1, 2, 1, kVersions, kNumbers, 10, &ref, nullptr), PACTUM_ERR_SEND);
}
