/*
 * An in-memory message service and connection helper for tests, in which everything shared sits in
 * one state object behind one mutex. The test scripts answers through the namespace functions, the
 * code under test enters through the extern "C" functions, and the test then reads back what was
 * recorded. A buffer enters the live table when it is allocated or received and leaves it when it
 * is sent or freed, so whatever remains there is still out. Functions outside the unnamed
 * namespace that touch the state lock the mutex themselves, while the helpers inside it expect the
 * lock to be held.
 */
#include "lumo_standin.h"

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <map>
#include <mutex>
#include <thread>

#include "lumo.h"
#include "pactum.h"

namespace lumo_standin {

namespace {

struct Buffer {
    size_t size;
};

struct State {
    std::map<std::string, uint32_t> mailboxes;
    // With these defaults pactum succeeds and writes 0 as the reference until set_pactum is
    // called.
    int32_t pactum_result = 0;
    uint32_t pactum_server_ref = 0;
    std::deque<Reply> replies;
    std::vector<std::string> calls;
    std::vector<Sent> sent;
    std::vector<PactumCall> pactum_calls;
    std::vector<std::string> misuse;
    Observer observer;
    size_t receives = 0;
    // Exactly the payload's size, so that a read past a message's end is
    // a read past its allocation.
    std::map<void *, Buffer> live;
};

// Not recursive: a locking function called while this is held, for instance from an observer,
// would block on itself.
std::mutex g_mutex;
State g_state;

std::string hex(uint32_t value)
{
    char text[16];
    std::snprintf(text, sizeof text, "0x%08x", value);
    return text;
}

// The tail of every recorded __lumo_* line, closing parenthesis included: an empty text and 0 give
// `, "", 0)`.
std::string debug_args(const char *text, int number)
{
    std::string out = ", ";
    if (text != nullptr) {
        out += '"';
        out += text;
        out += '"';
    } else {
        out += "<null>";
    }
    out += ", ";
    out += std::to_string(number);
    out += ')';
    return out;
}

// A filter: its count, then its message numbers.
std::string words(const uint32_t *values, size_t count)
{
    // `count` covers the count word itself, so {1, 0x0100e009} is passed with count 2 and prints
    // its first word in decimal and the second in hex.
    std::string out = "{";
    for (size_t i = 0; i < count; ++i) {
        if (i != 0)
            out += ", ";
        out += i == 0 ? std::to_string(values[0]) : hex(values[i]);
    }
    return out + "}";
}

// The observer runs with the mutex held. `sent` points into the vector of sent messages, so an
// observer that wants the message later must copy it.
void record(const std::string &line, const Sent *sent = nullptr)
{
    g_state.calls.push_back(line);
    if (g_state.observer)
        g_state.observer(line, sent);
}

void *new_buffer(size_t size)
{
    void *payload = std::malloc(size);
    // The size is kept because send gets only a pointer and needs the length to copy the message.
    g_state.live[payload] = {size};
    return payload;
}

// The buffer held by *msg, or null (and a misuse noted).
std::map<void *, Buffer>::iterator find_buffer(void **msg, const char *call)
{
    if (msg == nullptr || *msg == nullptr) {
        g_state.misuse.push_back(std::string(call) + " of no message");
        return g_state.live.end();
    }
    // The pointer is only compared with the table's keys, never read through, so a stale one can
    // be looked up too. Callers must test for end() before using the result.
    auto it = g_state.live.find(*msg);
    if (it == g_state.live.end())
        g_state.misuse.push_back(std::string(call) + " of a pointer that is not a live buffer");
    return it;
}

} // namespace

void reset()
{
    std::lock_guard lock(g_mutex);
    // The live buffers are carried across the reset; otherwise a buffer released afterwards would
    // be noted as misuse.
    std::map<void *, Buffer> live = std::move(g_state.live);
    g_state = State{};
    g_state.live = std::move(live);
}

// Drops only the records and the receive count. Mailboxes, the pactum answer, queued replies, the
// observer and noted misuses stay.
void clear_calls()
{
    std::lock_guard lock(g_mutex);
    g_state.calls.clear();
    g_state.sent.clear();
    g_state.pactum_calls.clear();
    g_state.receives = 0;
}

void set_mailbox(const std::string &name, uint32_t id)
{
    std::lock_guard lock(g_mutex);
    g_state.mailboxes[name] = id;
}

void set_pactum(int32_t result, uint32_t server_connection_ref)
{
    std::lock_guard lock(g_mutex);
    g_state.pactum_result = result;
    g_state.pactum_server_ref = server_connection_ref;
}

void set_observer(Observer observer)
{
    std::lock_guard lock(g_mutex);
    g_state.observer = std::move(observer);
}

void queue_reply(const Reply &reply)
{
    std::lock_guard lock(g_mutex);
    g_state.replies.push_back(reply);
}

std::vector<std::string> calls()
{
    std::lock_guard lock(g_mutex);
    return g_state.calls;
}

std::vector<Sent> sent()
{
    std::lock_guard lock(g_mutex);
    return g_state.sent;
}

std::vector<PactumCall> pactum_calls()
{
    std::lock_guard lock(g_mutex);
    return g_state.pactum_calls;
}

size_t receives()
{
    std::lock_guard lock(g_mutex);
    return g_state.receives;
}

long outstanding()
{
    std::lock_guard lock(g_mutex);
    return static_cast<long>(g_state.live.size());
}

std::vector<std::string> misuse()
{
    std::lock_guard lock(g_mutex);
    return g_state.misuse;
}

void put_word(std::vector<unsigned char> &bytes, size_t offset, uint32_t value)
{
    // Growth fills with zeros: a word put at offset 4 of an empty vector leaves 8 bytes, the first
    // four of them 0.
    if (bytes.size() < offset + sizeof value)
        bytes.resize(offset + sizeof value);
    std::memcpy(bytes.data() + offset, &value, sizeof value);
}

uint32_t word(const std::vector<unsigned char> &bytes, size_t offset)
{
    uint32_t value = 0;
    // A word that does not fit entirely reads as 0, as at offset 4 of a 6-byte vector.
    if (bytes.size() >= offset + sizeof value)
        std::memcpy(&value, bytes.data() + offset, sizeof value);
    return value;
}

} // namespace lumo_standin

using lumo_standin::g_state;

extern "C" uint32_t __lumo_locate(const char *name, const char *dbg_text, int dbg_number)
{
    std::lock_guard lock(lumo_standin::g_mutex);
    std::string n = name != nullptr ? name : "<null>";
    lumo_standin::record("__lumo_locate(\"" + n + "\"" +
                         lumo_standin::debug_args(dbg_text, dbg_number));
    auto it = g_state.mailboxes.find(n);
    return it != g_state.mailboxes.end() ? it->second : lumo_standin::kNoMailbox;
}

extern "C" void *__lumo_alloc(size_t size, uint32_t msg_no, const char *dbg_text, int dbg_number)
{
    std::lock_guard lock(lumo_standin::g_mutex);
    lumo_standin::record("__lumo_alloc(" + std::to_string(size) + ", " + lumo_standin::hex(msg_no) +
                         lumo_standin::debug_args(dbg_text, dbg_number));
    // The message number always has to fit: a request for 2 bytes gets 4, though the recorded line
    // shows 2.
    size_t real = size < sizeof msg_no ? sizeof msg_no : size;
    void *payload = lumo_standin::new_buffer(real);
    // The fill comes before the number, which it would otherwise overwrite.
    std::memset(payload, lumo_standin::kFill, real);
    std::memcpy(payload, &msg_no, sizeof msg_no);
    return payload;
}

extern "C" int32_t __lumo_send(void **msg, uint32_t to, uint32_t from, const char *dbg_text,
                               int dbg_number)
{
    std::lock_guard lock(lumo_standin::g_mutex);
    // Built early but recorded on each path separately, since the observer is to get the message
    // copy, which exists only after the buffer has been found.
    const std::string line = "__lumo_send(&msg, " + lumo_standin::hex(to) + ", " +
                             lumo_standin::hex(from) +
                             lumo_standin::debug_args(dbg_text, dbg_number);
    auto it = lumo_standin::find_buffer(msg, "send");
    if (it == g_state.live.end()) {
        lumo_standin::record(line);
        return -1;
    }
    auto *bytes = static_cast<unsigned char *>(it->first);
    g_state.sent.push_back({to, from, {bytes, bytes + it->second.size}});
    lumo_standin::record(line, &g_state.sent.back());
    // The iterator supplies the pointer, so the memory is freed before the entry is erased. The
    // caller's variable is then nulled, which makes a second send through it a noted misuse.
    std::free(it->first);
    g_state.live.erase(it);
    *msg = nullptr;
    return 0;
}

extern "C" void *__lumo_receive(const uint32_t *filter, uint32_t timeout_ms, uint32_t from,
                                const char *dbg_text, int dbg_number)
{
    std::unique_lock lock(lumo_standin::g_mutex);
    std::string f = filter != nullptr ? lumo_standin::words(filter, 1 + filter[0]) : "<null>";
    lumo_standin::record("__lumo_receive(" + f + ", " + std::to_string(timeout_ms) + ", " +
                         lumo_standin::hex(from) + lumo_standin::debug_args(dbg_text, dbg_number));
    // Counts receives that time out as well.
    g_state.receives += 1;
    if (g_state.replies.empty())
        return nullptr;
    // Copied and removed before the lock can be dropped, so that a second thread receiving during
    // the delay gets the next reply, not this one.
    lumo_standin::Reply reply = g_state.replies.front();
    g_state.replies.pop_front();
    if (reply.delay_ms != 0) {
        // Other threads can use the service during the sleep. The echo below therefore takes the
        // last message sent by the end of the delay, not by its start.
        lock.unlock();
        std::this_thread::sleep_for(std::chrono::milliseconds(reply.delay_ms));
        lock.lock();
    }
    if (reply.bytes.size() < sizeof(uint32_t))
        reply.bytes.resize(sizeof(uint32_t));
    // A reply under 8 bytes is left as it is, because put_word would lengthen it. A sent message
    // that is too short echoes 0.
    if (reply.echo_procedure_ref && !g_state.sent.empty() && reply.bytes.size() >= 8)
        lumo_standin::put_word(reply.bytes, 4, lumo_standin::word(g_state.sent.back().bytes, 4));
    void *payload = lumo_standin::new_buffer(reply.bytes.size());
    std::memcpy(payload, reply.bytes.data(), reply.bytes.size());
    return payload;
}

extern "C" void __lumo_free(void **msg, const char *dbg_text, int dbg_number)
{
    std::lock_guard lock(lumo_standin::g_mutex);
    // Recorded before the lookup, so a free that turns out to be misuse still shows among the
    // calls.
    lumo_standin::record("__lumo_free(&msg" + lumo_standin::debug_args(dbg_text, dbg_number));
    auto it = lumo_standin::find_buffer(msg, "free");
    if (it == g_state.live.end())
        return;
    std::free(it->first);
    g_state.live.erase(it);
    *msg = nullptr;
}

extern "C" int32_t pactum(uint32_t server_mbox, uint32_t procedure_ref, uint32_t connection_ref,
                          uint32_t version_count, const uint32_t *versions,
                          const uint32_t *msg_numbers, uint32_t wait_ms,
                          uint32_t *server_connection_ref, pactum_conn_data *conn_data)
{
    std::lock_guard lock(lumo_standin::g_mutex);
    // The flag at the end is true only when both output pointers were given. The two lists stay
    // empty when their pointers are null.
    lumo_standin::PactumCall call{server_mbox,
                                  procedure_ref,
                                  connection_ref,
                                  version_count,
                                  {},
                                  {},
                                  wait_ms,
                                  server_connection_ref != nullptr && conn_data != nullptr};
    if (versions != nullptr)
        call.versions.assign(versions, versions + version_count);
    // No count is passed for this array, so the caller must supply PACTUM_MSG_COUNT entries.
    if (msg_numbers != nullptr)
        call.msg_numbers.assign(msg_numbers, msg_numbers + PACTUM_MSG_COUNT);
    g_state.pactum_calls.push_back(call);
    lumo_standin::record("pactum(" + lumo_standin::hex(server_mbox) + ", " +
                         std::to_string(procedure_ref) + ", " + lumo_standin::hex(connection_ref) +
                         ", ...)");
    // On a nonzero result the caller's reference keeps its old value; `conn_data` is not written
    // on either outcome.
    if (g_state.pactum_result == 0 && server_connection_ref != nullptr)
        *server_connection_ref = g_state.pactum_server_ref;
    return g_state.pactum_result;
}
