#include "trace_capture.h"

#include <dlfcn.h>
#include <lttng/tracepoint-types.h>

#include <mutex>

extern "C" {
extern struct lttng_ust_tracepoint lttng_ust_tracepoint_com_korvel_tav_libmorvin___ERROR;
extern struct lttng_ust_tracepoint lttng_ust_tracepoint_com_korvel_tav_libmorvin___INFO;
extern struct lttng_ust_tracepoint lttng_ust_tracepoint_com_korvel_tav_libmorvin___TRACE1;
extern struct lttng_ust_tracepoint lttng_ust_tracepoint_com_korvel_tav_libmorvin___TRACE2;
}

namespace {

std::mutex g_mutex;
std::vector<TraceEvent> g_events;

void record(TraceEvent event)
{
    std::lock_guard lock(g_mutex);
    g_events.push_back(std::move(event));
}

const char *text(const char *s)
{
    return s != nullptr ? s : "<null>";
}

void on_error(void *, const char *file, unsigned line, const char *msg)
{
    record({"ERROR", text(file), line, "", text(msg)});
}

void on_info(void *, const char *file, unsigned line, const char *msg)
{
    record({"INFO", text(file), line, "", text(msg)});
}

void on_trace1(void *, const char *file, unsigned line, const char *obj, const char *msg)
{
    record({"TRACE1", text(file), line, text(obj), text(msg)});
}

void on_trace2(void *, const char *file, unsigned line, const char *obj, const char *msg)
{
    record({"TRACE2", text(file), line, text(obj), text(msg)});
}

template <typename Probe> lttng_ust_tracepoint_probe probe(Probe fn)
{
    return {reinterpret_cast<void (*)(void)>(fn), nullptr};
}

// Each probe list ends with an empty entry, as the tracepoint's caller
// expects.
lttng_ust_tracepoint_probe g_error[] = {probe(on_error), {nullptr, nullptr}};
lttng_ust_tracepoint_probe g_info[] = {probe(on_info), {nullptr, nullptr}};
lttng_ust_tracepoint_probe g_trace1[] = {probe(on_trace1), {nullptr, nullptr}};
lttng_ust_tracepoint_probe g_trace2[] = {probe(on_trace2), {nullptr, nullptr}};

struct Hook {
    lttng_ust_tracepoint &tracepoint;
    lttng_ust_tracepoint_probe *probes;
};

Hook g_hooks[] = {
    {lttng_ust_tracepoint_com_korvel_tav_libmorvin___ERROR, g_error},
    {lttng_ust_tracepoint_com_korvel_tav_libmorvin___INFO, g_info},
    {lttng_ust_tracepoint_com_korvel_tav_libmorvin___TRACE1, g_trace1},
    {lttng_ust_tracepoint_com_korvel_tav_libmorvin___TRACE2, g_trace2},
};

// LTTng-UST's own probe registry (liblttng-ust-tracepoint, 2.13). A probe
// registered there stays connected when a tracing session anywhere on the
// machine enables or disables the library's events, which rewrites the
// tracepoints of every registered process; a probe stored straight into the
// tracepoint would be dropped then.
struct Registry {
    int (*add)(const char *, const char *, void (*)(void), void *, const char *);
    int (*remove)(const char *, const char *, void (*)(void), void *);
    void (*prune)();
};

Registry registry()
{
    Registry r{};
    r.add = reinterpret_cast<decltype(r.add)>(
        dlsym(RTLD_DEFAULT, "lttng_ust_tp_probe_register_queue_release"));
    r.remove = reinterpret_cast<decltype(r.remove)>(
        dlsym(RTLD_DEFAULT, "lttng_ust_tp_probe_unregister_queue_release"));
    r.prune = reinterpret_cast<decltype(r.prune)>(
        dlsym(RTLD_DEFAULT, "lttng_ust_tp_probe_prune_release_queue"));
    return r;
}

bool connect(const Registry &r, Hook &hook)
{
    const lttng_ust_tracepoint &tp = hook.tracepoint;
    return r.add && r.remove && r.prune &&
           r.add(tp.provider_name, tp.event_name, hook.probes[0].func, nullptr, tp.signature) == 0;
}

} // namespace

TraceCapture::TraceCapture()
{
    clear();
    Registry r = registry();
    for (Hook &hook : g_hooks) {
        if (connect(r, hook))
            continue;
        __atomic_store_n(&hook.tracepoint.probes, hook.probes, __ATOMIC_RELEASE);
        __atomic_store_n(&hook.tracepoint.state, 1, __ATOMIC_RELEASE);
    }
}

TraceCapture::~TraceCapture()
{
    Registry r = registry();
    for (Hook &hook : g_hooks) {
        const lttng_ust_tracepoint &tp = hook.tracepoint;
        if (r.remove &&
            r.remove(tp.provider_name, tp.event_name, hook.probes[0].func, nullptr) == 0)
            continue;
        __atomic_store_n(&hook.tracepoint.state, 0, __ATOMIC_RELEASE);
        __atomic_store_n(&hook.tracepoint.probes, nullptr, __ATOMIC_RELEASE);
    }
    if (r.prune)
        r.prune();
    // Taken under the lock, so that what threads still alive recorded
    // before (a parked subscriber, say) is ordered before the end of the
    // process, which destroys the list without taking it.
    clear();
}

std::vector<TraceEvent> TraceCapture::events() const
{
    std::lock_guard lock(g_mutex);
    return g_events;
}

std::vector<std::string> TraceCapture::lines() const
{
    std::vector<std::string> out;
    for (const TraceEvent &e : events())
        out.push_back(e.str());
    return out;
}

void TraceCapture::clear()
{
    std::lock_guard lock(g_mutex);
    g_events.clear();
}
