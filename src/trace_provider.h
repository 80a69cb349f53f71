// The LTTng-UST provider of the library: its 20 events, their arguments,
// fields and log levels. Read several times by LTTng-UST's macros; include
// trace.h, not this file, to emit.
//
// <stddef.h> is read once only: LTTng-UST reads the rest of this file again
// inside its own definitions, where clang's <stddef.h> must not appear.
#ifndef MORVIN_TRACE_PROVIDER_INCLUDES
#define MORVIN_TRACE_PROVIDER_INCLUDES
#include <stddef.h>
#endif

#undef LTTNG_UST_TRACEPOINT_PROVIDER
// This is a bare token, not a string, because LTTng-UST pastes it into symbol names. The event
// definitions below, the macros in trace.h and the aliases in trace_probes.cpp each spell the same
// token out instead of using this macro, so a rename has to reach them all. For example, the event
// ERROR becomes the object lttng_ust_tracepoint_com_korvel_tav_libmorvin___ERROR, which is exactly
// the target string the alias for ERROR names. The definition stands outside the include guard, so
// each pass over the file sets it again, and the #undef before it lets it replace a value left by
// another provider's header.
#define LTTNG_UST_TRACEPOINT_PROVIDER com_korvel_tav_libmorvin

#undef LTTNG_UST_TRACEPOINT_INCLUDE
// The name under which <lttng/tracepoint-event.h>, included at the very end, reads this file again
// when probes are being created, as in trace_probes.cpp. That #include is issued from within
// LTTng-UST's own header, so the quoted name is not looked up beside this file: its directory must
// be on the compiler's include path, and renaming the file means changing this string. On those
// further passes MORVIN_TRACE_PROVIDER_H is already defined, and only
// LTTNG_UST_TRACEPOINT_HEADER_MULTI_READ lets the event list through the guard below, each time
// with the event macros meaning something different.
#define LTTNG_UST_TRACEPOINT_INCLUDE "trace_provider.h"

#if !defined(MORVIN_TRACE_PROVIDER_H) || defined(LTTNG_UST_TRACEPOINT_HEADER_MULTI_READ)
#define MORVIN_TRACE_PROVIDER_H

#include <lttng/tracepoint.h>

// file, line, msg
LTTNG_UST_TRACEPOINT_EVENT_CLASS(
    com_korvel_tav_libmorvin, message,
    LTTNG_UST_TP_ARGS(const char *, file, unsigned int, line, const char *, msg),
    LTTNG_UST_TP_FIELDS(lttng_ust_field_string(file, file)
                            lttng_ust_field_integer(unsigned int, line, line)
                                lttng_ust_field_string(msg, msg)))

// file, line, obj, msg
LTTNG_UST_TRACEPOINT_EVENT_CLASS(
    com_korvel_tav_libmorvin, object_message,
    LTTNG_UST_TP_ARGS(const char *, file, unsigned int, line, const char *, obj, const char *,
                      msg),
    LTTNG_UST_TP_FIELDS(lttng_ust_field_string(file, file)
                            lttng_ust_field_integer(unsigned int, line, line)
                                lttng_ust_field_string(obj, obj)
                                    lttng_ust_field_string(msg, msg)))

// file, line, sec, usec, process, msg, data
LTTNG_UST_TRACEPOINT_EVENT_CLASS(
    com_korvel_tav_libmorvin, timed_data,
    LTTNG_UST_TP_ARGS(const char *, file, unsigned int, line, unsigned int, sec, unsigned int,
                      usec, const char *, process, const char *, msg, const char *, data,
                      size_t, datalen),
    LTTNG_UST_TP_FIELDS(lttng_ust_field_string(file, file)
                            lttng_ust_field_integer(unsigned int, line, line)
                                lttng_ust_field_integer(unsigned int, sec, sec)
                                    lttng_ust_field_integer(unsigned int, usec, usec)
                                        lttng_ust_field_string(process, process)
                                            lttng_ust_field_string(msg, msg)
                                                lttng_ust_field_sequence(
                                                    unsigned char, data, data, size_t,
                                                    datalen)))

#define MORVIN_EVENT(klass, name, level)                                                       \
    LTTNG_UST_TRACEPOINT_EVENT_INSTANCE(com_korvel_tav_libmorvin, klass,                       \
                                        com_korvel_tav_libmorvin, name,                        \
                                        MORVIN_EVENT_ARGS_##klass)                             \
    LTTNG_UST_TRACEPOINT_LOGLEVEL(com_korvel_tav_libmorvin, name,                              \
                                  LTTNG_UST_TRACEPOINT_LOGLEVEL_##level)

#define MORVIN_EVENT_ARGS_message                                                              \
    LTTNG_UST_TP_ARGS(const char *, file, unsigned int, line, const char *, msg)
#define MORVIN_EVENT_ARGS_object_message                                                       \
    LTTNG_UST_TP_ARGS(const char *, file, unsigned int, line, const char *, obj, const char *, \
                      msg)
#define MORVIN_EVENT_ARGS_timed_data                                                           \
    LTTNG_UST_TP_ARGS(const char *, file, unsigned int, line, unsigned int, sec, unsigned int, \
                      usec, const char *, process, const char *, msg, const char *, data,      \
                      size_t, datalen)

MORVIN_EVENT(message, ERROR, ERR)
MORVIN_EVENT(message, INFO, INFO)
MORVIN_EVENT(object_message, STATE_CHANGE, DEBUG_SYSTEM)
MORVIN_EVENT(object_message, TRACE1, DEBUG_PROGRAM)
MORVIN_EVENT(object_message, TRACE2, DEBUG_PROCESS)
MORVIN_EVENT(object_message, TRACE3, DEBUG_MODULE)
MORVIN_EVENT(object_message, TRACE4, DEBUG_UNIT)
MORVIN_EVENT(object_message, TRACE5, DEBUG_FUNCTION)
MORVIN_EVENT(object_message, TRACE6, DEBUG_LINE)
MORVIN_EVENT(object_message, TRACE7, DEBUG)

LTTNG_UST_TRACEPOINT_EVENT(
    com_korvel_tav_libmorvin, REC_SIG,
    LTTNG_UST_TP_ARGS(const char *, file, unsigned int, line, const char *, obj, unsigned int,
                      sig_no, const char *, msg),
    LTTNG_UST_TP_FIELDS(lttng_ust_field_string(file, file)
                            lttng_ust_field_integer(unsigned int, line, line)
                                lttng_ust_field_string(obj, obj)
                                    lttng_ust_field_integer_hex(unsigned int, sig_no, sig_no)
                                        lttng_ust_field_string(msg, msg)))
LTTNG_UST_TRACEPOINT_LOGLEVEL(com_korvel_tav_libmorvin, REC_SIG,
                              LTTNG_UST_TRACEPOINT_LOGLEVEL_DEBUG_SYSTEM)

LTTNG_UST_TRACEPOINT_EVENT(
    com_korvel_tav_libmorvin, SEND_SIG,
    LTTNG_UST_TP_ARGS(const char *, file, unsigned int, line, const char *, obj, unsigned int,
                      sig_no, unsigned int, pid, const char *, msg),
    LTTNG_UST_TP_FIELDS(lttng_ust_field_string(file, file)
                            lttng_ust_field_integer(unsigned int, line, line)
                                lttng_ust_field_string(obj, obj)
                                    lttng_ust_field_integer_hex(unsigned int, sig_no, sig_no)
                                        lttng_ust_field_integer(unsigned int, pid, pid)
                                            lttng_ust_field_string(msg, msg)))
LTTNG_UST_TRACEPOINT_LOGLEVEL(com_korvel_tav_libmorvin, SEND_SIG,
                              LTTNG_UST_TRACEPOINT_LOGLEVEL_DEBUG_SYSTEM)

LTTNG_UST_TRACEPOINT_EVENT(
    com_korvel_tav_libmorvin, DATA,
    LTTNG_UST_TP_ARGS(const char *, file, unsigned int, line, const char *, obj, const char *,
                      msg, const char *, data, size_t, datalen),
    LTTNG_UST_TP_FIELDS(lttng_ust_field_string(file, file)
                            lttng_ust_field_integer(unsigned int, line, line)
                                lttng_ust_field_string(obj, obj)
                                    lttng_ust_field_string(msg, msg)
                                        lttng_ust_field_sequence(unsigned char, data, data,
                                                                 size_t, datalen)))
LTTNG_UST_TRACEPOINT_LOGLEVEL(com_korvel_tav_libmorvin, DATA,
                              LTTNG_UST_TRACEPOINT_LOGLEVEL_DEBUG)

MORVIN_EVENT(timed_data, TRACE_UTS1, DEBUG_PROGRAM)
MORVIN_EVENT(timed_data, TRACE_UTS2, DEBUG_PROCESS)
MORVIN_EVENT(timed_data, TRACE_UTS3, DEBUG_MODULE)
MORVIN_EVENT(timed_data, TRACE_UTS4, DEBUG_UNIT)
MORVIN_EVENT(timed_data, TRACE_UTS5, DEBUG_FUNCTION)
MORVIN_EVENT(timed_data, TRACE_UTS6, DEBUG_LINE)
MORVIN_EVENT(timed_data, TRACE_UTS7, DEBUG)

#endif  // MORVIN_TRACE_PROVIDER_H

#include <lttng/tracepoint-event.h>
