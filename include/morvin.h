/*
 * libmorvin: the restart library of the radio board.
 *
 * An application links libmorvin.so.0 to order a restart of the board, to
 * have one of its threads warned shortly before a restart, to ask in which
 * boot mode the board came up, and to read back the last restart records.
 * Build with `pkg-config --cflags --libs morvin`, or in CMake with
 * find_package(morvin) and the target morvin::morvin.
 *
 * Every function runs to its end in the calling thread and may block it, as
 * each description says. The library starts no thread, writes nothing to
 * standard output or standard error, and reports what it does only through
 * LTTng-UST trace events of the provider "com_korvel_tav_libmorvin".
 * Environment variables (SYS_LF_PID, SYS_MODE, SYS_CUR_SLOT,
 * SYS_RESET_CAUSE, SYS_RESTART_CAUSE), which the board sets at its start,
 * are read at each call, never cached and never written.
 *
 * Threads. These functions may be called from several threads at once:
 * reboot_immediate(), reboot_crash(), reboot_vask_write(),
 * reboot_vask_update(), reboot_power_cycle(), reboot_power_cycle_supported(),
 * reboot_get_current_mode(), reboot_event_server_restart_notice(),
 * reboot_notify(), reboot_notification() (one subscription per thread),
 * reboot_history(), the ordered restarts (reboot_with_pid(),
 * reboot_with_slot(), reboot_with_current_slot(), reboot_test_with_pid(),
 * reboot_test_with_slot(), reboot_with_pid2()) and the three LMC-server
 * functions. The ordered restarts and the LMC-server functions share one
 * process-wide connection to the LMC server, which a lock guards: each
 * query gets the answer to its own request, and no caller waits out
 * another's reply. Two broadcasts at once (two restarts ordered at the same
 * time) share the acknowledgement pipe and may each wait out their
 * time-out. No function may run while another thread changes the
 * environment (setenv(), putenv()).
 *
 * Texts are NUL-terminated byte strings; every comparison with a fixed text
 * is exact and case-sensitive. A text argument may be null only where its
 * description says so.
 *
 * This header compiles as C99 or later and as C++98 or later.
 */
#ifndef MORVIN_H
#define MORVIN_H

#include <stddef.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

/* ------------------------------------------------------------------------ */
/* Version                                                                  */
/* ------------------------------------------------------------------------ */

/**
 * The version of libmorvin that this header belongs to. The soname stays
 * libmorvin.so.0 for every 0.x release.
 */
#define MORVIN_VERSION_MAJOR 0
#define MORVIN_VERSION_MINOR 1
#define MORVIN_VERSION_PATCH 0

/** One number for a version, ordered as the versions are:
 *  `#if MORVIN_VERSION_NUMBER >= MORVIN_VERSION_ENCODE(0, 2, 0)`. */
#define MORVIN_VERSION_ENCODE(major, minor, patch) (((major) << 16) | ((minor) << 8) | (patch))
/** The version of this header as one number. */
#define MORVIN_VERSION_NUMBER                                                                      \
    MORVIN_VERSION_ENCODE(MORVIN_VERSION_MAJOR, MORVIN_VERSION_MINOR, MORVIN_VERSION_PATCH)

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

/**
 * Restart-type codes handed to the board restart. Each comes with the
 * reason text and the restart-type name of its record (see
 * reboot_description):
 *   REBOOT_TYPE_CRASH                      "Program Crash", "Cold"
 *   REBOOT_TYPE_ORDERED                    "Ordered restart" (or "Ordered
 *                                          restart - <number>"), "Cold"
 *   REBOOT_TYPE_ORDERED_WITH_TEST          "Ordered restart", "Coldwtest"
 *   REBOOT_TYPE_IMMEDIATE                  "Ordered immediate restart", "Cold"
 *   REBOOT_TYPE_ORDERED_INSTALLATION_TEST  "Ordered installation test", "Cold"
 */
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

/** The answer of reboot_power_cycle_supported() when the board can be
 *  power-cycled. */
#define REBOOT_POWER_CYCLE_SUPPORTED 0

/** Answers of reboot_get_current_mode(). */
#define REBOOT_MODE_AUBOOT 0
#define REBOOT_MODE_OTHER 1
#define REBOOT_MODE_ORDERED_INSTALLATION_TEST 2
#define REBOOT_MODE_ORDERED_WITH_TEST 3

/**
 * Values of reboot_description.restart_kind, from the restart-type name of
 * the record: REBOOT_KIND_COLD_WITH_TEST for "Coldwtest" (the records of
 * REBOOT_TYPE_ORDERED_WITH_TEST), REBOOT_KIND_WARM for "Warm" (which the
 * library never writes), and REBOOT_KIND_COLD for "Cold" (every other
 * restart type) and for any other name. A name counts by its beginning:
 * "Warmstart" is REBOOT_KIND_WARM.
 */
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
 *
 * The texts are read back from the event-log service's file, which keeps
 * each record as one line: a text that was null or empty when the record
 * was written reads back as the service writes it in its place, "-" on the
 * simulated board (whose service also writes "$" and control characters as
 * "_"), and white space around a text is gone.
 */
typedef struct reboot_description {
    /** The ordering program, as the `program` argument gave it. */
    char program[64];
    /** The reason text: "Ordered restart", "Ordered restart - <number>",
     *  "Ordered installation test", "Ordered immediate restart" or "Program
     *  Crash" for the records that the library writes. */
    char reason[64];
    /** The caller's free text (`extra`); for a crash record the value that
     *  SYS_LF_PID had. */
    char extra[138];
    /** Always empty (all zero), also for crash records. */
    char load_module[64];
    /** The time stamp that the event-log service gave the record. On the
     *  simulated board: the local time of the board (its TZ), as
     *  "YYYY-MM-DD HH:MM:SS.mmm" with milliseconds and no zone, e.g.
     *  "2025-01-07 10:12:31.482". */
    char time[24];
    /** The pid as decimal text: "0" for every record that the library
     *  writes but the crash record, which carries the `pid` given to
     *  reboot_crash(). */
    char pid[10];
    /** REBOOT_KIND_*, from the restart-type name of the record. */
    int32_t restart_kind;
    /** The number of a reason "Ordered restart - <number>" (from
     *  reboot_with_pid2()), else REBOOT_REASON_NONE. */
    uint32_t reboot_reason;
} reboot_description;

/**
 * The callback of reboot_notification(), called in the subscribed thread.
 *
 * @param cause     the notification's cause, as the broadcaster gave it to
 *                  reboot_notify() (0 from an ordered restart).
 * @param text      the notification's text (from an ordered restart:
 *                  "<reason>; <extra>"); it points into the subscriber's own
 *                  copy of the record and is valid only during the call.
 * @param user_data the `user_data` given to reboot_notification().
 */
typedef void (*reboot_notification_callback)(int32_t cause, const char *text, void *user_data);

/* A compile-time check of this header's layouts, in every language version
 * that the header supports; `name` names the check in the compiler's
 * message. */
#if defined(__cplusplus) && __cplusplus >= 201103L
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

/*
 * After a restart is ordered. On the board the restart ends the calling
 * process, as a rule before the call returns. A call that returns has
 * handed the order to the board (for reboot_immediate() and reboot_crash(),
 * when it returns REBOOT_RESULT_OK): the application treats the board as
 * going down, starts no new work and leaves no state half-written, and then
 * waits to be ended or exits. The simulated board (morvin-sim) lets the
 * process go on until the run ends, and starts the next boot then.
 */

/**
 * Restarts the board at once, with no LMC server, event-server notice or
 * subscriber notification. Sets boot mode 1 first when SYS_MODE is unset or
 * "AUBOOT", then writes the restart record (reason "Ordered immediate
 * restart", restart-type name "Cold", pid 0) and asks the board to restart
 * slot REBOOT_LMC_NONE with REBOOT_TYPE_IMMEDIATE. Does not wait.
 *
 * @param program the name of the ordering program, for the record.
 * @param extra   a free text for the record; may be null.
 * @return the board restart's result, unchanged: REBOOT_RESULT_OK when the
 *         restart was ordered.
 */
int32_t reboot_immediate(const char *program, const char *extra);

/**
 * Restarts the board after a program crash. Writes the record "Program
 * Crash" (restart-type name "Cold") with `program`, `pid`, `rank`,
 * `load_module` and, as extra text, the value of SYS_LF_PID (none when
 * unset); never touches the boot mode; then asks the board to restart slot
 * REBOOT_LMC_NONE with REBOOT_TYPE_CRASH. Does not wait.
 *
 * @param program     the name of the program that crashed.
 * @param pid         its process id; reboot_history() gives it back as text.
 * @param rank        a number of the caller's for the record, written
 *                    unchanged; reboot_history() does not give it back.
 * @param load_module the load module that crashed, for the record; may be
 *                    null. reboot_history() does not give it back.
 * @return the board restart's result, unchanged: REBOOT_RESULT_OK when the
 *         restart was ordered.
 */
int32_t reboot_crash(const char *program, int32_t pid, int32_t rank, const char *load_module);

/**
 * Writes one record through the event-log service, with these arguments
 * unchanged, and nothing else: no restart-log note, no restart. Blocks only
 * for the one write of the event-log service. reboot_history() reads the
 * record back (see reboot_description).
 *
 * @param reason            the reason text.
 * @param program           the ordering program.
 * @param pid               a process id, given back as text.
 * @param restart_type_name the restart-type name, e.g. "Cold" (see
 *                          REBOOT_KIND_*).
 * @param rank              a number for the record; not given back.
 * @param load_module       a load module; may be null; not given back.
 * @param extra             a free text; may be null.
 * @return the event-log service's result, unchanged (0 when written).
 */
int32_t reboot_vask_write(const char *reason, const char *program, int32_t pid,
                          const char *restart_type_name, int32_t rank, const char *load_module,
                          const char *extra);

/**
 * Writes the restart record that an ordered restart of `restart_type` would
 * write, without restarting: the restart-log note always, and an event-log
 * record (pid 0) for REBOOT_TYPE_ORDERED, REBOOT_TYPE_ORDERED_WITH_TEST and
 * REBOOT_TYPE_ORDERED_INSTALLATION_TEST only. Blocks only for the writes
 * of the two log services.
 *
 * @param program      the ordering program, for the record.
 * @param extra        a free text for the record; may be null.
 * @param restart_type a REBOOT_TYPE_* code; any other value, and
 *                     REBOOT_TYPE_CRASH and REBOOT_TYPE_IMMEDIATE, write the
 *                     note alone.
 */
void reboot_vask_update(const char *program, const char *extra, uint32_t restart_type);

/* ------------------------------------------------------------------------ */
/* Ordered restarts                                                         */
/* ------------------------------------------------------------------------ */

/*
 * An ordered restart finds the LMC concerned through the LMC server (reply
 * awaited up to 5 s), writes the restart record (pid 0), applies the
 * boot-mode rule where needed (boot mode 1 when SYS_MODE is unset or
 * "AUBOOT", if the LMC's entry asks for it or no particular LMC is
 * restarted), tells the event server "XLL_Restart" with the notice text
 * "<reason>; <extra>" cut to 203 characters (answer awaited up to 10 s; a
 * null `extra` shows as an empty text), warns every subscribed thread (their
 * acknowledgements awaited up to 5 s), and asks the board to restart. It can
 * block its caller for about 20 s in all when no service answers. Once the
 * record is written nothing stops it: what the services answer does not
 * change its result.
 *
 * Several threads may order restarts at once (see Threads above): each gets
 * the LMC server's answer to its own query. When the call returns, see
 * "After a restart is ordered" above.
 *
 * In each: `program` names the ordering program and `extra` is a free text
 * (may be null), both for the record and `extra` for the notice too.
 */

/**
 * Ordered restart (REBOOT_TYPE_ORDERED) of the LMC whose pid text is `pid`.
 * When no LMC matches or the LMC server cannot be reached, the whole board
 * (REBOOT_LMC_NONE) is restarted.
 *
 * @param program the ordering program.
 * @param extra   a free text; may be null.
 * @param pid     the LMC's pid text; null or empty means the value of
 *                SYS_LF_PID.
 * @return REBOOT_RESULT_OK, always.
 */
int32_t reboot_with_pid(const char *program, const char *extra, const char *pid);

/**
 * Ordered restart (REBOOT_TYPE_ORDERED) of `slot`, which the LMC server must
 * confirm.
 *
 * @param program the ordering program.
 * @param extra   a free text; may be null.
 * @param slot    the LMC's slot, 0 and up. A negative slot is handed to the
 *                board restart unchanged, with no LMC server exchange.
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
 * @param program the ordering program.
 * @param extra   a free text; may be null.
 * @return as reboot_with_slot(); REBOOT_RESULT_INVALID_ARGUMENT when
 *         SYS_CUR_SLOT is unset, in which case nothing is ordered.
 */
int32_t reboot_with_current_slot(const char *program, const char *extra);

/**
 * As reboot_with_pid(), as a restart with test or an installation test.
 *
 * @param program           the ordering program.
 * @param extra             a free text; may be null.
 * @param installation_test zero: a restart with test
 *                          (REBOOT_TYPE_ORDERED_WITH_TEST, record "Ordered
 *                          restart", "Coldwtest"); non-zero: an installation
 *                          test (REBOOT_TYPE_ORDERED_INSTALLATION_TEST,
 *                          record "Ordered installation test", "Cold").
 * @param pid               as for reboot_with_pid().
 * @return REBOOT_RESULT_OK, always.
 */
int32_t reboot_test_with_pid(const char *program, const char *extra, int32_t installation_test,
                             const char *pid);

/**
 * As reboot_with_slot(), as a restart with test or an installation test.
 *
 * @param program           the ordering program.
 * @param extra             a free text; may be null.
 * @param installation_test as for reboot_test_with_pid().
 * @param slot              as for reboot_with_slot().
 * @return as reboot_with_slot().
 */
int32_t reboot_test_with_slot(const char *program, const char *extra, int32_t installation_test,
                              int32_t slot);

/* ------------------------------------------------------------------------ */
/* Typed request, power cycle, boot-mode query                              */
/* ------------------------------------------------------------------------ */

/**
 * One entry for several orders, chosen by `request`. Blocks as the order it
 * runs.
 *
 * @param program       the ordering program.
 * @param reboot_reason for REBOOT_REQUEST_ORDERED only: the number that the
 *                      reason text "Ordered restart - <reboot_reason>" of its
 *                      record carries, and that reboot_history() gives back
 *                      in reboot_description.reboot_reason.
 * @param request       REBOOT_REQUEST_ORDERED: reboot_with_pid() with that
 *                      reason text; REBOOT_REQUEST_ORDERED_WITH_TEST and
 *                      REBOOT_REQUEST_INSTALLATION_TEST:
 *                      reboot_test_with_pid() with zero and non-zero
 *                      `installation_test`; REBOOT_REQUEST_POWER_CYCLE:
 *                      reboot_power_cycle(0), which uses none of the other
 *                      arguments.
 * @param extra         a free text; may be null.
 * @param pid           as for reboot_with_pid().
 * @return REBOOT_RESULT_OK for the ordered requests; the result of
 *         reboot_power_cycle() for the power cycle;
 *         REBOOT_RESULT_INVALID_ARGUMENT, with nothing done, for any other
 *         request.
 */
int32_t reboot_with_pid2(const char *program, uint32_t reboot_reason, uint32_t request,
                         const char *extra, const char *pid);

/**
 * Power-cycles the board: when the board supports it, tells the event server
 * "XLL_Restart" and then "XLL_PowerCycle" (each with an empty text, each
 * answer awaited up to 10 s) and orders the power cycle. Writes no restart
 * record, applies no boot-mode rule and warns no subscriber. When the call
 * returns REBOOT_RESULT_OK, see "After a restart is ordered" above.
 *
 * @param kind handed unchanged to the reset-memory service, whose meaning
 *             it is (which power cycle of those the board offers);
 *             reboot_with_pid2() passes 0. The simulated board records it
 *             and treats every kind alike.
 * @return REBOOT_RESULT_OK when the power cycle was ordered;
 *         REBOOT_RESULT_UNREACHABLE when the board cannot be power-cycled
 *         (nothing sent) or the order failed.
 */
int32_t reboot_power_cycle(int32_t kind);

/**
 * Asks the reset-memory service whether the board can be power-cycled. Does
 * not block.
 *
 * @return REBOOT_POWER_CYCLE_SUPPORTED (0) when it can; any other value
 *         (the service's answer, unchanged) when it cannot.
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
 * The connection is process-wide and guarded: the LMC server functions may
 * be called from several threads at once, each query getting the answer to
 * its own request.
 *
 * @return 0 when the connection stands; 1 when the server was not found;
 *         any other value: the set-up's failure reason.
 */
int32_t reboot_lmc_server_init(void);

/**
 * Asks the LMC server whether `slot` holds a valid LMC. Needs a connection
 * from reboot_lmc_server_init(). Waits up to 5 s for the reply.
 *
 * @param slot           the slot: a position in the server's list, from 0.
 * @param need_boot_mode set to 1 when the slot's entry asks for the boot mode
 *                       to be set; never set to 0, so the caller sets it to
 *                       0 first. May be null: the caller does not want the
 *                       flag, the query answers as usual and writes nothing.
 * @return 0 when the slot holds a valid LMC; 1 when it does not, is not in
 *         the list, or no acceptable reply came.
 */
int32_t reboot_lmc_server_check_lmc(uint32_t slot, char *need_boot_mode);

/**
 * Finds the slot of the first valid LMC whose pid text equals `pid`. Needs a
 * connection from reboot_lmc_server_init(). Waits up to 5 s for the reply.
 *
 * @param pid            the pid text to look for; may be null (no match).
 * @param need_boot_mode set to 1 when the entry found asks for the boot mode
 *                       to be set or no LMC matched; never set to 0, so the
 *                       caller sets it to 0 first. May be null: the caller
 *                       does not want the flag, the query answers as usual
 *                       and writes nothing.
 * @return the slot; REBOOT_LMC_NONE when none matches, `pid` is null, or no
 *         acceptable reply came.
 */
int32_t reboot_lmc_server_get_lmc_from_pid(const char *pid, char *need_boot_mode);

/* ------------------------------------------------------------------------ */
/* Event server                                                             */
/* ------------------------------------------------------------------------ */

/**
 * Sends the event `event_name` with `text` to the event server (mailbox
 * "EVENT_SERVER") and waits up to 10 s for its confirm or reject. The
 * outcome is only traced. An answer that comes after the 10 s stays queued
 * for the thread and is taken by its next notice, whose trace then tells
 * that answer: answers carry nothing that ties them to their notice.
 *
 * @param event_name the event, e.g. "XLL_Restart"; cut to 31 bytes. When
 *                   null, an error is traced and nothing is sent.
 * @param text       the text that goes with it; may be empty; null is sent
 *                   as an empty text.
 */
void reboot_event_server_restart_notice(const char *event_name, const char *text);

/* ------------------------------------------------------------------------ */
/* Restart notification                                                     */
/* ------------------------------------------------------------------------ */

/*
 * No security boundary: the pipes under "/run/restart" are shared by every
 * process and writable by any local process. Any of them can wake a
 * subscriber with a record of its own, hold up a broadcast until its
 * time-out, or end a broadcast's wait early with acknowledgements of its
 * own. Build no access control or authentication on this channel.
 */

/**
 * Warns every thread subscribed through reboot_notification(), in any
 * process, and waits until all that were reached have acknowledged or
 * `timeout` seconds have passed. Never blocks on a subscriber beyond that.
 * The outcome is only traced. From its first broadcast on, the process
 * ignores SIGPIPE. Only acknowledgements written during this broadcast's
 * wait count, each thread id once. Two broadcasts at once are not
 * coordinated: each counts whatever acknowledgements it reads.
 *
 * @param cause   the cause handed to each subscriber's callback; the
 *                library's own ordered restarts send 0.
 * @param text    the text handed to each callback; cut to 203 characters;
 *                null broadcasts an empty text.
 * @param timeout the time for all acknowledgements together, in seconds; a
 *                negative time-out counts as 0.
 */
void reboot_notify(int32_t cause, const char *text, int32_t timeout);

/**
 * Takes over the calling thread to warn it of the next restart: creates the
 * thread's pipe under "/run/restart/notifications", blocks until a broadcast
 * arrives, calls `callback` once with its cause and text and `user_data`,
 * acknowledges, and then sleeps until the restart ends the process. Give it
 * a thread that has nothing else to do; each thread of a process may
 * subscribe. A callback that takes longer than the broadcaster waits (5 s
 * for an ordered restart) is not waited for.
 *
 * @param causes      the restart causes of interest, `cause_count` of them;
 *                    must not be null. Only their presence is tested: the
 *                    entries are not read, and the callback is called for
 *                    every notification, whatever its cause.
 * @param cause_count the number of entries in `causes`; at least 1 (a count
 *                    below 1 counts as missing causes).
 * @param callback    called once, in this thread, with the notification's
 *                    cause and text; must not be null.
 * @param user_data   handed to `callback` unchanged; may be null.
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
 * @param requested how many of the last records are wanted, 1 and up; more
 *                  than 10 gives 10.
 * @param count     set to the number of records in *entries.
 * @param entries   set to an array of *count records, allocated with
 *                  malloc(); the caller releases it with free(). Null when
 *                  no array is given.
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
