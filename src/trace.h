// The one trace statement of the library.
//
//   MORVIN_TRACE(ERROR, "Failed to open %s (%s)\n", path, strerror(err));
//   MORVIN_TRACE(TRACE1, "Number of extracted vask lines = %d", lines);
//
// The event's enabled state is tested first; only when a tracing session
// has enabled it are the file name shortened, the message formatted (its
// arguments evaluated) and the event emitted. Events that carry an `obj`
// field always get "-". A trace statement never changes what its caller
// does.
#pragma once

#include "trace_provider.h"
#include "vexo.h"

#define MORVIN_TRACE_OBJ_ERROR
#define MORVIN_TRACE_OBJ_INFO
#define MORVIN_TRACE_OBJ_TRACE1 "-",
#define MORVIN_TRACE_OBJ_TRACE2 "-",

#define MORVIN_TRACE(event, ...)                                                               \
    do {                                                                                       \
        if (lttng_ust_tracepoint_enabled(com_korvel_tav_libmorvin, event)) {                   \
            const char *morvin_trace_file_ = vexo_short_fname(__FILE__);                       \
            const char *morvin_trace_msg_ = vexo_format_str(__VA_ARGS__);                      \
            lttng_ust_do_tracepoint(com_korvel_tav_libmorvin, event, morvin_trace_file_,       \
                                    __LINE__, MORVIN_TRACE_OBJ_##event morvin_trace_msg_);     \
        }                                                                                      \
    } while (0)
