/*
 * Mailbox message service of the board (substitute).
 *
 * Every thread has one mailbox, made on its first call that needs it, and
 * known by a 32-bit mailbox id (on the simulated board: the thread's kernel
 * thread id). A thread may give its mailbox names that other processes find
 * with __lumo_locate(). Messages are buffers from the service: a hidden
 * header (size, sender) precedes the payload, and the payload's first 32-bit
 * word, `msg_no`, is the message number written at allocation.
 *
 * The board's own service offers five of these calls: __lumo_locate,
 * __lumo_alloc, __lumo_send, __lumo_receive and __lumo_free. The others are
 * marked "substitute only: the board's service has no such call"; they
 * serve the simulated servers, the tests and the simulator, and neither
 * they nor the hidden header may be relied on by code that runs on the
 * board.
 *
 * Delivery runs over Unix-domain datagram sockets under the service's
 * runtime directory: $LUMO_RUNTIME_DIR when set and not empty, else
 * "/run/lumo". It holds
 *   mailbox/<id>   the socket of each live mailbox
 *   name/<name>    a symbolic link to the mailbox that holds the name
 * and is created when first needed. Processes meet only when they use the
 * same directory.
 *
 * Ownership: a buffer returned by __lumo_alloc() or __lumo_receive() belongs
 * to the caller until it hands it to __lumo_send() (which always takes it
 * over, even when sending fails) or releases it with __lumo_free(). Both set
 * the caller's variable to null.
 *
 * Every call ends with two debug arguments, a text and a number (a source
 * file and line, or "" and 0); the service names them when it stops a
 * process for a misused buffer. The lumo_*() macros pass __FILE__ and
 * __LINE__.
 *
 * Thread safety: every call may be made from any thread; each works on the
 * calling thread's own mailbox. A child made by fork() starts without a
 * mailbox and gets its own on first use.
 *
 * Frames. A message travels as one datagram: a lumo_frame_header (the magic
 * number LUMO_FRAME_MAGIC, the sender, the payload size) followed by the
 * payload, the same bytes that precede the payload in memory. A received
 * frame shorter than its header, with another magic number, a size that
 * differs from what arrived, less than a message number (4 bytes) or more
 * than LUMO_MAX_SIZE of payload is dropped unread.
 */
#ifndef LUMO_H
#define LUMO_H

#include <stddef.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

/** As the sender of __lumo_send(): the calling thread's own mailbox. */
#define LUMO_OWN_MAILBOX 0xFFF00000u
/** As the sender of __lumo_receive(): a message from any mailbox. */
#define LUMO_ANY_SENDER 0xFFF11111u
/** The result of __lumo_locate() when no live mailbox has the name. */
#define LUMO_NO_MAILBOX 0xFFFFFFFFu
/** As the time-out of __lumo_receive(): wait as long as it takes. */
#define LUMO_WAIT_FOREVER 0xFFFFFFFFu
/** The largest payload that can be sent, in bytes. */
#define LUMO_MAX_SIZE 65536u
/** The longest mailbox name, in bytes without the NUL. */
#define LUMO_NAME_MAX 63u
/** The first word of every frame ("LUMO" in memory on a little-endian board). */
#define LUMO_FRAME_MAGIC 0x4F4D554Cu

typedef struct lumo_frame_header {
    uint32_t magic;  /**< LUMO_FRAME_MAGIC */
    uint32_t sender; /**< the sending mailbox */
    uint64_t size;   /**< payload bytes that follow */
} lumo_frame_header;

/**
 * Finds the live mailbox that holds `name`. Does not block.
 * @return its id; LUMO_NO_MAILBOX when no mailbox holds the name or the one
 *         that held it has gone.
 */
uint32_t __lumo_locate(const char *name, const char *dbg_text, int dbg_number);

/**
 * Allocates a message of `size` payload bytes (at least 4) whose first word
 * holds `msg_no`; the other bytes are undefined for the caller (this
 * substitute zeroes them, so that bytes a sender leaves unwritten never carry
 * stale memory to the receiving process). Never returns null: when
 * memory is exhausted the process is stopped, as on the board. A message
 * larger than LUMO_MAX_SIZE can be allocated but not sent.
 * @return the payload; the caller owns it.
 */
void *__lumo_alloc(size_t size, uint32_t msg_no, const char *dbg_text, int dbg_number);

/**
 * Sends the message held by *msg to the mailbox `to`, with `from` as its
 * sender (LUMO_OWN_MAILBOX: the calling thread's mailbox, made if needed).
 * Takes the message over in every case and sets *msg to null. Waits at most
 * one second for room when the receiver's queue is full.
 * @return 0 when delivered to the mailbox; -1 with errno set when it was not
 *         (no such mailbox, too large, no room in time); the message is
 *         released then.
 */
int32_t __lumo_send(void **msg, uint32_t to, uint32_t from, const char *dbg_text, int dbg_number);

/**
 * Returns the first message of the calling thread's mailbox that matches
 * both `filter` and `from`, waiting up to `timeout_ms` milliseconds (0: only
 * what is there already; LUMO_WAIT_FOREVER: no limit). `filter` is a count
 * followed by that many message numbers; a null filter or a count of 0
 * accepts every number. `from` is the one accepted sender, or
 * LUMO_ANY_SENDER. Messages that don't match stay queued, in their order,
 * for later receives of the same thread. The wait ends at its deadline on
 * CLOCK_MONOTONIC: signals do not end it early, and neither they nor a stop
 * of the process (SIGSTOP, then SIGCONT) make it longer.
 * @return the message, owned by the caller; null when none matched in time.
 */
void *__lumo_receive(const uint32_t *filter, uint32_t timeout_ms, uint32_t from,
                     const char *dbg_text, int dbg_number);

/** Releases the message held by *msg (nothing when it is null) and sets
 *  *msg to null. */
void __lumo_free(void **msg, const char *dbg_text, int dbg_number);

/** Substitute only: the board's service has no such call.
 *  @return the sender of the message held by *msg, as received;
 *  LUMO_NO_MAILBOX for a message allocated and not yet sent. */
uint32_t __lumo_sender(void **msg, const char *dbg_text, int dbg_number);

/** Substitute only: the board's service has no such call.
 *  @return the payload size in bytes of the message held by *msg, as
 *  allocated or as received. */
size_t __lumo_size(void **msg, const char *dbg_text, int dbg_number);

/**
 * Substitute only: the board's service has no such call.
 *
 * Gives the calling thread's mailbox the name `name` (1 to LUMO_NAME_MAX
 * bytes, no "/", not "." or ".."), for as long as the thread lives. A name
 * left behind by a mailbox that has gone is taken over.
 * @return 0; -1 with errno set: EINVAL for a bad name, EADDRINUSE when a live
 *         mailbox holds it, or the reason the mailbox could not be made.
 */
int32_t __lumo_name(const char *name, const char *dbg_text, int dbg_number);

/** Substitute only: the board's service has no such call.
 *  @return the id of the calling thread's mailbox (made if needed), or
 *  LUMO_NO_MAILBOX when it cannot be made (errno set). */
uint32_t __lumo_own_mailbox(const char *dbg_text, int dbg_number);

/**
 * Substitute only: the board's service has no such call.
 *
 * For event loops: a descriptor of the calling thread's mailbox that polls
 * readable when a frame has arrived; follow with __lumo_receive(..., 0, ...).
 * Messages already queued by earlier receives do not make it readable. The
 * service keeps the descriptor; never close it.
 * @return the descriptor, or -1 with errno set.
 */
int __lumo_descriptor(const char *dbg_text, int dbg_number);

/** Buffers handed out and given back by this process since it started. */
typedef struct lumo_counts {
    uint64_t allocated; /**< by __lumo_alloc() and __lumo_receive() */
    uint64_t released;  /**< by __lumo_free() and __lumo_send() */
} lumo_counts;

/** Substitute only: the board's service has no such call.
 *  For tests: the process's buffer counts. allocated - released is the
 *  number of messages the process still holds. */
void __lumo_counts(lumo_counts *counts, const char *dbg_text, int dbg_number);

/** Substitute only: the board's service has no such call.
 *  For tests: the descriptor of the calling thread's mailbox when the thread
 *  has made one, else -1. Unlike __lumo_descriptor(), it makes none. */
int __lumo_held_descriptor(const char *dbg_text, int dbg_number);

#define lumo_locate(name) __lumo_locate((name), __FILE__, __LINE__)
#define lumo_alloc(size, msg_no) __lumo_alloc((size), (msg_no), __FILE__, __LINE__)
#define lumo_send(msg, to, from) __lumo_send((msg), (to), (from), __FILE__, __LINE__)
#define lumo_receive(filter, timeout_ms, from)                                                     \
    __lumo_receive((filter), (timeout_ms), (from), __FILE__, __LINE__)
#define lumo_free(msg) __lumo_free((msg), __FILE__, __LINE__)
#define lumo_sender(msg) __lumo_sender((msg), __FILE__, __LINE__)
#define lumo_size(msg) __lumo_size((msg), __FILE__, __LINE__)
#define lumo_name(name) __lumo_name((name), __FILE__, __LINE__)
#define lumo_own_mailbox() __lumo_own_mailbox(__FILE__, __LINE__)
#define lumo_descriptor() __lumo_descriptor(__FILE__, __LINE__)

#ifdef __cplusplus
}
#endif

#endif
