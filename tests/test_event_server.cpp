// The restart notice against a stand-in message service: the message as it
// leaves, the calls in their order, each answer's trace and its release.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "lumo_standin.h"
#include "morvin.h"
#include "named_case.h"
#include "trace_capture.h"

using Bytes = std::vector<unsigned char>;
using Lines = std::vector<std::string>;
using lumo_standin::kFill;

namespace {

constexpr uint32_t kServer = 0x99;

class EventNotice : public testing::Test {
  protected:
    void SetUp() override
    {
        lumo_standin::reset();
        lumo_standin::set_mailbox("EVENT_SERVER", kServer);
    }
    void TearDown() override
    {
        EXPECT_EQ(lumo_standin::outstanding(), 0) << "every buffer goes back to the service";
        EXPECT_EQ(lumo_standin::misuse(), Lines{});
    }

    // Call it before the notice: sending and receiving both happen inside that one call, so the
    // reply must already be queued. The reply carries nothing but its message number.
    static void answer(uint32_t msg_no)
    {
        Bytes bytes;
        lumo_standin::put_word(bytes, 0, msg_no);
        lumo_standin::queue_reply({bytes});
    }

    // The one message sent.
    static Bytes sent()
    {
        std::vector<lumo_standin::Sent> all = lumo_standin::sent();
        // No message, or more than one, gives empty bytes, which can't equal an expected message
        // of at least 41 bytes.
        return all.size() == 1 ? all[0].bytes : Bytes{};
    }
};

// The message a notice should leave: msg_no, the name cut to 31 bytes and
// its NUL, the text and its NUL; every other byte as the service gave it.
Bytes expected_message(const std::string &name, const std::string &text)
{
    // The text starts at 36 and its NUL follows it, which leaves four bytes at the end untouched.
    // "Ordered restart; why" has 20 bytes, so the size is 61, the NUL sits at 56 and bytes 57 to
    // 60 keep kFill.
    Bytes bytes(text.size() + 41, kFill);
    lumo_standin::put_word(bytes, 0, 0x0100E202);
    std::string cut = name.substr(0, 31);
    std::copy(cut.begin(), cut.end(), bytes.begin() + 4);
    // Only one NUL is written: after the 11 bytes of "XLL_Restart" it sits at 15, and 16 to 35
    // must still hold kFill. Zero padding of the name would fail the comparison.
    bytes[4 + cut.size()] = 0;
    std::copy(text.begin(), text.end(), bytes.begin() + 36);
    bytes[36 + text.size()] = 0;
    return bytes;
}

} // namespace

TEST_F(EventNotice, sends_the_event_and_waits_10_s_for_confirm_or_reject_from_anyone)
{
    // Without a trace session: the exchange does not depend on tracing.
    answer(0x0100E203);
    reboot_event_server_restart_notice("XLL_Restart", "Ordered restart; why");
    // The whole log is compared, so an extra, missing or reordered call fails. The single free is
    // for the reply; the sent buffer passes to the service with the send.
    EXPECT_EQ(
        lumo_standin::calls(),
        (Lines{"__lumo_locate(\"EVENT_SERVER\", \"\", 0)", "__lumo_alloc(61, 0x0100e202, \"\", 0)",
               "__lumo_send(&msg, 0x00000099, 0xfff00000, \"\", 0)",
               "__lumo_receive({2, 0x0100e203, 0x0100e204}, 10000, 0xfff11111, \"\", 0)",
               "__lumo_free(&msg, \"\", 0)"}));
    EXPECT_EQ(sent(), expected_message("XLL_Restart", "Ordered restart; why"));
    EXPECT_EQ(lumo_standin::sent().at(0).from, 0xFFF00000u);
}

namespace {

struct NameCase : NamedCase {
    std::string event_name;
    std::string text;
};

} // namespace

class EventLayout : public EventNotice, public testing::WithParamInterface<NameCase> {};

TEST_P(EventLayout, name_is_cut_to_31_bytes_and_text_kept_whole)
{
    answer(0x0100E203);
    reboot_event_server_restart_notice(GetParam().event_name.c_str(), GetParam().text.c_str());
    EXPECT_EQ(sent(), expected_message(GetParam().event_name, GetParam().text));
}

// The names bracket the limit: 31 bytes fit exactly, with the NUL at 35 just before the text,
// while 32 and 40 lose one and nine bytes.
INSTANTIATE_TEST_SUITE_P(
    Event, EventLayout,
    testing::Values(NameCase{"empty_text_gives_41_bytes", "XLL_PowerCycle", ""},
                    NameCase{"empty_name", "", "t"},
                    NameCase{"name_of_31", std::string(31, 'n'), "t"},
                    NameCase{"name_of_32", std::string(32, 'n'), "t"},
                    NameCase{"name_of_40", std::string(40, 'n'), "t"},
                    NameCase{"long_text", "XLL_Restart", std::string(300, 'x')}),
    testing::PrintToStringParamName());

// Distinct characters show which part of the name survives, "A" to "4", where the repeated letters
// of the layout cases would hide a shifted copy.
TEST_F(EventNotice, name_of_40_reaches_the_server_as_its_first_31_and_a_nul)
{
    answer(0x0100E203);
    const std::string name = "ABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789abcd";
    ASSERT_EQ(name.size(), 40u);
    reboot_event_server_restart_notice(name.c_str(), "");
    Bytes bytes = sent();
    ASSERT_EQ(bytes.size(), 41u);
    EXPECT_EQ(std::string(bytes.begin() + 4, bytes.begin() + 35), name.substr(0, 31));
    EXPECT_EQ(bytes[35], 0);
    EXPECT_EQ(bytes[36], 0) << "the empty text is a single NUL";
}

namespace {

struct AnswerCase : NamedCase {
    // When empty, no reply is queued and the receive ends without a message.
    std::optional<uint32_t> msg_no; // empty: no answer
    const char *trace;
};

} // namespace

class EventAnswers : public EventNotice, public testing::WithParamInterface<AnswerCase> {};

TEST_P(EventAnswers, each_answer_has_its_trace_and_is_released)
{
    if (GetParam().msg_no)
        answer(*GetParam().msg_no);
    TraceCapture trace;
    reboot_event_server_restart_notice("XLL_Restart", "t");
    EXPECT_EQ(trace.lines(), Lines{GetParam().trace});
    // The free must come last exactly when a reply arrived; without one there is no buffer to
    // release.
    EXPECT_EQ(lumo_standin::calls().back() == "__lumo_free(&msg, \"\", 0)",
              GetParam().msg_no.has_value());
}

// The last unknown number has letters in its hex digits, so the case of the trace's digits is
// tested too.
INSTANTIATE_TEST_SUITE_P(
    Answer, EventAnswers,
    testing::Values(AnswerCase{"confirm", 0x0100E203, "INFO: Distribute confirm."},
                    AnswerCase{"reject", 0x0100E204, "ERROR: Distribute reject."},
                    AnswerCase{"unknown", 0x0100E205,
                               "ERROR: Received unknown message (0x0100e205)."},
                    AnswerCase{"unknown_lower_case_hex", 0xABCDEF01,
                               "ERROR: Received unknown message (0xabcdef01)."},
                    AnswerCase{"none", std::nullopt,
                               "INFO: ABN: No application response on restart distribute."}),
    testing::PrintToStringParamName());

TEST_F(EventNotice, server_not_found_is_traced_and_nothing_is_sent)
{
    lumo_standin::set_mailbox("EVENT_SERVER", lumo_standin::kNoMailbox);
    TraceCapture trace;
    reboot_event_server_restart_notice("XLL_Restart", "t");
    EXPECT_EQ(lumo_standin::calls(), Lines{"__lumo_locate(\"EVENT_SERVER\", \"\", 0)"});
    EXPECT_EQ(trace.lines(), Lines{"ERROR: Cannot locate the server \"EVENT_SERVER\""});
}

// The name is checked before any service call, so this path has no buffer to release.
TEST_F(EventNotice, a_null_name_is_traced_and_nothing_sent)
{
    TraceCapture trace;
    reboot_event_server_restart_notice(nullptr, "t");
    EXPECT_EQ(lumo_standin::calls(), Lines{}) << "not even the server is located";
    EXPECT_EQ(trace.lines(), Lines{"ERROR: No event name for the restart notice; nothing sent"});
}

TEST_F(EventNotice, a_null_text_is_sent_as_an_empty_text)
{
    answer(0x0100E203);
    TraceCapture trace;
    reboot_event_server_restart_notice("XLL_Restart", nullptr);
    EXPECT_EQ(sent(), expected_message("XLL_Restart", ""));
    EXPECT_EQ(trace.lines(), Lines{"INFO: Distribute confirm."});
}

TEST_F(EventNotice, every_notice_locates_the_server_anew)
{
    answer(0x0100E203);
    reboot_event_server_restart_notice("XLL_Restart", "");
    // The address changes between two notices, so one remembered from the first would send the
    // second to 0x99.
    lumo_standin::set_mailbox("EVENT_SERVER", 0x55);
    answer(0x0100E203);
    reboot_event_server_restart_notice("XLL_PowerCycle", "");
    std::vector<lumo_standin::Sent> all = lumo_standin::sent();
    ASSERT_EQ(all.size(), 2u);
    EXPECT_EQ(all[0].to, kServer);
    EXPECT_EQ(all[1].to, 0x55u);
}
