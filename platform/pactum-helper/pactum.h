/*
 * Connection set-up helper of the board (substitute): pactum() opens a
 * connection between the calling thread and a server over the mailbox
 * message service (lumo.h).
 *
 * The exchange. The caller hands over seven message numbers, in this order
 * (PACTUM_MSG_* are their positions):
 *   0 connect request      client to server
 *   1 connect confirm      server to client
 *   2 connect reject       server to client
 *   3 disconnect request   reserved for closing a connection
 *   4 disconnect confirm   reserved
 *   5 disconnect reject    reserved
 *   6 connection lost      reserved for the server's indication
 * This helper uses the first three; it never sends the others and ignores
 * them. All fields are 32-bit unsigned, native byte order:
 *
 *   connect request, 16 + 4 * version_count bytes (pactum_connect_req):
 *     msg_no, procedure_ref, connection_ref (the client's own, which the
 *     server quotes in everything it sends on the connection),
 *     version_count, then version_count protocol versions the client
 *     speaks, most preferred first.
 *   connect confirm, 20 bytes (pactum_connect_cfm):
 *     msg_no, procedure_ref (the request's), connection_ref (the client's,
 *     quoted), server_connection_ref (the server's own, which the client
 *     quotes in every request), version (one of those offered).
 *   connect reject, 16 bytes (pactum_connect_rej):
 *     msg_no, procedure_ref (the request's), connection_ref (the client's,
 *     quoted), reason (the server's, non-zero).
 *
 * The request is sent from the calling thread's mailbox; the answer is
 * awaited there, from the server's mailbox only. An answer that is shorter
 * than its layout or quotes another procedure_ref or connection_ref (say a
 * late answer to an earlier set-up) is released and the wait goes on.
 */
#ifndef PACTUM_H
#define PACTUM_H

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

#define PACTUM_MSG_CONNECT_REQ 0
#define PACTUM_MSG_CONNECT_CFM 1
#define PACTUM_MSG_CONNECT_REJ 2
#define PACTUM_MSG_DISCONNECT_REQ 3
#define PACTUM_MSG_DISCONNECT_CFM 4
#define PACTUM_MSG_DISCONNECT_REJ 5
#define PACTUM_MSG_CONNECTION_LOST 6
#define PACTUM_MSG_COUNT 7

/** The most protocol versions a client may offer. */
#define PACTUM_MAX_VERSIONS 16u
/** The wait for the server's answer when the caller passes 0. */
#define PACTUM_DEFAULT_WAIT_MS 5000u

/* The helper's own failure reasons. A server's reasons are its own
   non-zero values; servers should not use these. */
/** No answer from the server within the wait. */
#define PACTUM_ERR_NO_REPLY (-1)
/** A missing pointer, or a version count of 0 or above PACTUM_MAX_VERSIONS. */
#define PACTUM_ERR_ARGUMENT (-2)
/** The request could not be sent (no such mailbox). */
#define PACTUM_ERR_SEND (-3)
/** The server rejected the set-up with reason 0. */
#define PACTUM_ERR_REJECTED (-4)
/** The server confirmed a protocol version that was not offered. */
#define PACTUM_ERR_VERSION (-5)

typedef struct pactum_connect_req {
    uint32_t msg_no;
    uint32_t procedure_ref;
    uint32_t connection_ref;
    uint32_t version_count;
    /* followed by version_count versions */
} pactum_connect_req;

typedef struct pactum_connect_cfm {
    uint32_t msg_no;
    uint32_t procedure_ref;
    uint32_t connection_ref;
    uint32_t server_connection_ref;
    uint32_t version;
} pactum_connect_cfm;

typedef struct pactum_connect_rej {
    uint32_t msg_no;
    uint32_t procedure_ref;
    uint32_t connection_ref;
    uint32_t reason;
} pactum_connect_rej;

/** What pactum() learned of a connection it set up. */
typedef struct pactum_conn_data {
    uint32_t server_mbox;           /**< the server's mailbox */
    uint32_t procedure_ref;         /**< of the set-up */
    uint32_t server_connection_ref; /**< the server's connection_ref */
    uint32_t version;               /**< the protocol version agreed */
} pactum_conn_data;

/**
 * Sets up a connection with the server at mailbox `server_mbox`: sends the
 * connect request and waits for the confirm or reject, at most `wait_ms`
 * milliseconds (0: PACTUM_DEFAULT_WAIT_MS). Runs in the calling thread.
 *
 * @param procedure_ref          of the set-up, quoted by the server
 * @param connection_ref         the client's own connection_ref
 * @param version_count          how many versions `versions` holds
 * @param versions               the protocol versions offered
 * @param msg_numbers            the seven message numbers, PACTUM_MSG_* order
 * @param server_connection_ref  out: the server's connection_ref
 * @param conn_data              out, may be null: what was agreed
 * @return 0 when the connection stands (both outs written); otherwise the
 *         server's reason or one of PACTUM_ERR_* (outs untouched).
 */
int32_t pactum(uint32_t server_mbox, uint32_t procedure_ref, uint32_t connection_ref,
               uint32_t version_count, const uint32_t *versions, const uint32_t *msg_numbers,
               uint32_t wait_ms, uint32_t *server_connection_ref, pactum_conn_data *conn_data);

#ifdef __cplusplus
}
#endif

#endif
