// The LMC server client against a stand-in message service: the exact
// messages and calls, the procedure_ref sequence, the checks of a reply in
// their order, the flag rules, the traces and the release of every reply.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <optional>
#include <string>
#include <vector>

#include "lmc_list_reply.h"
#include "lumo_standin.h"
#include "morvin.h"
#include "named_case.h"
#include "trace_capture.h"

using Bytes = std::vector<unsigned char>;
using Lines = std::vector<std::string>;
using lmc_test::Entry;
using lmc_test::kListReply;
using lmc_test::kListReq;
using lmc_test::ListReply;
using lumo_standin::put_word;
using lumo_standin::word;

namespace {

constexpr uint32_t kServer = 0x42;
// This is the server's own connection_ref, returned by pactum. It goes into the requests, while
// replies are checked against the client's 0x234, so mixing up the two shows at once.
constexpr uint32_t kServerRef = 0x5E5E0007;

// One query makes these calls when its first receive settles it. The release is left out because
// it happens only when a reply came, so a test that queues one appends it.
const Lines kQueryCalls = {
    "__lumo_alloc(16, 0x0100e008, \"\", 0)",
    "__lumo_send(&msg, 0x00000042, 0xfff00000, \"\", 0)",
    "__lumo_receive({1, 0x0100e009}, 5000, 0x00000042, \"\", 0)",
};

// Gives each test a client that is already connected, with the set-up's own calls wiped from the
// record. Indices such as sent().at(0) therefore count from the start of the test body.
class LmcClient : public testing::Test {
  protected:
    // The library's procedure_ref counter lives as long as the process and is not reset between
    // tests, so the value the set-up used is read back from the recorded pactum call. Tests state
    // their expectations relative to it. The ASSERTs stop a test whose set-up failed before its
    // body runs.
    void SetUp() override
    {
        lumo_standin::reset();
        lumo_standin::set_mailbox("lmc_server", kServer);
        lumo_standin::set_pactum(0, kServerRef);
        ASSERT_EQ(reboot_lmc_server_init(), 0);
        ASSERT_EQ(lumo_standin::pactum_calls().size(), 1u);
        setup_ref_ = lumo_standin::pactum_calls()[0].procedure_ref;
        // This has to come after setup_ref_ is read, since it also drops the recorded pactum
        // calls.
        lumo_standin::clear_calls();
    }
    // Runs after every test, so a reply that the client forgets to release fails the test even
    // when its body looks only at results.
    void TearDown() override
    {
        EXPECT_EQ(lumo_standin::outstanding(), 0) << "every buffer goes back to the service";
        EXPECT_EQ(lumo_standin::misuse(), Lines{});
    }

    // The procedure_ref of the n-th request sent since the set-up.
    uint32_t sent_ref(size_t n) const { return word(lumo_standin::sent().at(n).bytes, 4); }

    // The procedure_ref used by the set-up. The next request or set-up of the test carries this
    // value plus 1, as long as nothing else has consumed one.
    uint32_t setup_ref_ = 0;
};

} // namespace

// The counter starts at zero when the library is loaded, so only a fresh
// process shows its first values: the check runs in one of its own.
TEST(LmcSequence, first_setup_uses_1_and_its_query_2)
{
    // The threadsafe style starts the test program anew for the child instead of only forking it.
    // A forked child would inherit a counter already advanced by earlier tests.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    // A lambda, because EXPECT_EXIT counts a return out of its statement as a failure. Here each
    // early return just names the step that went wrong.
    auto first_exchange = [] {
        lumo_standin::set_mailbox("lmc_server", kServer);
        lumo_standin::set_pactum(0, kServerRef);
        if (reboot_lmc_server_init() != 0 || lumo_standin::pactum_calls().size() != 1)
            return "set-up failed";
        if (lumo_standin::pactum_calls()[0].procedure_ref != 1)
            return "the first set-up did not use 1";
        // The reply carries procedure_ref 2 explicitly: the set-up took 1, so the query is
        // accepted only if it used the very next value.
        ListReply list{{{1, 1, "a"}}, 2};
        lumo_standin::queue_reply(list.reply());
        char flag = 0;
        if (reboot_lmc_server_check_lmc(0, &flag) != 0)
            return "a reply carrying 2 was not accepted";
        if (word(lumo_standin::sent().at(0).bytes, 4) != 2)
            return "the first query did not send 2";
        if (lumo_standin::outstanding() != 0)
            return "a buffer was not given back";
        return "";
    };
    // The child writes its failure text to stderr, which must match "^$". A failed step thus
    // breaks both the exit code and the pattern, and its text appears in the test's message.
    EXPECT_EXIT(
        {
            const char *failure = first_exchange();
            std::fputs(failure, stderr);
            std::_Exit(failure[0] == '\0' ? 0 : 1);
        },
        testing::ExitedWithCode(0), "^$");
}

// Repeats the set-up with a mailbox and a server connection_ref that differ from those of SetUp. A
// client that held on to the first values would be caught by the query at the end.
TEST_F(LmcClient, setup_hands_pactum_the_servers_mailbox_and_the_fixed_terms)
{
    lumo_standin::set_mailbox("lmc_server", 0x77);
    lumo_standin::set_pactum(0, 0x1234);
    TraceCapture trace;
    ASSERT_EQ(reboot_lmc_server_init(), 0);
    // The locate must come first because its result is the mailbox that pactum is given. The
    // second argument is printed in decimal and is one above the ref used in SetUp.
    EXPECT_EQ(lumo_standin::calls(), (Lines{"__lumo_locate(\"lmc_server\", \"\", 0)",
                                            "pactum(0x00000077, " + std::to_string(setup_ref_ + 1) +
                                                ", 0x00000234, ...)"}));
    lumo_standin::PactumCall call = lumo_standin::pactum_calls().at(0);
    EXPECT_EQ(call.version_count, 1u);
    EXPECT_EQ(call.versions, std::vector<uint32_t>{2});
    EXPECT_EQ(call.msg_numbers,
              (std::vector<uint32_t>{0x0100E001, 0x0100E002, 0x0100E003, 0x0100E004, 0x0100E005,
                                     0x0100E006, 0x0100E007}));
    EXPECT_EQ(call.wait_ms, 0u);
    EXPECT_TRUE(call.outs_given);
    // A successful set-up writes no trace.
    EXPECT_EQ(trace.lines(), Lines{});

    // The new mailbox and the server's connection_ref serve the next query.
    lumo_standin::clear_calls();
    // The query needs an answer to finish, but its result is of no interest here; only the request
    // it sent is examined.
    lumo_standin::queue_reply(ListReply{{{1, 1, "a"}}}.reply());
    char flag = 0;
    reboot_lmc_server_check_lmc(0, &flag);
    ASSERT_EQ(lumo_standin::sent().size(), 1u);
    EXPECT_EQ(lumo_standin::sent()[0].to, 0x77u);
    EXPECT_EQ(word(lumo_standin::sent()[0].bytes, 8), 0x1234u);
}

// Runs the slot check first and the pid lookup second, to show that both send the same request and
// differ only in what they make of the list.
TEST_F(LmcClient, query_sends_the_16_byte_request_and_waits_5_s_for_the_servers_reply)
{
    for (int query = 0; query < 2; ++query) {
        // Clears the record for each round so that sent()[0] is this round's request. The
        // library's counter is not affected and keeps rising.
        lumo_standin::clear_calls();
        lumo_standin::queue_reply(ListReply{{{1, 1, "a"}}}.reply());
        char flag = 0;
        if (query == 0)
            reboot_lmc_server_check_lmc(0, &flag);
        else
            reboot_lmc_server_get_lmc_from_pid("a", &flag);
        Lines expected = kQueryCalls;
        expected.push_back("__lumo_free(&msg, \"\", 0)");
        EXPECT_EQ(lumo_standin::calls(), expected) << "query " << query;
        ASSERT_EQ(lumo_standin::sent().size(), 1u);
        lumo_standin::Sent req = lumo_standin::sent()[0];
        EXPECT_EQ(req.from, 0xFFF00000u);
        // The layout is four words: message number at 0, procedure_ref at 4, the server's
        // connection_ref at 8 and zero at 12. With a set-up ref of 5, for example, the first query
        // carries 6 and the second 7.
        Bytes expected_bytes;
        put_word(expected_bytes, 0, kListReq);
        put_word(expected_bytes, 4, setup_ref_ + 1 + query);
        put_word(expected_bytes, 8, kServerRef);
        put_word(expected_bytes, 12, 0);
        EXPECT_EQ(req.bytes, expected_bytes) << "query " << query;
    }
}

// Follows the counter through a chain of failures. The locate failure takes nothing, the refused
// pactum takes +1, the good set-up takes +2, the null pid takes nothing, and the final check sends
// +3. The steps depend on each other, so their order matters.
TEST_F(LmcClient, failed_locate_consumes_no_procedure_ref_and_failed_setup_one)
{
    TraceCapture trace;
    lumo_standin::set_mailbox("lmc_server", lumo_standin::kNoMailbox);
    EXPECT_EQ(reboot_lmc_server_init(), 1);
    // With no mailbox found, the client stops before pactum, which is why no procedure_ref is used
    // up.
    EXPECT_EQ(lumo_standin::calls(), Lines{"__lumo_locate(\"lmc_server\", \"\", 0)"});
    EXPECT_EQ(trace.lines(), Lines{"ERROR: Cannot locate the server \"lmc_server\""});

    lumo_standin::set_mailbox("lmc_server", kServer);
    lumo_standin::set_pactum(0x1234, 0);
    trace.clear();
    EXPECT_EQ(reboot_lmc_server_init(), 0x1234);
    EXPECT_EQ(lumo_standin::pactum_calls().at(0).procedure_ref, setup_ref_ + 1);
    EXPECT_EQ(trace.lines(), Lines{"ERROR: Connection to \"lmc_server\" failed(reason:0x1234)"});

    lumo_standin::set_pactum(0, kServerRef);
    trace.clear();
    EXPECT_EQ(reboot_lmc_server_init(), 0);
    // Index 1, because the record still holds the refused pactum call at index 0. The refused
    // attempt used up its ref, and the retry does not take it again.
    EXPECT_EQ(lumo_standin::pactum_calls().at(1).procedure_ref, setup_ref_ + 2);

    char flag = 0;
    // A null pid is answered locally with REBOOT_LMC_NONE and leaves the flag at 0, whereas a pid
    // missing from a received list sets the flag to 1.
    EXPECT_EQ(reboot_lmc_server_get_lmc_from_pid(nullptr, &flag), REBOOT_LMC_NONE);
    EXPECT_EQ(flag, 0);
    EXPECT_TRUE(lumo_standin::sent().empty()) << "a null pid sends nothing";

    lumo_standin::queue_reply(ListReply{}.reply());
    reboot_lmc_server_check_lmc(0, &flag);
    EXPECT_EQ(sent_ref(0), setup_ref_ + 3) << "a null pid consumes no procedure_ref";
    EXPECT_EQ(trace.lines(), Lines{});
}

// The reason is passed back as a signed value but traced as unsigned hex, so -1 is returned and
// 0xffffffff is printed.
TEST_F(LmcClient, setup_failure_reason_is_returned_unchanged_even_when_negative)
{
    lumo_standin::set_pactum(-1, 0);
    TraceCapture trace;
    EXPECT_EQ(reboot_lmc_server_init(), -1);
    EXPECT_EQ(trace.lines(),
              Lines{"ERROR: Connection to \"lmc_server\" failed(reason:0xffffffff)"});
}

// ---------------------------------------------------------------------------
// The checks of a reply, in their order: the first that fails is the one
// traced, the query fails, the flag stays and the reply is released.

namespace {

// One defect, or a pair of them, in an otherwise good reply. The trace is a template because the
// refs depend on how far the counter has moved when the test runs.
struct ReplyCase : NamedCase {
    std::optional<ListReply> reply; // empty: nothing came
    int ref_offset;                 // added to the echoed procedure_ref
    const char *trace;              // %R: the expected ref, %W: the received one
};

} // namespace

// The bool picks the entry point: false for the slot check, true for the pid lookup. Every defect
// is run through both.
class ReplyChecks : public LmcClient,
                    public testing::WithParamInterface<std::tuple<ReplyCase, bool>> {};

namespace {

// A reply whose entries would make the query succeed and set the flag, had
// it been accepted.
ListReply tempting(ListReply r)
{
    if (r.entries.empty() && !r.lmc_count)
        r.entries = {{1, 0, "p"}};
    return r;
}

// Replaces every %R and %W with a ref in the form the library traces, "0x" and eight digits. The
// loop ends because the inserted text contains no percent sign.
std::string expand(std::string text, uint32_t expected, uint32_t received)
{
    char hex[16];
    for (auto [key, value] : {std::pair{"%R", expected}, std::pair{"%W", received}}) {
        std::snprintf(hex, sizeof hex, "0x%08x", value);
        for (size_t at; (at = text.find(key)) != std::string::npos;)
            text.replace(at, 2, hex);
    }
    return text;
}

// Takes and returns the reply by value, so calls can be nested to spoil two fields of one reply.
ListReply with(ListReply r, uint32_t ListReply::*field, uint32_t value)
{
    r.*field = value;
    return r;
}

} // namespace

// Queues one spoiled reply, or none, and demands the failure result, an untouched flag and exactly
// one trace line. That single line proves that checking stopped at the first defect.
TEST_P(ReplyChecks, a_failed_check_fails_the_query_with_only_its_trace)
{
    auto [c, lookup] = GetParam();
    if (c.reply) {
        ListReply r = tempting(*c.reply);
        // The query will use setup_ref_ + 1. An offset of 0 makes a correct echo, and the offsets
        // 1 and 2 lie ahead of the request, so they fail the query instead of being passed over as
        // late replies.
        r.procedure_ref = setup_ref_ + 1 + c.ref_offset;
        lumo_standin::queue_reply(r.reply());
    }
    TraceCapture trace;
    char flag = 0;
    int32_t result = lookup ? reboot_lmc_server_get_lmc_from_pid("p", &flag)
                            : reboot_lmc_server_check_lmc(0, &flag);
    // The two entry points report failure differently: the check returns 1, as it does for a slot
    // that is not valid, and the lookup returns REBOOT_LMC_NONE.
    EXPECT_EQ(result, lookup ? REBOOT_LMC_NONE : 1);
    EXPECT_EQ(flag, 0) << "a failed exchange leaves the flag";
    EXPECT_EQ(trace.lines(), Lines{expand(c.trace, setup_ref_ + 1, setup_ref_ + 1 + c.ref_offset)});
    Lines calls = lumo_standin::calls();
    // The release must be the last call exactly when a reply was queued. With nothing received,
    // the last call is the receive itself.
    EXPECT_EQ(calls.back() == "__lumo_free(&msg, \"\", 0)", c.reply.has_value())
        << "a reply is released, nothing is released when nothing came";
}

// The cases with two defects fix the order: a wrong procedure_ref or connection_ref is reported
// before a wrong message number. The expected connection_ref is 0x234, the value the client itself
// handed to pactum, not the server's.
INSTANTIATE_TEST_SUITE_P(
    Reply, ReplyChecks,
    testing::Combine(
        testing::Values(
            ReplyCase{"nothing_came", std::nullopt, 0,
                      "ERROR: \"lmc_server\" did not reply within 5 seconds"},
            ReplyCase{"wrong_procedure_ref", ListReply{}, 1,
                      "ERROR: \"lmc_server\" replied with invalid procedure_ref; expected %R, "
                      "received %W"},
            ReplyCase{"wrong_connection_ref", with({}, &ListReply::connection_ref, 0x235), 0,
                      "ERROR: \"lmc_server\" replied with invalid connection_ref; expected "
                      "0x00000234, received 0x00000235"},
            ReplyCase{"wrong_message_number", with({}, &ListReply::msg_no, 0x0100E00A), 0,
                      "ERROR: \"lmc_server\" replied with unexpected message; message number: "
                      "0x0100e00a"},
            ReplyCase{"wrong_procedure_ref_and_message_number",
                      with({}, &ListReply::msg_no, 0x0100E00A), 2,
                      "ERROR: \"lmc_server\" replied with invalid procedure_ref; expected %R, "
                      "received %W"},
            ReplyCase{"wrong_connection_ref_and_message_number",
                      with(with({}, &ListReply::msg_no, 0x0100E00A), &ListReply::connection_ref, 0),
                      0,
                      "ERROR: \"lmc_server\" replied with invalid connection_ref; expected "
                      "0x00000234, received 0x00000000"}),
        testing::Bool()),
    [](const testing::TestParamInfo<std::tuple<ReplyCase, bool>> &p) {
        // Builds names such as nothing_came_lookup. The default naming would print the tuple with
        // characters that a test name cannot hold.
        return std::string(std::get<0>(p.param).name) +
               (std::get<1>(p.param) ? "_lookup" : "_check");
    });

// ---------------------------------------------------------------------------
// A reply to an earlier request of this process (one that timed out) is not
// the answer: traced, released, and the wait goes on for the query's own
// reply within what is left of its 5 seconds. Any other procedure_ref fails
// the query. "Earlier" is judged across the 32-bit wrap: the stand-in's
// requests carry small procedure_refs, so an offset below -ref wraps.

namespace {

// A received ref counts as earlier when the request's ref minus the received one, modulo 2^32,
// lies between 1 and 0x7FFFFFFF. For an offset of 0xFFFFFFFF the difference is 1, so it is
// earlier; for an offset of 1 it is 0xFFFFFFFF, so it is not.
struct EarlierCase : NamedCase {
    uint32_t offset; // added to the request's procedure_ref, modulo 2^32
    bool earlier;
};

// The time-outs of the receives recorded since the last reset.
std::vector<uint32_t> receive_timeouts()
{
    std::vector<uint32_t> timeouts;
    for (const std::string &call : lumo_standin::calls()) {
        unsigned long ms = 0;
        if (std::sscanf(call.c_str(), "__lumo_receive({1, 0x0100e009}, %lu,", &ms) == 1)
            timeouts.push_back(static_cast<uint32_t>(ms));
    }
    return timeouts;
}

} // namespace

class EarlierReplies : public LmcClient, public testing::WithParamInterface<EarlierCase> {};

// Queues two replies that lead to different answers. The first, with the shifted ref, would give
// result 0 and flag 0 if it were used; the query's own gives 0 and flag 1. The flag therefore
// tells which reply was taken.
TEST_P(EarlierReplies, only_an_earlier_procedure_ref_lets_the_wait_go_on)
{
    const EarlierCase &c = GetParam();
    const uint32_t ref = setup_ref_ + 1;
    ListReply late{{{1, 1, "a"}}, ref + c.offset};
    lumo_standin::queue_reply(late.reply());
    lumo_standin::queue_reply(ListReply{{{1, 0, "a"}}}.reply());
    TraceCapture trace;
    char flag = 0;
    // Evaluates to 0 when the first reply is passed over and the second answers, and to 1 when the
    // first reply fails the query.
    EXPECT_EQ(reboot_lmc_server_check_lmc(0, &flag), 0 + !c.earlier);
    EXPECT_EQ(flag, c.earlier ? 1 : 0) << "only the query's own reply is used";
    // The trace is the same in both situations, so the log alone does not show whether the wait
    // went on.
    EXPECT_EQ(trace.lines(), Lines{expand("ERROR: \"lmc_server\" replied with invalid "
                                          "procedure_ref; expected %R, received %W",
                                          ref, ref + c.offset)});
    std::vector<uint32_t> timeouts = receive_timeouts();
    // A foreign ref ends the query after a single receive, leaving the good second reply
    // unfetched.
    ASSERT_EQ(timeouts.size(), c.earlier ? 2u : 1u);
    EXPECT_EQ(timeouts[0], 5000u);
    if (c.earlier) {
        EXPECT_LE(timeouts[1], 5000u) << "never more than the time left";
        // The lower bound is loose to allow for a slow machine, but it still shows that the
        // remaining time was passed on and not cut to almost nothing.
        EXPECT_GT(timeouts[1], 1000u);
    }
}

// The last three cases probe the edge of the half range. 0x80000001 is the furthest behind that
// still counts as earlier, and 0x80000000, equally far both ways, is treated as not earlier.
INSTANTIATE_TEST_SUITE_P(ProcedureRef, EarlierReplies,
                         testing::Values(EarlierCase{"one_behind", 0xFFFFFFFF, true},
                                         EarlierCase{"behind_across_the_wrap", 0x80000001, true},
                                         EarlierCase{"one_ahead", 1, false},
                                         EarlierCase{"furthest_ahead", 0x7FFFFFFF, false},
                                         EarlierCase{"half_way_round", 0x80000000, false}),
                         testing::PrintToStringParamName());

// Two late replies come before the real one, so the shrinking time-out is seen over three
// receives. The late ones have empty lists; using either would return REBOOT_LMC_NONE instead of
// 1.
TEST_F(LmcClient, late_replies_are_released_and_the_wait_goes_on_with_the_time_left)
{
    const uint32_t ref = setup_ref_ + 1;
    // Only the procedure_ref makes a reply an earlier one: a late reply with
    // a wrong connection_ref is passed over as well.
    lumo_standin::queue_reply(ListReply{{}, ref - 2, 0x999, kListReply, {}, 300}.reply());
    lumo_standin::queue_reply(ListReply{{}, ref - 1}.reply());
    lumo_standin::queue_reply(ListReply{{{0, 1, "x"}, {1, 1, "a"}}}.reply());
    TraceCapture trace;
    char flag = 0;
    // The answer is index 1 in the third reply, where "a" is the second entry.
    EXPECT_EQ(reboot_lmc_server_get_lmc_from_pid("a", &flag), 1);
    EXPECT_EQ(flag, 0);
    // One line for each late reply; the accepted one adds nothing.
    EXPECT_EQ(trace.lines().size(), 2u);
    std::vector<uint32_t> timeouts = receive_timeouts();
    ASSERT_EQ(timeouts.size(), 3u);
    EXPECT_EQ(timeouts[0], 5000u);
    EXPECT_LE(timeouts[1], 4700u) << "the first late reply took 300 ms of the 5 s";
    // Equality is allowed because the second reply may arrive within the same millisecond.
    EXPECT_LE(timeouts[2], timeouts[1]);
    EXPECT_EQ(lumo_standin::calls().back(), "__lumo_free(&msg, \"\", 0)");
}

// The late reply does list "p" and would give 0 with the flag set. The expected REBOOT_LMC_NONE
// with a flag of 0 shows that its content was ignored, and that running out of time afterwards is
// an ordinary failed exchange.
TEST_F(LmcClient, a_late_reply_and_no_other_is_no_answer)
{
    const uint32_t ref = setup_ref_ + 1;
    lumo_standin::queue_reply(ListReply{{{1, 0, "p"}}, ref - 1}.reply());
    TraceCapture trace;
    char flag = 0;
    EXPECT_EQ(reboot_lmc_server_get_lmc_from_pid("p", &flag), REBOOT_LMC_NONE);
    EXPECT_EQ(flag, 0);
    EXPECT_EQ(trace.lines(),
              (Lines{expand("ERROR: \"lmc_server\" replied with invalid procedure_ref; expected "
                            "%R, received %W",
                            ref, ref - 1),
                     "ERROR: \"lmc_server\" did not reply within 5 seconds"}));
}

// A null flag means the caller does not want it: every query that would
// write it answers as usual and writes nothing.
TEST_F(LmcClient, a_null_flag_is_not_written_and_the_answer_stays)
{
    // Each case would set the flag to 1 if one were given, so each reaches a write that the null
    // pointer must suppress. The null pid here only selects the slot check and is not passed to
    // the lookup.
    struct NullFlagCase {
        std::vector<Entry> entries;
        const char *pid; // null: a check of slot 0
        int32_t result;
    };
    for (const NullFlagCase &c :
         {NullFlagCase{{{1, 0, "a"}}, nullptr, 0}, NullFlagCase{{{0, 0, "a"}}, nullptr, 1},
          NullFlagCase{{{1, 1, "x"}, {1, 0, "a"}}, "a", 1},
          NullFlagCase{{{1, 1, "x"}}, "a", REBOOT_LMC_NONE}}) {
        lumo_standin::queue_reply(ListReply{c.entries}.reply());
        int32_t result = c.pid == nullptr ? reboot_lmc_server_check_lmc(0, nullptr)
                                          : reboot_lmc_server_get_lmc_from_pid(c.pid, nullptr);
        EXPECT_EQ(result, c.result) << (c.pid != nullptr ? c.pid : "check");
    }
}

// The reply's lmc_count is all the client knows of its length: entries the
// buffer holds beyond it are never read.
TEST_F(LmcClient, no_entry_beyond_lmc_count_is_read)
{
    ListReply reply{{{1, 1, "a"}, {1, 1, "b"}}};
    reply.lmc_count = 1;
    lumo_standin::queue_reply(reply.reply());
    char flag = 0;
    EXPECT_EQ(reboot_lmc_server_get_lmc_from_pid("b", &flag), REBOOT_LMC_NONE);
    // The flag is 1 because the pid was not found in an accepted list, as for any lookup without a
    // match.
    EXPECT_EQ(flag, 1);
    lumo_standin::queue_reply(reply.reply());
    EXPECT_EQ(reboot_lmc_server_check_lmc(1, &flag), 1);
}

// ---------------------------------------------------------------------------
// What an accepted reply makes of the result and the flag.

namespace {

struct CheckCase : NamedCase {
    std::vector<Entry> entries;
    uint32_t slot;
    int32_t result;
    char flag;
};

} // namespace

// Covers the slot check on accepted replies, where the outcome depends only on the entry at the
// given slot and on the number of entries.
class CheckFlags : public LmcClient, public testing::WithParamInterface<CheckCase> {};

TEST_P(CheckFlags, result_and_flag)
{
    const CheckCase &c = GetParam();
    lumo_standin::queue_reply(ListReply{c.entries}.reply());
    TraceCapture trace;
    // Starting from 0, an expected 0 means the flag did not end up set; it does not show whether
    // the client wrote to it.
    char flag = 0;
    EXPECT_EQ(reboot_lmc_server_check_lmc(c.slot, &flag), c.result);
    EXPECT_EQ(flag, c.flag);
    EXPECT_EQ(trace.lines(), Lines{}) << "an answer from the list is no failure";
}

// The result is 0 only for a slot below the count whose state is 1. The flag depends on the
// entry's second field alone: 0 there sets it, even for an invalid entry. A slot outside the list
// leaves it at 0. The highest slot catches a bound written as slot + 1, which would wrap to 0 and
// pass.
INSTANTIATE_TEST_SUITE_P(
    Slot, CheckFlags,
    testing::Values(CheckCase{"valid", {{1, 1, "a"}}, 0, 0, 0},
                    CheckCase{"valid_asking_boot_mode", {{1, 0, "a"}}, 0, 0, 1},
                    CheckCase{"invalid_asking_boot_mode", {{0, 0, "a"}}, 0, 1, 1},
                    CheckCase{"other_state", {{2, 1, "a"}}, 0, 1, 0},
                    CheckCase{"second_slot", {{0, 0, "a"}, {1, 1, "b"}}, 1, 0, 0},
                    CheckCase{"slot_equal_to_count", {{1, 0, "a"}}, 1, 1, 0},
                    CheckCase{"empty_list", {}, 0, 1, 0},
                    CheckCase{"highest_slot", {{1, 0, "a"}}, 0xFFFFFFFF, 1, 0}),
    testing::PrintToStringParamName());

namespace {

struct LookupCase : NamedCase {
    std::vector<Entry> entries;
    std::string pid;
    int32_t result;
    char flag;
};

} // namespace

// Covers the pid lookup on accepted replies. Its result is the index of the matching entry, so 0
// is a hit on the first slot and not a success code.
class LookupFlags : public LmcClient, public testing::WithParamInterface<LookupCase> {};

TEST_P(LookupFlags, result_and_flag)
{
    const LookupCase &c = GetParam();
    lumo_standin::queue_reply(ListReply{c.entries}.reply());
    TraceCapture trace;
    char flag = 0;
    EXPECT_EQ(reboot_lmc_server_get_lmc_from_pid(c.pid.c_str(), &flag), c.result);
    EXPECT_EQ(flag, c.flag);
    EXPECT_EQ(trace.lines(), Lines{});
}

// Fills the pid field of an entry to its last byte and leaves no room for a terminator.
const std::string kFullPid(128, 'p');

// The first entry with state 1 and an equal pid wins, and only its second field decides the flag:
// {1, 1, "a"} before {1, 0, "a"} gives index 0 and flag 0. Entries in another state are passed
// over, flag included. Without a match the flag is set to 1. The long pids require a comparison
// that stops at the end of the field yet still notices a pid that is one character longer or
// shorter.
INSTANTIATE_TEST_SUITE_P(
    Pid, LookupFlags,
    testing::Values(
        LookupCase{"empty_list", {}, "a", REBOOT_LMC_NONE, 1},
        LookupCase{"valid_match", {{1, 1, "x"}, {1, 1, "a"}}, "a", 1, 0},
        LookupCase{"valid_match_asking_boot_mode", {{1, 1, "a"}, {1, 0, "b"}}, "b", 1, 1},
        LookupCase{"invalid_then_valid_same_pid", {{0, 0, "a"}, {1, 1, "a"}}, "a", 1, 0},
        LookupCase{"first_of_two_valid", {{1, 1, "a"}, {1, 0, "a"}}, "a", 0, 0},
        LookupCase{"only_invalid_match", {{0, 1, "a"}, {3, 1, "a"}}, "a", REBOOT_LMC_NONE, 1},
        LookupCase{"no_match", {{1, 1, "a"}}, "b", REBOOT_LMC_NONE, 1},
        LookupCase{"prefix_of_entry", {{1, 1, "0x100"}}, "0x10", REBOOT_LMC_NONE, 1},
        LookupCase{"entry_prefix_of_pid", {{1, 1, "0x10"}}, "0x100", REBOOT_LMC_NONE, 1},
        LookupCase{"empty_pid", {{1, 1, "a"}, {1, 1, ""}}, "", 1, 0},
        // The entry after an unterminated pid begins with its state: 1, or
        // 'q' followed by zeros, as if it went on the text.
        LookupCase{"unterminated_entry_equal",
                   {{1, 1, "a"}, {1, 1, kFullPid}, {1, 1, "z"}},
                   kFullPid,
                   1,
                   0},
        LookupCase{"unterminated_entry_longer_pid",
                   {{1, 1, kFullPid}, {'q', 1, ""}},
                   kFullPid + "q",
                   REBOOT_LMC_NONE,
                   1},
        LookupCase{"unterminated_last_entry", {{1, 1, "a"}, {1, 1, kFullPid}}, kFullPid, 1, 0},
        LookupCase{"unterminated_entry_shorter_pid",
                   {{1, 1, kFullPid}},
                   kFullPid.substr(1),
                   REBOOT_LMC_NONE,
                   1}),
    testing::PrintToStringParamName());
