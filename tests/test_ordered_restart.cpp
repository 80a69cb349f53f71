// The ordered restart sequence, the typed request, the power cycle and the
// boot-mode query, watched where the library meets the board: the board
// services' stand-ins (support/board_calls.h) and the stand-in message
// service (lumo_standin.h), which plays the LMC server and the event server,
// record every call in one order, and a subscriber played by hand takes the
// notification through the real pipes and notes it in the same record.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <poll.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "board_calls.h"
#include "booti/event_server_messages.h"
#include "lmc_list_reply.h"
#include "lumo_standin.h"
#include "morvin.h"
#include "morvin_base/unique_fd.h"
#include "named_case.h"
#include "notification_protocol.h"
#include "scoped_env.h"
#include "trace_capture.h"

using Calls = std::vector<std::string>;
using lmc_test::Entry;
using morvin::base::UniqueFd;

namespace {

// note_exchange tells the two servers apart by comparing a message's destination with these
// mailbox ids, so the two values must differ.
constexpr uint32_t kLmcServer = 0x42;
constexpr uint32_t kEventServer = 0x43;

// What the LMC server does: whether a connection to it can be set up, the
// list it replies with when it is asked for one (none: it does not reply),
// and whether its mailbox can be found at all.
struct LmcServer {
    // serve() turns this into the result of the connection set-up: true gives 0, false gives 1. An
    // order that meets false leaves "lmc_setup" in the record and no "lmc_list".
    bool sets_up = true;
    // An empty list queues no reply, so a case whose order gets as far as asking for the list has
    // to fill it.
    std::vector<Entry> list{};
    // False makes the mailbox lookup answer kNoMailbox. The order then stops before the set-up, so
    // not even "lmc_setup" is recorded.
    bool found = true;
};

// A list of 16 slots of which only `slot` holds a valid LMC, with the pid
// text `pid`, asking for the boot-mode rule or not: an order that names or
// finds any other slot shows.
std::vector<Entry> only(uint32_t slot, const char *pid, bool asks_boot_mode = false)
{
    // The flag is inverted on its way into the entry: asking for the boot-mode rule is a second
    // field of 0, not asking is 1. at() throws for a slot above 15 instead of writing past the
    // list.
    std::vector<Entry> list(16, Entry{0, 1, ""});
    list.at(slot) = Entry{1, asks_boot_mode ? 0u : 1u, pid};
    return list;
}

// A slot that is not valid: whatever the order names is rejected.
std::vector<Entry> no_valid_slot()
{
    // Every slot carries the pid "0x1" and differs from an accepted one only in its first field,
    // so a rejection can only come from that field and not from a pid that is missing.
    return std::vector<Entry>(16, Entry{0, 1, "0x1"});
}

// Reads a text field that need not be terminated: the length stops at the first NUL, at the
// field's size or at the end of the message, whichever comes first. With 40 bytes, offset 32 and
// size 16, at most 8 characters are read. The offset must lie within the bytes, because the
// subtraction is unsigned and would wrap.
std::string field_text(const std::vector<unsigned char> &bytes, size_t offset, size_t size)
{
    auto *text = reinterpret_cast<const char *>(bytes.data() + offset);
    return std::string(text, strnlen(text, std::min(size, bytes.size() - offset)));
}

// The message service's calls in the terms of the exchanges: the LMC
// server's set-up and list request, and the event server's notice with its
// event name and text.
void note_exchange(const std::string &line, const lumo_standin::Sent *sent)
{
    // rfind with position 0 is a prefix test, so the arguments of the call do not matter here.
    // This branch comes first and needs no message; the others check `sent` for null before they
    // look at it.
    if (line.rfind("pactum(", 0) == 0) {
        board_calls::note("lmc_setup");
    } else if (sent != nullptr && sent->to == kLmcServer) {
        // Only a message whose first word is the list request is noted. Anything else sent to the
        // LMC server stays out of the record and cannot disturb the expected sequences.
        if (lumo_standin::word(sent->bytes, 0) == lmc_test::kListReq)
            board_calls::note("lmc_list");
    } else if (sent != nullptr && sent->to == kEventServer) {
        // The text has no size of its own here: the whole message's size is passed, and field_text
        // cuts it to what follows the offset.
        board_calls::note("notice(" + field_text(sent->bytes, EVENT_NAME_OFFSET, EVENT_NAME_SIZE) +
                          ", " + field_text(sent->bytes, EVENT_TEXT_OFFSET, sent->bytes.size()) +
                          ")");
    }
}

// A subscriber played by hand: its own pipe in the notification directory,
// held open for reading, and a thread that takes one record, notes it in
// the board's record ("notified(cause, text)") and acknowledges, unless
// told not to. A subscriber that no broadcast reached is released when it
// goes.
class PipeSubscriber {
  public:
    // When the constructor returns, the pipe is open for reading, so an order given right
    // afterwards finds a reader. Results of the set-up calls are not checked one by one; a failure
    // shows in ready().
    explicit PipeSubscriber(bool acknowledges = true) : acknowledges_(acknowledges)
    {
        // mkdir makes one level at a time, so the parent comes first. Directories and a pipe that
        // exist already are simply used again, which lets a test replace its subscriber.
        mkdir(morvin::kRestartDirectory, morvin::kDirectoryMode);
        mkdir(morvin::kNotificationDirectory, morvin::kDirectoryMode);
        mkfifo(path_.c_str(), morvin::kPipeMode);
        // Without O_NONBLOCK, opening a FIFO for reading would block until some writer opened it,
        // and the constructor would never get to start the thread.
        read_end_.reset(open(path_.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC));
        // The thread starts last because take_record uses the read end at once.
        thread_ = std::thread([this] { take_record(); });
    }
    ~PipeSubscriber()
    {
        // A writer that comes and goes ends the wait of a subscriber that
        // never got its record.
        UniqueFd wake(open(path_.c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC));
        // Closing the only write end wakes the poll in take_record with a hang-up. The read then
        // gives 0 bytes, which is not a whole record, so the thread returns without noting
        // anything. If the thread has finished already, this changes nothing.
        wake.reset();
        // The join has to come before the members go: the thread still uses read_end_, and
        // destroying a joinable std::thread ends the program.
        thread_.join();
    }
    PipeSubscriber(const PipeSubscriber &) = delete;
    PipeSubscriber &operator=(const PipeSubscriber &) = delete;

    bool ready() const { return static_cast<bool>(read_end_); }

  private:
    // Takes one record and no more, so a test that makes two broadcasts reach subscribers would
    // need a second subscriber. The poll does the waiting, because a read on the non-blocking
    // descriptor would return at once.
    void take_record()
    {
        pollfd readable{read_end_.get(), POLLIN, 0};
        morvin::reboot_notify_record record{};
        // The limit of 30 seconds keeps a failing test from hanging and is well above the 5
        // seconds that the broadcast waits. On a timeout, a hang-up or a short record the thread
        // just ends, and the missing "notified" line makes the comparison fail.
        if (poll(&readable, 1, 30000) != 1 ||
            read(read_end_.get(), &record, sizeof record) != static_cast<ssize_t>(sizeof record))
            return;
        // The note is made before the acknowledgement is written. The order goes on to the board
        // restart once it has the acknowledgement, so the other way round "notified" could land
        // after "kelbo_restart_board". strnlen is needed because the text may fill its array
        // without a terminator.
        board_calls::note("notified(" + std::to_string(record.cause) + ", " +
                          std::string(record.text, strnlen(record.text, sizeof record.text)) + ")");
        if (!acknowledges_)
            return;
        // The broadcast holds the read end from before the first record.
        UniqueFd ack(open(morvin::kAcknowledgementPipe, O_WRONLY | O_NONBLOCK | O_CLOEXEC));
        // The acknowledgement carries the id of the thread that received the record, so gettid()
        // has to be called here, on the subscriber's own thread.
        const morvin::reboot_notify_ack tid = gettid();
        if (!ack || write(ack.get(), &tid, sizeof tid) != static_cast<ssize_t>(sizeof tid))
            board_calls::note("acknowledgement failed");
    }

    const bool acknowledges_;
    // The name is fixed, so only one subscriber can be in use at a time. Tests that want another
    // kind replace the fixture's with emplace().
    const std::string path_ = std::string(morvin::kNotificationDirectory) + "/subscriber.fifo";
    UniqueFd read_end_;
    std::thread thread_;
};

// The same note opens every ordered restart, with or without a test, so announced() puts it first
// whatever the type.
const std::string kNote = "tovik_log(TAV, Radio Initiates Ordered Cold Restart)";
const std::string kBootMode = "kelbo_set_boot_mode(1)";
// What an order leaves when it reaches the LMC server and asks for the list. Orders that fail at
// the set-up show only the first of the two.
const Calls kLmcList = {"lmc_setup", "lmc_list"};

std::string record(const std::string &reason, const std::string &type_name,
                   const std::string &extra = "ex")
{
    return "vask_write(" + reason + ", prog, 0, " + type_name + ", 0, <null>, " + extra + ")";
}

// The separator is there even when `extra` is empty, giving "Ordered restart; " with a trailing
// blank.
std::string notice(const std::string &reason, const std::string &extra = "ex")
{
    return "notice(XLL_Restart, " + reason + "; " + extra + ")";
}

// Carries the same text as the notice to the event server; the leading 0 is the cause field of the
// record.
std::string notified(const std::string &reason, const std::string &extra = "ex")
{
    return "notified(0, " + reason + "; " + extra + ")";
}

// The slot is signed, since a negative one reaches the board as it was given: restart(-1, 256) is
// "kelbo_restart_board(-1, 256)".
std::string restart(int slot, unsigned type)
{
    return "kelbo_restart_board(" + std::to_string(slot) + ", " + std::to_string(type) + ")";
}

// The calls of an ordered restart once its slot is known.
Calls announced(const std::string &reason, const std::string &type_name, bool boot_mode, int slot,
                unsigned type)
{
    // The tests compare whole lists, so a call that is missing, added or out of place fails. The
    // record is written before the boot mode is set, the event server hears before the
    // subscribers, and the board restart comes last because nothing can follow it on a real board.
    Calls calls{kNote, record(reason, type_name)};
    if (boot_mode)
        calls.push_back(kBootMode);
    calls.push_back(notice(reason));
    calls.push_back(notified(reason));
    calls.push_back(restart(slot, type));
    return calls;
}

Calls concat(Calls a, const Calls &b)
{
    // `a` is a copy, so shared constants such as kLmcList can be passed without being changed.
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

// Every test starts from an empty /run/restart of its sandbox, with a
// subscriber that acknowledges, and the message service's two servers.
class Ordered : public testing::Test {
  protected:
    // The records of the board and of the message service are shared by the whole program, so both
    // are cleared before anything is set up. The default server accepts a connection but has no
    // list; a test calls serve() again for more. The subscriber is in place before the body gives
    // its first order.
    void SetUp() override
    {
        board_calls::reset();
        lumo_standin::reset();
        lumo_standin::set_observer(note_exchange);
        lumo_standin::set_mailbox(EVENT_SERVER_NAME, kEventServer);
        serve(LmcServer{});
        subscriber_.emplace();
        ASSERT_TRUE(subscriber_->ready());
    }
    void TearDown() override
    {
        // The subscriber goes before the directory does. Its destructor opens the pipe by path to
        // wake its thread; with the path gone, the join would last until the poll's 30 seconds ran
        // out.
        subscriber_.reset();
        std::error_code ignored;
        // The overload with an error code does not throw, so the checks below run even if
        // something could not be removed.
        std::filesystem::remove_all(morvin::kRestartDirectory, ignored);
        EXPECT_EQ(lumo_standin::outstanding(), 0) << "every buffer goes back to the service";
        EXPECT_EQ(lumo_standin::misuse(), Calls{});
    }

    // A later call replaces the mailbox and the set-up result, and queues one reply if there is a
    // list. A test with several orders that ask for the list needs a call for each.
    static void serve(const LmcServer &server)
    {
        lumo_standin::set_mailbox("lmc_server",
                                  server.found ? kLmcServer : lumo_standin::kNoMailbox);
        lumo_standin::set_pactum(server.sets_up ? 0 : 1, 0x5E5E0007);
        if (!server.list.empty())
            lumo_standin::queue_reply(lmc_test::ListReply{server.list}.reply());
    }

    // Optional, so that TearDown can end it before the directory is removed and a test can put
    // another in its place.
    std::optional<PipeSubscriber> subscriber_;
    // The boot-mode rule applies when SYS_MODE is unset. Clearing it keeps the expected calls
    // independent of the environment the tests are started from.
    ScopedEnv mode_{"SYS_MODE", std::nullopt};
    // Unset, so that a null pid finds nothing to fall back on unless a test sets the variable
    // itself.
    ScopedEnv lf_pid_{"SYS_LF_PID", std::nullopt};
};

struct PathCase : NamedCase {
    LmcServer lmc;
    // A closure, so the order is given in the test body, after serve() has prepared the servers,
    // and not while the table is being built.
    std::function<int32_t()> order;
    int32_t result;
    Calls calls;
};

class OrderedPaths : public Ordered, public testing::WithParamInterface<PathCase> {};

TEST_P(OrderedPaths, calls_in_order_with_the_slot_of_the_path)
{
    // Replaces the default server of SetUp with the one of the case before the order is given.
    serve(GetParam().lmc);
    EXPECT_EQ(GetParam().order(), GetParam().result);
    EXPECT_EQ(board_calls::calls(), GetParam().calls);
}

const char *R = "Ordered restart";
// Only the set-up fails; the mailbox is still found. That is why these cases expect "lmc_setup",
// while the case of a mailbox that is not found expects no call at all.
const LmcServer kUnreachable{false};

// A pid that cannot be resolved still restarts, with slot 15. A named slot needs the server:
// unreachable gives -1, rejected gives -2, and the board is left alone. A negative slot skips the
// server. With SYS_MODE unset the boot mode is set for slot 15, for a negative slot and for an
// entry that asks for it. The type is 256 for a plain restart, 512 with test and 1024 for an
// installation test. For reboot_with_pid2, requests 0, 1, 2 and 4 are taken; 3, 5 and the largest
// value give -3 without any call.
INSTANTIATE_TEST_SUITE_P(
    Slots, OrderedPaths,
    testing::Values(
        PathCase{"pid_matched",
                 {true, only(3, "0x1")},
                 [] { return reboot_with_pid("prog", "ex", "0x1"); },
                 0,
                 concat(kLmcList, announced(R, "Cold", false, 3, 256))},
        PathCase{"pid_matched_asking_for_boot_mode",
                 {true, only(3, "0x1", true)},
                 [] { return reboot_with_pid("prog", "ex", "0x1"); },
                 0,
                 concat(kLmcList, announced(R, "Cold", true, 3, 256))},
        PathCase{"pid_not_matched",
                 {true, only(3, "0x1")},
                 [] { return reboot_with_pid("prog", "ex", "0x9"); },
                 0,
                 concat(kLmcList, announced(R, "Cold", true, 15, 256))},
        PathCase{"pid_server_unreachable", kUnreachable,
                 [] { return reboot_with_pid("prog", "ex", "0x1"); }, 0,
                 concat({"lmc_setup"}, announced(R, "Cold", true, 15, 256))},
        PathCase{"pid_null_without_lf_pid",
                 {},
                 [] { return reboot_with_pid("prog", "ex", nullptr); },
                 0,
                 concat({"lmc_setup"}, announced(R, "Cold", true, 15, 256))},
        PathCase{"slot_negative_skips_server", kUnreachable,
                 [] { return reboot_with_slot("prog", "ex", -1); }, 0,
                 announced(R, "Cold", true, -1, 256)},
        PathCase{"slot_accepted",
                 {true, only(3, "0x1")},
                 [] { return reboot_with_slot("prog", "ex", 3); },
                 0,
                 concat(kLmcList, announced(R, "Cold", false, 3, 256))},
        PathCase{"slot_accepted_boot_flag_zero",
                 {true, only(3, "0x1", true)},
                 [] { return reboot_with_slot("prog", "ex", 3); },
                 0,
                 concat(kLmcList, announced(R, "Cold", true, 3, 256))},
        PathCase{"slot_15_accepted",
                 {true, only(15, "0x1")},
                 [] { return reboot_with_slot("prog", "ex", 15); },
                 0,
                 concat(kLmcList, announced(R, "Cold", true, 15, 256))},
        PathCase{"slot_server_unreachable",
                 kUnreachable,
                 [] { return reboot_with_slot("prog", "ex", 3); },
                 -1,
                 {"lmc_setup"}},
        PathCase{"slot_server_not_found",
                 {true, {}, false},
                 [] { return reboot_with_slot("prog", "ex", 3); },
                 -1,
                 {}},
        PathCase{"slot_rejected",
                 {true, no_valid_slot()},
                 [] { return reboot_with_slot("prog", "ex", 3); },
                 -2,
                 kLmcList},
        PathCase{"test_slot_with_test",
                 {true, only(3, "0x1")},
                 [] { return reboot_test_with_slot("prog", "ex", 0, 3); },
                 0,
                 concat(kLmcList, announced(R, "Coldwtest", false, 3, 512))},
        PathCase{"test_slot_installation",
                 {true, only(3, "0x1")},
                 [] { return reboot_test_with_slot("prog", "ex", 1, 3); },
                 0,
                 concat(kLmcList, announced("Ordered installation test", "Cold", false, 3, 1024))},
        PathCase{"test_slot_rejected",
                 {true, no_valid_slot()},
                 [] { return reboot_test_with_slot("prog", "ex", 1, 3); },
                 -2,
                 kLmcList},
        PathCase{"test_pid_with_test",
                 {true, only(4, "0x1")},
                 [] { return reboot_test_with_pid("prog", "ex", 0, "0x1"); },
                 0,
                 concat(kLmcList, announced(R, "Coldwtest", false, 4, 512))},
        PathCase{"test_pid_installation",
                 {true, only(4, "0x1")},
                 [] { return reboot_test_with_pid("prog", "ex", 7, "0x1"); },
                 0,
                 concat(kLmcList, announced("Ordered installation test", "Cold", false, 4, 1024))},
        PathCase{"pid2_ordered_reason_12",
                 {true, only(2, "0x1")},
                 [] { return reboot_with_pid2("prog", 12, 0, "ex", "0x1"); },
                 0,
                 concat(kLmcList, announced("Ordered restart - 12", "Cold", false, 2, 256))},
        PathCase{"pid2_with_test",
                 {true, only(2, "0x1")},
                 [] { return reboot_with_pid2("prog", 12, 2, "ex", "0x1"); },
                 0,
                 concat(kLmcList, announced(R, "Coldwtest", false, 2, 512))},
        PathCase{"pid2_installation_test",
                 {true, only(2, "0x1")},
                 [] { return reboot_with_pid2("prog", 12, 4, "ex", "0x1"); },
                 0,
                 concat(kLmcList, announced("Ordered installation test", "Cold", false, 2, 1024))},
        PathCase{"pid2_request_3",
                 {},
                 [] { return reboot_with_pid2("prog", 1, 3, "ex", "0x1"); },
                 -3,
                 {}},
        PathCase{"pid2_request_5",
                 {},
                 [] { return reboot_with_pid2("prog", 1, 5, "ex", "0x1"); },
                 -3,
                 {}},
        PathCase{"pid2_request_max",
                 {},
                 [] { return reboot_with_pid2("prog", 1, 0xffffffffu, "ex", "0x1"); },
                 -3,
                 {}},
        PathCase{"pid2_power_cycle",
                 {},
                 [] { return reboot_with_pid2("prog", 1, 1, "ex", "0x1"); },
                 0,
                 {"kelbo_powercycle_supported()", "notice(XLL_Restart, )",
                  "notice(XLL_PowerCycle, )", "kelbo_power_cycle(0)"}}),
    testing::PrintToStringParamName());

TEST_F(Ordered, empty_pid_looks_up_lf_pid)
{
    // Lies over the fixture's unset variable until the test ends. The list holds this pid in slot
    // 5 only, so a restart of slot 5 proves that the lookup used the variable and not the empty
    // text.
    ScopedEnv lf("SYS_LF_PID", "0x42");
    serve({true, only(5, "0x42")});
    EXPECT_EQ(reboot_with_pid("prog", "ex", ""), 0);
    EXPECT_EQ(board_calls::calls(), concat(kLmcList, announced(R, "Cold", false, 5, 256)));
}

TEST_F(Ordered, boot_mode_rule_reads_sys_mode)
{
    // The same order with SYS_MODE unset does set the boot mode (slot_negative_skips_server), so
    // the value is the only difference between the two.
    ScopedEnv mode("SYS_MODE", "NORMAL");
    reboot_with_slot("prog", "ex", -1);
    EXPECT_EQ(board_calls::calls(), announced(R, "Cold", false, -1, 256));
}

// The two orders to the unreachable server trace the same error although they end differently: the
// one by slot gives up, the one by pid restarts slot 15. Only that one broadcasts, so the single
// record the subscriber takes is enough.
TEST_F(Ordered, failures_are_traced)
{
    TraceCapture trace;
    serve(kUnreachable);
    reboot_with_slot("prog", "ex", 3);
    reboot_with_pid("prog", "ex", "0x1");
    serve({true, no_valid_slot()});
    reboot_with_slot("prog", "ex", 3);
    Calls own;
    // The broadcast to the subscribers traces events of its own, so only those that come from
    // reboot.cpp are compared.
    for (const TraceEvent &event : trace.events()) {
        if (event.file == "reboot.cpp")
            own.push_back(event.str());
    }
    EXPECT_EQ(own, (Calls{"ERROR: Cannot locate or connect with lmc server",
                          "ERROR: Cannot locate or connect with lmc server",
                          "ERROR: LMC 3 is not valid"}));
}

TEST_F(Ordered, notice_text_is_cut_at_203_characters_while_record_keeps_extra)
{
    std::string extra(300, 'x');
    reboot_with_slot("prog", extra.c_str(), -1);
    // "Ordered restart" has 15 characters and "; " has 2, so 203 - 17 = 186 of the 300 x's are
    // left in the notice.
    std::string cut = std::string(R) + "; " + extra.substr(0, 203 - 17);
    ASSERT_EQ(cut.size(), 203u);
    Calls calls = board_calls::calls();
    // The six calls are the note, the record, the boot mode, the notice, the notification and the
    // restart; the indexes 1, 3 and 4 below depend on that.
    ASSERT_EQ(calls.size(), 6u);
    EXPECT_EQ(calls.at(1), record(R, "Cold", extra));
    EXPECT_EQ(calls.at(3), "notice(XLL_Restart, " + cut + ")");
    EXPECT_EQ(calls.at(4), "notified(0, " + cut + ")");
}

// The null pointer goes into the record as it is, while the notice treats it as empty text and
// keeps the separator.
TEST_F(Ordered, null_extra_gives_an_empty_second_half_of_the_notice)
{
    reboot_with_slot("prog", nullptr, -1);
    Calls calls = board_calls::calls();
    ASSERT_EQ(calls.size(), 6u);
    EXPECT_EQ(calls.at(1), "vask_write(Ordered restart, prog, 0, Cold, 0, <null>, <null>)");
    EXPECT_EQ(calls.at(3), "notice(XLL_Restart, Ordered restart; )");
    EXPECT_EQ(calls.at(4), "notified(0, Ordered restart; )");
}

// The one wait of the sequence that the pipes alone cannot show until it
// has run out.
TEST_F(Ordered, subscribers_are_given_5_seconds_to_acknowledge)
{
    // emplace() first destroys the acknowledging subscriber, which ends its thread, and then opens
    // the same pipe for one that stays silent.
    subscriber_.emplace(false);
    TraceCapture trace;
    reboot_with_slot("prog", "ex", -1);
    // The silent subscriber still notes its record, and the restart follows although no
    // acknowledgement came: the wait delays the order but does not stop it.
    EXPECT_EQ(board_calls::calls(), announced(R, "Cold", true, -1, 256));
    Calls lines = trace.lines();
    EXPECT_NE(std::find(lines.begin(), lines.end(),
                        "INFO: Timeout (5) while waiting for threads to ack restart\n"),
              lines.end());
}

TEST_F(Ordered, board_restart_failure_is_not_reported)
{
    // An ordered restart gives 0 even so. The immediate and crash restarts differ: they hand the
    // board's result to the caller.
    board_calls::results().restart_board = -9;
    EXPECT_EQ(reboot_with_slot("prog", "ex", -1), 0);
}

struct CurrentSlotCase : NamedCase {
    // No value means that the variable is unset, which is not the same as an empty one.
    std::optional<std::string> value;
    std::optional<int32_t> slot; // what the value gives; none: no order
};

class CurrentSlot : public Ordered, public testing::WithParamInterface<CurrentSlotCase> {};

TEST_P(CurrentSlot, converts_sys_cur_slot_as_base_10)
{
    ScopedEnv cur("SYS_CUR_SLOT", GetParam().value);
    const std::optional<int32_t> slot = GetParam().slot;
    // A negative slot never asks the server, so a reply queued for it would be left over.
    if (slot && *slot >= 0)
        serve({true, only(static_cast<uint32_t>(*slot), "0x1")});
    TraceCapture trace;
    if (!slot) {
        // Without the variable there is no slot to restart, so the order is refused before it
        // touches the board or a server.
        EXPECT_EQ(reboot_with_current_slot("prog", "ex"), -3);
        EXPECT_EQ(board_calls::calls(), Calls{});
        EXPECT_EQ(trace.lines(), (Calls{"ERROR: SYS_CUR_SLOT is not set; no restart ordered"}));
    } else if (*slot < 0) {
        EXPECT_EQ(reboot_with_current_slot("prog", "ex"), 0);
        // The negative value goes to the board unchanged: "-2" ends in kelbo_restart_board(-2,
        // 256).
        EXPECT_EQ(board_calls::calls(), announced(R, "Cold", true, *slot, 256));
    } else {
        EXPECT_EQ(reboot_with_current_slot("prog", "ex"), 0);
        EXPECT_EQ(board_calls::calls(), concat(kLmcList, announced(R, "Cold", false, *slot, 256)));
    }
}

// The conversion skips leading blanks, takes a sign and stops at the first character that is not a
// digit, so "7abc" is 7 and "  +12" is 12. Text without digits is not an error: "abc" gives 0 and
// restarts slot 0.
INSTANTIATE_TEST_SUITE_P(Values, CurrentSlot,
                         testing::Values(CurrentSlotCase{"seven", "7", 7},
                                         CurrentSlotCase{"seven_then_letters", "7abc", 7},
                                         CurrentSlotCase{"letters", "abc", 0},
                                         CurrentSlotCase{"blank_and_sign", "  +12", 12},
                                         CurrentSlotCase{"negative", "-2", -2},
                                         CurrentSlotCase{"unset", std::nullopt, std::nullopt}),
                         testing::PrintToStringParamName());

TEST_F(Ordered, power_cycle_tells_event_server_twice_then_power_cycles_with_kind)
{
    // The kind reaches the board unchanged and both notices have an empty text. A power cycle
    // writes no restart record and tells no subscriber, so TearDown has to wake the one that is
    // waiting.
    EXPECT_EQ(reboot_power_cycle(6), 0);
    EXPECT_EQ(board_calls::calls(), (Calls{"kelbo_powercycle_supported()", "notice(XLL_Restart, )",
                                           "notice(XLL_PowerCycle, )", "kelbo_power_cycle(6)"}));
}

TEST_F(Ordered, power_cycle_failure_after_both_notices_gives_minus_one)
{
    // The board's own value is not passed on: 3 becomes -1. The four calls are the query, the two
    // notices and the power cycle itself.
    board_calls::results().power_cycle = 3;
    EXPECT_EQ(reboot_power_cycle(0), -1);
    EXPECT_EQ(board_calls::calls().size(), 4u);
}

TEST_F(Ordered, power_cycle_on_unsupported_board_sends_nothing)
{
    // Any call after the query would tell the event server of a power cycle that cannot happen.
    // The query export hands the 5 through, while the order turns it into -1.
    board_calls::results().powercycle_supported = 5;
    EXPECT_EQ(reboot_power_cycle(0), -1);
    EXPECT_EQ(board_calls::calls(), (Calls{"kelbo_powercycle_supported()"}));
    EXPECT_EQ(reboot_power_cycle_supported(), 5);
}

struct ModeCase : NamedCase {
    std::optional<std::string> reset_cause;
    std::optional<std::string> restart_cause;
    std::optional<std::string> mode;
    int32_t answer;
};

class CurrentMode : public testing::TestWithParam<ModeCase> {};

// The answer comes from these three variables alone, so all of them are set or cleared for each
// case.
TEST_P(CurrentMode, answers_from_the_environment)
{
    ScopedEnv reset("SYS_RESET_CAUSE", GetParam().reset_cause);
    ScopedEnv restart_cause("SYS_RESTART_CAUSE", GetParam().restart_cause);
    ScopedEnv mode("SYS_MODE", GetParam().mode);
    EXPECT_EQ(reboot_get_current_mode(), GetParam().answer);
}

// The restart cause counts only when the reset cause is exactly "SYSTEM": ORDERED_WITH_TEST gives
// 3 and ORDERED_INSTALLATION_TEST gives 2. Otherwise SYS_MODE decides: unset or exactly "AUBOOT"
// gives 0, and anything else, the empty text included, gives 1. In lower_case_system the cause is
// therefore passed over and the mode gives 0.
INSTANTIATE_TEST_SUITE_P(
    Environment, CurrentMode,
    testing::Values(
        ModeCase{"with_test", "SYSTEM", "ORDERED_WITH_TEST", "OTHER", 3},
        ModeCase{"installation_test", "SYSTEM", "ORDERED_INSTALLATION_TEST", std::nullopt, 2},
        ModeCase{"other_reset_cause_uses_mode", "POWER", "ORDERED_WITH_TEST", "AUBOOT", 0},
        ModeCase{"other_reset_cause_other_mode", "POWER", "ORDERED_WITH_TEST", "X", 1},
        ModeCase{"system_other_restart_cause", "SYSTEM", "ORDERED", std::nullopt, 0},
        ModeCase{"system_restart_cause_unset", "SYSTEM", std::nullopt, "X", 1},
        ModeCase{"all_unset", std::nullopt, std::nullopt, std::nullopt, 0},
        ModeCase{"lower_case_auboot", std::nullopt, std::nullopt, "auboot", 1},
        ModeCase{"lower_case_system", "system", "ORDERED_WITH_TEST", "AUBOOT", 0},
        ModeCase{"empty_mode", std::nullopt, std::nullopt, "", 1}),
    testing::PrintToStringParamName());

} // namespace
