// Creates the provider's probes and tracepoint objects inside the library.
// They register with LTTng-UST when the library is loaded and unregister when
// it is unloaded; no caller initialises anything.
#define LTTNG_UST_TRACEPOINT_CREATE_PROBES
#define LTTNG_UST_TRACEPOINT_DEFINE
#include "trace_provider.h"

// Applications built against older LTTng-UST headers refer to the
// tracepoint objects and the provider by their earlier names. Those names
// are aliases of the very same objects. They are weak on purpose: when an
// executable refers to either name directly, the linker copies the object
// into it (a copy relocation) and, for a weak alias, gives both names to
// that one copy; with two strong names it would make two copies, and the
// old name would then see a state that LTTng-UST never changes.
#define MORVIN_TRACEPOINT_ALIAS(name)                                                              \
    extern "C"                                                                                     \
        __attribute__((weak, alias("lttng_ust_tracepoint_com_korvel_tav_libmorvin___" #name),      \
                       visibility("default"))) struct lttng_ust_tracepoint                         \
            __tracepoint_com_korvel_tav_libmorvin___##name;

MORVIN_TRACEPOINT_ALIAS(ERROR)
MORVIN_TRACEPOINT_ALIAS(INFO)
MORVIN_TRACEPOINT_ALIAS(STATE_CHANGE)
MORVIN_TRACEPOINT_ALIAS(TRACE1)
MORVIN_TRACEPOINT_ALIAS(TRACE2)
MORVIN_TRACEPOINT_ALIAS(TRACE3)
MORVIN_TRACEPOINT_ALIAS(TRACE4)
MORVIN_TRACEPOINT_ALIAS(TRACE5)
MORVIN_TRACEPOINT_ALIAS(TRACE6)
MORVIN_TRACEPOINT_ALIAS(TRACE7)
MORVIN_TRACEPOINT_ALIAS(REC_SIG)
MORVIN_TRACEPOINT_ALIAS(SEND_SIG)
MORVIN_TRACEPOINT_ALIAS(DATA)
MORVIN_TRACEPOINT_ALIAS(TRACE_UTS1)
MORVIN_TRACEPOINT_ALIAS(TRACE_UTS2)
MORVIN_TRACEPOINT_ALIAS(TRACE_UTS3)
MORVIN_TRACEPOINT_ALIAS(TRACE_UTS4)
MORVIN_TRACEPOINT_ALIAS(TRACE_UTS5)
MORVIN_TRACEPOINT_ALIAS(TRACE_UTS6)
MORVIN_TRACEPOINT_ALIAS(TRACE_UTS7)

extern "C"
    __attribute__((weak, alias("lttng_ust_tracepoint_provider_com_korvel_tav_libmorvin"),
                   visibility("default"))) int __tracepoint_provider_com_korvel_tav_libmorvin;
