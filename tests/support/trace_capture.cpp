#include "trace_capture.h"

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

template <typename Probe>
lttng_ust_tracepoint_probe probe(Probe fn)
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

}  // namespace

TraceCapture::TraceCapture()
{
    clear();
    for (Hook &hook : g_hooks) {
        __atomic_store_n(&hook.tracepoint.probes, hook.probes, __ATOMIC_RELEASE);
        __atomic_store_n(&hook.tracepoint.state, 1, __ATOMIC_RELEASE);
    }
}

TraceCapture::~TraceCapture()
{
    for (Hook &hook : g_hooks) {
        __atomic_store_n(&hook.tracepoint.state, 0, __ATOMIC_RELEASE);
        __atomic_store_n(&hook.tracepoint.probes, nullptr, __ATOMIC_RELEASE);
    }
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
