// The restart notice to the event server: one event sent, one answer
// awaited; the outcome is only traced.
#include <cstring>

#include "booti/event_server_messages.h"
#include "export.h"
#include "lumo.h"
#include "morvin.h"
#include "morvin_base/lumo_message.h"
#include "trace.h"

namespace {

using morvin::base::LumoMessage;

constexpr uint32_t kAnswerTimeoutMs = 10000;
constexpr uint32_t kAnswerFilter[] = {2, EVENT_SERVER_DISTRIBUTE_CFM, EVENT_SERVER_DISTRIBUTE_REJ};

void trace_answer(LumoMessage &answer)
{
    if (!answer) {
        MORVIN_TRACE(INFO, "ABN: No application response on restart distribute.");
        return;
    }
    uint32_t msg_no = answer.word(0);
    if (msg_no == EVENT_SERVER_DISTRIBUTE_CFM)
        MORVIN_TRACE(INFO, "Distribute confirm.");
    else if (msg_no == EVENT_SERVER_DISTRIBUTE_REJ)
        MORVIN_TRACE(ERROR, "Distribute reject.");
    else
        MORVIN_TRACE(ERROR, "Received unknown message (0x%08x).", msg_no);
}

} // namespace

MORVIN_EXPORT void reboot_event_server_restart_notice(const char *event_name, const char *text)
{
    if (event_name == nullptr) {
        MORVIN_TRACE(ERROR, "No event name for the restart notice; nothing sent");
        return;
    }
    if (text == nullptr)
        text = "";
    uint32_t mbox = __lumo_locate(EVENT_SERVER_NAME, "", 0);
    if (mbox == LUMO_NO_MAILBOX) {
        MORVIN_TRACE(ERROR, "Cannot locate the server \"%s\"", EVENT_SERVER_NAME);
        return;
    }
    size_t text_len = std::strlen(text);
    LumoMessage event =
        LumoMessage::allocate(text_len + EVENT_REQ_OVERHEAD, EVENT_SERVER_DISTRIBUTE_REQ);
    // The name is cut to fit its field with the NUL; the field's bytes after
    // the NUL are left as they are.
    size_t name_len = strnlen(event_name, EVENT_NAME_SIZE - 1);
    std::memcpy(event.bytes() + EVENT_NAME_OFFSET, event_name, name_len);
    event.bytes()[EVENT_NAME_OFFSET + name_len] = '\0';
    std::memcpy(event.bytes() + EVENT_TEXT_OFFSET, text, text_len + 1);
    event.send(mbox);

    // An answer that comes after the time-out stays in the thread's mailbox,
    // and the thread's next notice takes it for its own: it carries nothing
    // to tell one notice's answer from another's.
    LumoMessage answer = LumoMessage::receive(kAnswerFilter, kAnswerTimeoutMs, LUMO_ANY_SENDER);
    trace_answer(answer);
}
