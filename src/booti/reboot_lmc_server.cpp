// The client of the LMC server: the connection set-up and the two queries
// on its list of LMCs, one blocking request and reply each.
#include <pthread.h>
#include <time.h>

#include <cstring>

#include "booti/lmc_server_messages.h"
#include "export.h"
#include "lumo.h"
#include "morvin.h"
#include "morvin_base/lumo_message.h"
#include "pactum.h"
#include "trace.h"

namespace {

using morvin::base::LumoMessage;

// The connection, process-wide: zero when the library is loaded, replaced
// by every set-up, never torn down. Guarded by lmc_state_lock, which is
// never held over a wait: a set-up holds it to take its procedure_ref and
// to store what the helper brought back, a query to take its procedure_ref
// and the connection and send its request. Each thread receives into its
// own mailbox and checks a reply against the procedure_ref it sent itself,
// so threads at once each get their own answer, and none waits out
// another's 5 seconds.
uint32_t lmc_procedure_ref;
uint32_t lmc_server_mbox;
uint32_t lmc_server_connection_ref;
pactum_conn_data lmc_server_conn_data;
// The procedure_ref of the set-up whose connection_ref is stored: set-ups
// at once may end in any order, and the newest connection is kept, so that
// a server that forgets its oldest connections still knows the one used.
uint32_t lmc_server_setup_ref;
pthread_mutex_t lmc_state_lock = PTHREAD_MUTEX_INITIALIZER;

class StateLock {
  public:
    StateLock() { pthread_mutex_lock(&lmc_state_lock); }
    ~StateLock() { pthread_mutex_unlock(&lmc_state_lock); }
    StateLock(const StateLock &) = delete;
    StateLock &operator=(const StateLock &) = delete;
};

constexpr uint32_t kReplyTimeoutMs = 5000;
constexpr uint32_t kListReplyFilter[] = {1, LMC_SERVER_LMC_LIST_REPLY};
// The helper's terms for this server: one protocol version offered,
// version 2, and the helper's own wait.
constexpr uint32_t kSetupVersionCount = 1;
constexpr uint32_t kSetupVersions[] = {2};
constexpr uint32_t kSetupWait = 0;

// The entries of an accepted reply, inside the reply's buffer.
struct LmcList {
    const unsigned char *entries = nullptr;
    uint32_t count = 0;

    uint32_t field(uint32_t position, size_t offset) const
    {
        uint32_t value;
        std::memcpy(&value, entries + position * sizeof(lmc_entry) + offset, sizeof value);
        return value;
    }
    bool valid(uint32_t position) const
    {
        return field(position, offsetof(lmc_entry, state)) == LMC_STATE_VALID;
    }
    bool asks_boot_mode(uint32_t position) const
    {
        return field(position, offsetof(lmc_entry, boot_flag)) == 0;
    }
    // The entry's pid text equals `pid`, comparing within the entry only: a
    // text that the server did not terminate ends with the field.
    bool pid_is(uint32_t position, const char *pid) const
    {
        const char *text = reinterpret_cast<const char *>(entries + position * sizeof(lmc_entry) +
                                                          offsetof(lmc_entry, pid));
        size_t len = strnlen(text, sizeof(lmc_entry::pid));
        return strnlen(pid, len + 1) == len && std::memcmp(text, pid, len) == 0;
    }
};

// A reply whose procedure_ref is behind `current` answers an earlier request
// of this process, one that timed out before its reply came. The counter
// wraps, so "behind" is the nearer half of the circle.
bool is_earlier(uint32_t procedure_ref, uint32_t current)
{
    uint32_t behind = current - procedure_ref;
    return behind != 0 && behind < 0x80000000u;
}

enum class Verdict { accepted, late, failed };

// The checks of a reply, in their order; the first that fails is traced.
// The reply holds exactly lmc_count entries: the service tells no size, so
// the exchange's promise is all there is to go by.
Verdict check_reply(const LumoMessage &reply, uint32_t sent_ref, LmcList &list)
{
    if (!reply) {
        MORVIN_TRACE(ERROR, "\"%s\" did not reply within 5 seconds", LMC_SERVER_NAME);
        return Verdict::failed;
    }
    uint32_t procedure_ref = reply.word(offsetof(lmc_list_reply, procedure_ref));
    if (procedure_ref != sent_ref) {
        MORVIN_TRACE(ERROR,
                     "\"%s\" replied with invalid procedure_ref; expected 0x%08x, received 0x%08x",
                     LMC_SERVER_NAME, sent_ref, procedure_ref);
        return is_earlier(procedure_ref, sent_ref) ? Verdict::late : Verdict::failed;
    }
    uint32_t connection_ref = reply.word(offsetof(lmc_list_reply, connection_ref));
    if (connection_ref != LMC_CLIENT_CONNECTION_REF) {
        MORVIN_TRACE(ERROR,
                     "\"%s\" replied with invalid connection_ref; expected 0x%08x, received 0x%08x",
                     LMC_SERVER_NAME, LMC_CLIENT_CONNECTION_REF, connection_ref);
        return Verdict::failed;
    }
    uint32_t msg_no = reply.word(offsetof(lmc_list_reply, msg_no));
    if (msg_no != LMC_SERVER_LMC_LIST_REPLY) {
        MORVIN_TRACE(ERROR, "\"%s\" replied with unexpected message; message number: 0x%08x",
                     LMC_SERVER_NAME, msg_no);
        return Verdict::failed;
    }
    list.entries = reply.bytes() + sizeof(lmc_list_reply);
    list.count = reply.word(offsetof(lmc_list_reply, lmc_count));
    return Verdict::accepted;
}

int64_t monotonic_ns()
{
    timespec now{};
    clock_gettime(CLOCK_MONOTONIC, &now);
    return static_cast<int64_t>(now.tv_sec) * 1000000000 + now.tv_nsec;
}

// The milliseconds left until `deadline`, rounded up so that the wait as a
// whole is never shorter than its budget; 0 once it has passed.
uint32_t ms_left(int64_t deadline)
{
    int64_t left = deadline - monotonic_ns();
    return left > 0 ? static_cast<uint32_t>((left + 999999) / 1000000) : 0;
}

// Asks for the list; `reply` keeps whatever came until the caller is done.
// A late reply to an earlier request is released and the wait goes on for
// this one's, within what is left of the same 5 seconds: otherwise it would
// take the place of this reply, and this one that of the next query's.
bool list_exchange(LumoMessage &reply, LmcList &list)
{
    LumoMessage request = LumoMessage::allocate(sizeof(lmc_list_req), LMC_SERVER_LMC_LIST_REQ);
    uint32_t sent_ref;
    uint32_t server_mbox;
    {
        // Sent under the lock: the server has the request before any set-up
        // that comes after, while the connection it names is the newest.
        StateLock lock;
        lmc_procedure_ref += 1;
        sent_ref = lmc_procedure_ref;
        server_mbox = lmc_server_mbox;
        request.put_word(offsetof(lmc_list_req, procedure_ref), sent_ref);
        request.put_word(offsetof(lmc_list_req, connection_ref), lmc_server_connection_ref);
        request.put_word(offsetof(lmc_list_req, lmc_count), 0);
        request.send(server_mbox);
    }
    const int64_t deadline = monotonic_ns() + int64_t{kReplyTimeoutMs} * 1000000;
    uint32_t wait_ms = kReplyTimeoutMs;
    for (;;) {
        if (wait_ms != 0)
            reply = LumoMessage::receive(kListReplyFilter, wait_ms, server_mbox);
        Verdict verdict = check_reply(reply, sent_ref, list);
        if (verdict != Verdict::late)
            return verdict == Verdict::accepted;
        reply.reset(nullptr);
        wait_ms = ms_left(deadline);
    }
}

// A caller that gives no flag does not want it: the query answers as usual.
void set_flag(char *need_boot_mode)
{
    if (need_boot_mode != nullptr)
        *need_boot_mode = 1;
}

} // namespace

MORVIN_EXPORT int32_t reboot_lmc_server_init(void)
{
    uint32_t mbox = __lumo_locate(LMC_SERVER_NAME, "", 0);
    if (mbox == LUMO_NO_MAILBOX) {
        MORVIN_TRACE(ERROR, "Cannot locate the server \"%s\"", LMC_SERVER_NAME);
        return 1;
    }
    uint32_t procedure_ref;
    {
        StateLock lock;
        lmc_server_mbox = mbox;
        lmc_procedure_ref += 1;
        procedure_ref = lmc_procedure_ref;
    }
    // The helper fills outs of this call's own while it waits for the
    // server; they replace the connection's only when the set-up stands.
    uint32_t server_connection_ref = 0;
    pactum_conn_data conn_data{};
    int32_t reason =
        pactum(mbox, procedure_ref, LMC_CLIENT_CONNECTION_REF, kSetupVersionCount, kSetupVersions,
               LMC_SERVER_CONN_MSG_NUMBERS, kSetupWait, &server_connection_ref, &conn_data);
    if (reason != 0) {
        MORVIN_TRACE(ERROR, "Connection to \"%s\" failed(reason:0x%x)", LMC_SERVER_NAME, reason);
        return reason;
    }
    StateLock lock;
    if (!is_earlier(procedure_ref, lmc_server_setup_ref)) {
        lmc_server_setup_ref = procedure_ref;
        lmc_server_connection_ref = server_connection_ref;
        lmc_server_conn_data = conn_data;
    }
    return 0;
}

MORVIN_EXPORT int32_t reboot_lmc_server_check_lmc(uint32_t slot, char *need_boot_mode)
{
    LumoMessage reply;
    LmcList list;
    if (!list_exchange(reply, list) || slot >= list.count)
        return 1;
    if (list.asks_boot_mode(slot))
        set_flag(need_boot_mode);
    return list.valid(slot) ? 0 : 1;
}

MORVIN_EXPORT int32_t reboot_lmc_server_get_lmc_from_pid(const char *pid, char *need_boot_mode)
{
    if (pid == nullptr)
        return REBOOT_LMC_NONE;
    LumoMessage reply;
    LmcList list;
    if (!list_exchange(reply, list))
        return REBOOT_LMC_NONE;
    for (uint32_t position = 0; position < list.count; ++position) {
        if (list.valid(position) && list.pid_is(position, pid)) {
            if (list.asks_boot_mode(position))
                set_flag(need_boot_mode);
            return static_cast<int32_t>(position);
        }
    }
    set_flag(need_boot_mode);
    return REBOOT_LMC_NONE;
}
