/*
 * Sends one connect request, then takes answers from the server's mailbox until one quotes both of
 * the caller's references or the time runs out. Arguments are checked before anything is sent, so
 * a bad call costs no message. The results reach the caller only after the confirmed version has
 * been checked against the offer.
 */
#include "pactum.h"

#include <cstring>
#include <ctime>

#include "lumo.h"
#include "morvin_base/lumo_message.h"

#define PACTUM_API extern "C" __attribute__((visibility("default")))

namespace {

using morvin::base::LumoMessage;
using morvin::base::LumoPlace;

// Copies the message's first bytes into a layout, when it holds them; its
// size is the substitute's own to tell.
template <typename Layout> bool read_layout(const LumoMessage &msg, Layout &layout)
{
    // lumo_size() wants the address of a pointer, so it gets a local copy. A message longer than
    // the layout passes, and only its leading bytes are copied.
    void *held = msg.get();
    if (lumo_size(&held) < sizeof layout)
        return false;
    std::memcpy(&layout, held, sizeof layout);
    return true;
}

long long now_ms()
{
    // The monotonic clock keeps a change of the wall clock from stretching or cutting the wait.
    timespec t{};
    clock_gettime(CLOCK_MONOTONIC, &t);
    return static_cast<long long>(t.tv_sec) * 1000 + t.tv_nsec / 1000000;
}

bool offered(uint32_t version, uint32_t version_count, const uint32_t *versions)
{
    for (uint32_t i = 0; i < version_count; ++i) {
        if (versions[i] == version)
            return true;
    }
    return false;
}

int32_t send_request(uint32_t server_mbox, uint32_t procedure_ref, uint32_t connection_ref,
                     uint32_t version_count, const uint32_t *versions, const uint32_t *msg_numbers)
{
    // Three versions make 16 + 4 * 3 = 28 bytes. pactum() has already capped the count at 16, so
    // the size is at most 80.
    size_t size = sizeof(pactum_connect_req) + sizeof(uint32_t) * version_count;
    LumoMessage request = LumoMessage::allocate(size, msg_numbers[PACTUM_MSG_CONNECT_REQ],
                                                LumoPlace{__FILE__, __LINE__});
    auto *req = static_cast<pactum_connect_req *>(request.get());
    // msg_no is not set here because the allocation has already written it.
    req->procedure_ref = procedure_ref;
    req->connection_ref = connection_ref;
    req->version_count = version_count;
    std::memcpy(req + 1, versions, sizeof(uint32_t) * version_count);
    return request.send(server_mbox) == 0 ? 0 : PACTUM_ERR_SEND;
}

} // namespace

PACTUM_API int32_t pactum(uint32_t server_mbox, uint32_t procedure_ref, uint32_t connection_ref,
                          uint32_t version_count, const uint32_t *versions,
                          const uint32_t *msg_numbers, uint32_t wait_ms,
                          uint32_t *server_connection_ref, pactum_conn_data *conn_data)
{
    if (versions == nullptr || msg_numbers == nullptr || server_connection_ref == nullptr ||
        version_count == 0 || version_count > PACTUM_MAX_VERSIONS)
        return PACTUM_ERR_ARGUMENT;
    if (int32_t failed = send_request(server_mbox, procedure_ref, connection_ref, version_count,
                                      versions, msg_numbers))
        return failed;

    const uint32_t cfm_no = msg_numbers[PACTUM_MSG_CONNECT_CFM];
    const uint32_t rej_no = msg_numbers[PACTUM_MSG_CONNECT_REJ];
    const uint32_t filter[] = {2, cfm_no, rej_no};
    // Fixed once, after the send, so that stale answers cannot restart the wait: with 5000 ms
    // allowed and one dropped after 1200, the next receive gets 3800.
    const long long deadline = now_ms() + (wait_ms != 0 ? wait_ms : PACTUM_DEFAULT_WAIT_MS);
    // With 0 ms left, one more receive still picks up an answer that is already queued.
    for (long long left; (left = deadline - now_ms()) >= 0;) {
        LumoMessage answer = LumoMessage::receive(filter, static_cast<uint32_t>(left), server_mbox,
                                                  LumoPlace{__FILE__, __LINE__});
        if (!answer)
            return PACTUM_ERR_NO_REPLY;
        pactum_connect_cfm cfm{};
        pactum_connect_rej rej{};
        // The filter admits two numbers, so whatever is not a confirm is a reject.
        if (answer.word(0) != cfm_no) {
            if (read_layout(answer, rej) && rej.procedure_ref == procedure_ref &&
                rej.connection_ref == connection_ref)
                return rej.reason != 0 ? static_cast<int32_t>(rej.reason) : PACTUM_ERR_REJECTED;
        } else if (read_layout(answer, cfm) && cfm.procedure_ref == procedure_ref &&
                   cfm.connection_ref == connection_ref) {
            if (!offered(cfm.version, version_count, versions))
                return PACTUM_ERR_VERSION;
            *server_connection_ref = cfm.server_connection_ref;
            if (conn_data != nullptr)
                *conn_data = {server_mbox, procedure_ref, cfm.server_connection_ref, cfm.version};
            return 0;
        }
    }
    return PACTUM_ERR_NO_REPLY;
}
