// Run by test_tracing inside a tracing session: loads libmorvin.so.0 (the
// path in argv[1]) at run time, traces an ERROR event through it and
// unloads it, twice. It is linked neither with the library nor with
// LTTng-UST, so the first dlopen brings the tracer in and dlclose really
// unloads the library.
//
// Exit status: 0 when both events were emitted, 2 when the library does
// not load, 3 when its ERROR tracepoint is not enabled (the session's rule
// did not reach the loaded library), 4 when dlclose fails, 5 when the
// library stays loaded after dlclose.
#include <lttng/tracepoint-types.h>

#include <cstdio>
#include <dlfcn.h>
#include <initializer_list>

namespace {

using ErrorProbe = void (*)(void *data, const char *file, unsigned int line, const char *msg);

// Emits the library's ERROR event as a trace statement compiled against the
// library would: test the tracepoint's state, then call its probes.
bool emit_error(void *library, const char *msg)
{
    auto *tracepoint = static_cast<lttng_ust_tracepoint *>(
        dlsym(library, "lttng_ust_tracepoint_com_korvel_tav_libmorvin___ERROR"));
    if (tracepoint == nullptr || __atomic_load_n(&tracepoint->state, __ATOMIC_ACQUIRE) == 0)
        return false;
    lttng_ust_tracepoint_probe *probe = __atomic_load_n(&tracepoint->probes, __ATOMIC_ACQUIRE);
    for (; probe != nullptr && probe->func != nullptr; ++probe)
        reinterpret_cast<ErrorProbe>(probe->func)(probe->data, "tracing_dlopen_child.cpp", __LINE__,
                                                  msg);
    return true;
}

} // namespace

int main(int argc, char **argv)
{
    if (argc != 2)
        return 64;
    for (const char *msg : {"first load", "second load"}) {
        void *library = dlopen(argv[1], RTLD_NOW | RTLD_LOCAL);
        if (library == nullptr) {
            std::fprintf(stderr, "%s\n", dlerror());
            return 2;
        }
        if (!emit_error(library, msg))
            return 3;
        if (dlclose(library) != 0)
            return 4;
        if (dlopen(argv[1], RTLD_NOW | RTLD_NOLOAD) != nullptr)
            return 5;
    }
    return 0;
}
