/*
 * libmorvin: the restart library of the radio board.
 *
 * An application links libmorvin.so.0 to order a restart of the board, to
 * have one of its threads warned shortly before a restart, to ask in which
 * boot mode the board came up, and to read back the last restart records.
 *
 * Every function runs to its end in the calling thread and may block it, as
 * each description says. The library starts no thread, writes nothing to
 * standard output or standard error, and reports what it does only through
 * LTTng-UST trace events of the provider "com_korvel_tav_libmorvin".
 * Environment variables (SYS_LF_PID, SYS_MODE, SYS_CUR_SLOT,
 * SYS_RESET_CAUSE, SYS_RESTART_CAUSE) are read at each call, never cached.
 *
 * Texts are NUL-terminated byte strings; every comparison with a fixed text
 * is exact and case-sensitive.
 *
 * This header compiles as C99 and as C++.
 */
#ifndef MORVIN_H
#define MORVIN_H

#include <stddef.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

/* ------------------------------------------------------------------------ */
/* Result codes                                                             */
/* ------------------------------------------------------------------------ */

/** Success. */
#define REBOOT_RESULT_OK 0
/** A by-slot restart found the LMC server unreachable, or a power cycle is
 *  not supported or failed. */
#define REBOOT_RESULT_UNREACHABLE (-1)
/** The LMC server rejected the slot of a by-slot restart. */
#define REBOOT_RESULT_REJECTED (-2)
/** An invalid argument: an unknown request, a count below 1, missing causes
 *  or callback, an unset SYS_CUR_SLOT. */
#define REBOOT_RESULT_INVALID_ARGUMENT (-3)
/** A directory, pipe, file or memory operation failed. */
#define REBOOT_RESULT_SYSTEM_ERROR (-4)

/* ------------------------------------------------------------------------ */
/* Restart types, slots, requests, boot modes, restart kinds                */
/* ------------------------------------------------------------------------ */

/** Restart-type codes handed to the board restart. */
#define REBOOT_TYPE_CRASH 0u
#define REBOOT_TYPE_ORDERED 256u
#define REBOOT_TYPE_ORDERED_WITH_TEST 512u
#define REBOOT_TYPE_IMMEDIATE 768u
#define REBOOT_TYPE_ORDERED_INSTALLATION_TEST 1024u

/** The slot that stands for no particular LMC. */
#define REBOOT_LMC_NONE 15

/** Requests of reboot_with_pid2(). Any other value, 3 included, is refused. */
#define REBOOT_REQUEST_ORDERED 0u
#define REBOOT_REQUEST_POWER_CYCLE 1u
#define REBOOT_REQUEST_ORDERED_WITH_TEST 2u
#define REBOOT_REQUEST_INSTALLATION_TEST 4u

/** Answers of reboot_get_current_mode(). */
#define REBOOT_MODE_AUBOOT 0
#define REBOOT_MODE_OTHER 1
#define REBOOT_MODE_ORDERED_INSTALLATION_TEST 2
#define REBOOT_MODE_ORDERED_WITH_TEST 3

/** Values of reboot_description.restart_kind. */
#define REBOOT_KIND_COLD 0
#define REBOOT_KIND_COLD_WITH_TEST 2
#define REBOOT_KIND_WARM 3

/** reboot_description.reboot_reason when the reason carries no number. */
#define REBOOT_REASON_NONE 4294967295u

/* ------------------------------------------------------------------------ */
/* Records                                                                  */
/* ------------------------------------------------------------------------ */

/**
 * One restart record, as reboot_history() returns it: 372 bytes, no gaps.
 * Every text is NUL-terminated and zero-padded to its width; a longer value
 * was cut to width minus one characters. Integers are in native byte order.
 */
typedef struct reboot_description {
    char program[64];       /**< the ordering program */
    char reason[64];        /**< the reason text, e.g. "Ordered restart" */
    char extra[138];        /**< the caller's free text */
    char load_module[64];   /**< always empty */
    char time[24];          /**< time stamp of the record */
    char pid[10];           /**< the pid, as text */
    int32_t restart_kind;   /**< REBOOT_KIND_* */
    uint32_t reboot_reason; /**< number of "Ordered restart - %u", else REBOOT_REASON_NONE */
} reboot_description;

/**
 * The callback of reboot_notification(): the cause and text of the
 * notification, and the caller's user_data unchanged. `text` points into the
 * subscriber's own copy of the record and is valid only during the call.
 */
typedef void (*reboot_notification_callback)(int32_t cause, const char *text, void *user_data);

#if defined(__cplusplus)
#define REBOOT_STATIC_ASSERT(cond, name) static_assert(cond, #name)
#elif defined(__STDC_VERSION__) && __STDC_VERSION__ >= 201112L
#define REBOOT_STATIC_ASSERT(cond, name) _Static_assert(cond, #name)
#else
#define REBOOT_STATIC_ASSERT(cond, name) typedef char reboot_static_assert_##name[(cond) ? 1 : -1]
#endif

REBOOT_STATIC_ASSERT(sizeof(reboot_description) == 372, description_size);
REBOOT_STATIC_ASSERT(offsetof(reboot_description, program) == 0, program_offset);
REBOOT_STATIC_ASSERT(offsetof(reboot_description, reason) == 64, reason_offset);
REBOOT_STATIC_ASSERT(offsetof(reboot_description, extra) == 128, extra_offset);
REBOOT_STATIC_ASSERT(offsetof(reboot_description, load_module) == 266, load_module_offset);
REBOOT_STATIC_ASSERT(offsetof(reboot_description, time) == 330, time_offset);
REBOOT_STATIC_ASSERT(offsetof(reboot_description, pid) == 354, pid_offset);
REBOOT_STATIC_ASSERT(offsetof(reboot_description, restart_kind) == 364, restart_kind_offset);
REBOOT_STATIC_ASSERT(offsetof(reboot_description, reboot_reason) == 368, reboot_reason_offset);

/* ------------------------------------------------------------------------ */
/* Immediate and crash restarts, restart records                            */
/* ------------------------------------------------------------------------ */

/**
 * Restarts the board at once, with no LMC server, event-server notice or
 * subscriber notification. Sets boot mode 1 first when SYS_MODE is unset or
 * "AUBOOT", then writes the restart record (reason "Ordered immediate
 * restart") and asks the board to restart slot REBOOT_LMC_NONE with
 * REBOOT_TYPE_IMMEDIATE. Does not wait.
 *
 * @return the board restart's result, unchanged.
 */
int32_t reboot_immediate(const char *program, const char *extra);

/**
 * Restarts the board after a program crash. Writes the record "Program
 * Crash" with `program`, `pid`, `rank`, `load_module` and, as extra text, the
 * value of SYS_LF_PID (none when unset); never touches the boot mode; then
 * asks the board to restart slot REBOOT_LMC_NONE with REBOOT_TYPE_CRASH.
 * Does not wait.
 *
 * @return the board restart's result, unchanged.
 */
int32_t reboot_crash(const char *program, int32_t pid, int32_t rank, const char *load_module);

/**
 * Writes one record through the event-log service, with these arguments
 * unchanged. Writes no restart-log note. `load_module` and `extra` may be
 * null. Blocks only for the one write of the event-log service.
 *
 * @return the event-log service's result, unchanged.
 */
int32_t reboot_vask_write(const char *reason, const char *program, int32_t pid,
                          const char *restart_type_name, int32_t rank, const char *load_module,
                          const char *extra);

/**
 * Writes the restart record that an ordered restart of `restart_type` would
 * write, without restarting: the restart-log note always, and an event-log
 * record for REBOOT_TYPE_ORDERED, REBOOT_TYPE_ORDERED_WITH_TEST and
 * REBOOT_TYPE_ORDERED_INSTALLATION_TEST only. Blocks only for the writes
 * of the two log services.
 */
void reboot_vask_update(const char *program, const char *extra, uint32_t restart_type);

/* ------------------------------------------------------------------------ */
/* Ordered restarts                                                         */
/* ------------------------------------------------------------------------ */

/*
 * An ordered restart finds the LMC concerned through the LMC server (reply
 * awaited up to 5 s), writes the restart record, applies the boot-mode rule
 * where needed, tells the event server "XLL_Restart" with the notice text
 * "<reason>; <extra>" cut to 203 characters (answer awaited up to 10 s; a
 * null `extra` shows as an empty text), warns every subscribed thread (their
 * acknowledgements awaited up to 5 s), and asks the board to restart. It can
 * block its caller for about 20 s in all when no service answers.
 *
 * Only one thread of a process may order restarts at a time.
 */

/**
 * Ordered restart of the LMC whose pid text is `pid`; a null or empty `pid`
 * means the value of SYS_LF_PID. When no LMC matches or the LMC server cannot
 * be reached, the whole board (REBOOT_LMC_NONE) is restarted.
 *
 * @return REBOOT_RESULT_OK, always.
 */
int32_t reboot_with_pid(const char *program, const char *extra, const char *pid);

/**
 * Ordered restart of `slot`, which the LMC server must confirm. A negative
 * slot is handed to the board restart unchanged, with no LMC server exchange.
 *
 * @return REBOOT_RESULT_OK; REBOOT_RESULT_UNREACHABLE when the LMC server
 *         cannot be reached; REBOOT_RESULT_REJECTED when it rejects the slot.
 *         On either failure nothing was recorded, announced or restarted.
 */
int32_t reboot_with_slot(const char *program, const char *extra, int32_t slot);

/**
 * As reboot_with_slot(), with the slot read from SYS_CUR_SLOT as a base-10
 * integer (leading blanks and a sign allowed, conversion stops at the first
 * non-digit, no digits give 0).
 *
 * @return as reboot_with_slot(); REBOOT_RESULT_INVALID_ARGUMENT when
 *         SYS_CUR_SLOT is unset, in which case nothing is ordered.
 */
int32_t reboot_with_current_slot(const char *program, const char *extra);

/**
 * As reboot_with_pid(), as a restart with test (`installation_test` zero:
 * REBOOT_TYPE_ORDERED_WITH_TEST) or an installation test (non-zero:
 * REBOOT_TYPE_ORDERED_INSTALLATION_TEST).
 *
 * @return REBOOT_RESULT_OK, always.
 */
int32_t reboot_test_with_pid(const char *program, const char *extra, int32_t installation_test,
                             const char *pid);

/**
 * As reboot_with_slot(), as a restart with test or an installation test
 * (see reboot_test_with_pid()).
 *
 * @return as reboot_with_slot().
 */
int32_t reboot_test_with_slot(const char *program, const char *extra, int32_t installation_test,
                              int32_t slot);

/* ------------------------------------------------------------------------ */
/* Typed request, power cycle, boot-mode query                              */
/* ------------------------------------------------------------------------ */

/**
 * One entry for several orders, chosen by `request` (REBOOT_REQUEST_*):
 * REBOOT_REQUEST_ORDERED is an ordered restart by pid whose reason text is
 * "Ordered restart - <reboot_reason>"; REBOOT_REQUEST_ORDERED_WITH_TEST and
 * REBOOT_REQUEST_INSTALLATION_TEST are the tests by pid; and
 * REBOOT_REQUEST_POWER_CYCLE is reboot_power_cycle(0). Blocks as the order
 * it runs.
 *
 * @return REBOOT_RESULT_OK for the ordered requests; the result of
 *         reboot_power_cycle() for the power cycle;
 *         REBOOT_RESULT_INVALID_ARGUMENT, with nothing done, for any other
 *         request.
 */
int32_t reboot_with_pid2(const char *program, uint32_t reboot_reason, uint32_t request,
                         const char *extra, const char *pid);

/**
 * Power-cycles the board: when the board supports it, tells the event server
 * "XLL_Restart" and then "XLL_PowerCycle" (each answer awaited up to 10 s)
 * and orders the power cycle with `kind`. Writes no restart record.
 *
 * @return REBOOT_RESULT_OK when the power cycle was ordered;
 *         REBOOT_RESULT_UNREACHABLE when the board cannot be power-cycled
 *         (nothing sent) or the order failed.
 */
int32_t reboot_power_cycle(int32_t kind);

/**
 * @return 0 when the board can be power-cycled, any other value when it
 *         cannot (the reset-memory service's answer, unchanged). Does not
 *         block.
 */
int32_t reboot_power_cycle_supported(void);

/**
 * Tells in which mode the board came up, from SYS_RESET_CAUSE,
 * SYS_RESTART_CAUSE and SYS_MODE. Does not block.
 *
 * @return REBOOT_MODE_ORDERED_WITH_TEST or
 *         REBOOT_MODE_ORDERED_INSTALLATION_TEST when SYS_RESET_CAUSE is
 *         "SYSTEM" and SYS_RESTART_CAUSE is "ORDERED_WITH_TEST" or
 *         "ORDERED_INSTALLATION_TEST"; otherwise REBOOT_MODE_AUBOOT when
 *         SYS_MODE is "AUBOOT" or unset, REBOOT_MODE_OTHER for any other text.
 */
int32_t reboot_get_current_mode(void);

/* ------------------------------------------------------------------------ */
/* LMC server                                                               */
/* ------------------------------------------------------------------------ */

/**
 * Locates the LMC server (mailbox "lmc_server") and sets up the connection
 * with it, anew on every call. Blocks for as long as the set-up takes.
 * The connection is process-wide and unguarded: use it from one thread at a
 * time.
 *
 * @return 0 when the connection stands; 1 when the server was not found;
 *         any other value: the set-up's failure reason.
 */
int32_t reboot_lmc_server_init(void);

/**
 * Asks the LMC server whether `slot` holds a valid LMC. Needs a connection
 * from reboot_lmc_server_init(). Waits up to 5 s for the reply. Writes 1 to
 * *need_boot_mode when the slot's entry asks for the boot mode to be set;
 * never writes 0.
 *
 * @return 0 when the slot holds a valid LMC; 1 when it does not, is not in
 *         the list, or no acceptable reply came.
 */
int32_t reboot_lmc_server_check_lmc(uint32_t slot, char *need_boot_mode);

/**
 * Finds the slot of the first valid LMC whose pid text equals `pid`. Needs a
 * connection from reboot_lmc_server_init(). Waits up to 5 s for the reply.
 * Writes 1 to *need_boot_mode when the entry asks for it or no LMC matched;
 * never writes 0.
 *
 * @return the slot; REBOOT_LMC_NONE when none matches, `pid` is null, or no
 *         acceptable reply came.
 */
int32_t reboot_lmc_server_get_lmc_from_pid(const char *pid, char *need_boot_mode);

/* ------------------------------------------------------------------------ */
/* Event server                                                             */
/* ------------------------------------------------------------------------ */

/**
 * Sends the event `event_name` (cut to 31 bytes) with `text` to the event
 * server (mailbox "EVENT_SERVER") and waits up to 10 s for its confirm or
 * reject. The outcome is only traced. Neither argument may be null.
 */
void reboot_event_server_restart_notice(const char *event_name, const char *text);

/* ------------------------------------------------------------------------ */
/* Restart notification                                                     */
/* ------------------------------------------------------------------------ */

/**
 * Warns every thread subscribed through reboot_notification(), in any
 * process, with `cause` and `text` (cut to 203 characters), and waits until
 * all that were reached have acknowledged or `timeout` seconds have passed
 * (a negative time-out counts as 0). Never blocks on a subscriber beyond
 * that. The outcome is only traced. From its first broadcast on, the process
 * ignores SIGPIPE.
 */
void reboot_notify(int32_t cause, const char *text, int32_t timeout);

/**
 * Takes over the calling thread to warn it of the next restart: creates the
 * thread's pipe under "/run/restart/notifications", blocks until a broadcast
 * arrives, calls `callback` once with its cause and text and `user_data`,
 * acknowledges, and then sleeps until the restart ends the process.
 * `causes` must point to `cause_count` (at least 1) restart causes; the
 * callback is called whatever the notification's cause.
 *
 * @return only on failure: REBOOT_RESULT_INVALID_ARGUMENT when the causes or
 *         the callback are missing; REBOOT_RESULT_SYSTEM_ERROR when a
 *         directory, pipe or file operation failed (the trace names it).
 */
int32_t reboot_notification(const int32_t *causes, int32_t cause_count,
                            reboot_notification_callback callback, void *user_data);

/* ------------------------------------------------------------------------ */
/* Restart history                                                          */
/* ------------------------------------------------------------------------ */

/**
 * Reads the last `requested` restart records (at most 10), oldest first,
 * from the event-log file "/var/log/vask/vask". Does not block beyond the
 * file reads, and needs at most 64 KiB beside the array, however long the
 * lines. A file that ends inside a line at a page boundary is read without
 * that line (a record still being written). When the file is missing or
 * does not read back cleanly, it is created or emptied and the call succeeds
 * with no records; a link, a named pipe or anything else but a regular file
 * in its place is left as it is, with no records.
 *
 * @param entries set to an array of *count records, allocated with malloc();
 *        the caller releases it with free(). Null when no array is given.
 * @return REBOOT_RESULT_OK (*count may be 0); REBOOT_RESULT_INVALID_ARGUMENT
 *         when `requested` is below 1, or when `count` or `entries` is null
 *         (then nothing is touched); REBOOT_RESULT_SYSTEM_ERROR when the
 *         array cannot be allocated. Otherwise *count and *entries are set
 *         on every return.
 */
int32_t reboot_history(int32_t requested, int32_t *count, reboot_description **entries);

#ifdef __cplusplus
}
#endif

#endif /* MORVIN_H */
