#include "allocation_peak.h"

#include <cstdlib>

#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
#define MORVIN_SANITIZED_ALLOCATOR 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer) || __has_feature(thread_sanitizer)
#define MORVIN_SANITIZED_ALLOCATOR 1
#endif
#endif

#ifdef MORVIN_SANITIZED_ALLOCATOR
// The sanitizer runtime's own (sanitizer/allocator_interface.h, which not
// every compiler installs).
extern "C" int __sanitizer_install_malloc_and_free_hooks(void (*malloc_hook)(const volatile void *,
                                                                             size_t),
                                                         void (*free_hook)(const volatile void *));
#endif

namespace {

// The blocks held by the counted thread, few by design: a plain table
// that allocates nothing itself.
struct Counter {
    static constexpr size_t kSlots = 64;
    const void *pointers[kSlots] = {};
    size_t sizes[kSlots] = {};
    size_t held = 0;
    allocation_peak::Peak peak;

    void allocated(const void *p, size_t size)
    {
        if (p == nullptr)
            return;
        ++peak.blocks;
        for (size_t i = 0; i < kSlots; ++i) {
            if (pointers[i] == nullptr) {
                pointers[i] = p;
                sizes[i] = size;
                held += size;
                if (held > peak.bytes)
                    peak.bytes = held;
                return;
            }
        }
        peak.complete = false;
    }

    void released(const void *p)
    {
        if (p == nullptr)
            return;
        for (size_t i = 0; i < kSlots; ++i) {
            if (pointers[i] == p) {
                pointers[i] = nullptr;
                held -= sizes[i];
                return;
            }
        }
    }
};

// Initial-exec TLS of the program itself: reaching it allocates nothing.
thread_local Counter *t_counter = nullptr;
thread_local Counter t_storage;

void on_allocated(const volatile void *p, size_t size)
{
    if (t_counter != nullptr)
        t_counter->allocated(const_cast<const void *>(p), size);
}

void on_released(const volatile void *p)
{
    if (t_counter != nullptr)
        t_counter->released(const_cast<const void *>(p));
}

#ifdef MORVIN_SANITIZED_ALLOCATOR
struct InstallHooks {
    InstallHooks() { __sanitizer_install_malloc_and_free_hooks(on_allocated, on_released); }
} g_install_hooks;
#endif

} // namespace

void allocation_peak::start()
{
    t_storage = Counter{};
    t_counter = &t_storage;
}

allocation_peak::Peak allocation_peak::stop()
{
    t_counter = nullptr;
    return t_storage.peak;
}

#ifndef MORVIN_SANITIZED_ALLOCATOR
// The program's own malloc, calloc, realloc and free: the library's calls
// bind to them, since the program comes first in the lookup order. Each is
// the C library's own, counted; the C library's other allocation calls
// give blocks of the same allocator, which this free releases as well.
extern "C" {
void *__libc_malloc(size_t) noexcept;
void *__libc_calloc(size_t, size_t) noexcept;
void *__libc_realloc(void *, size_t) noexcept;
void __libc_free(void *) noexcept;

__attribute__((visibility("default"))) void *malloc(size_t size) noexcept
{
    void *p = __libc_malloc(size);
    on_allocated(p, size);
    return p;
}

__attribute__((visibility("default"))) void *calloc(size_t n, size_t size) noexcept
{
    void *p = __libc_calloc(n, size);
    on_allocated(p, n * size);
    return p;
}

__attribute__((visibility("default"))) void *realloc(void *old, size_t size) noexcept
{
    void *p = __libc_realloc(old, size);
    if (p != nullptr || size == 0)
        on_released(old);
    on_allocated(p, size);
    return p;
}

__attribute__((visibility("default"))) void free(void *p) noexcept
{
    on_released(p);
    __libc_free(p);
}
}
#endif
