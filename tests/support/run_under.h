// How this test program runs: natively, under user-mode emulation (the
// aarch64 suite runs under qemu-aarch64, which sets MORVIN_EMULATOR) or under
// valgrind (scripts/memcheck.sh). A test that truly cannot run so says why
// and is skipped, never silently; the scripts list each skip with its
// reason (support/test_report.h):
//
//     MORVIN_SKIP_UNDER_EMULATION("qemu-user does not emulate <what>");
//     MORVIN_SKIP_UNDER_VALGRIND("<why>");
#pragma once

#include <gtest/gtest.h>

#include <cstdlib>

// The aarch64 build has no valgrind headers, and valgrind never runs it.
#if __has_include(<valgrind/valgrind.h>)
#include <valgrind/valgrind.h>
#endif

namespace run_under {

// The emulator's name, or nullptr when the program runs natively.
inline const char *emulator()
{
    const char *name = std::getenv("MORVIN_EMULATOR");
    return name != nullptr && name[0] != '\0' ? name : nullptr;
}

inline bool valgrind()
{
#ifdef RUNNING_ON_VALGRIND
    return RUNNING_ON_VALGRIND != 0;
#else
    return false;
#endif
}

} // namespace run_under

#define MORVIN_SKIP_UNDER_EMULATION(reason)                                                        \
    do {                                                                                           \
        if (const char *emulator_name = run_under::emulator())                                     \
            GTEST_SKIP() << "cannot run under " << emulator_name << ": " << (reason);              \
    } while (0)

#define MORVIN_SKIP_UNDER_VALGRIND(reason)                                                         \
    do {                                                                                           \
        if (run_under::valgrind())                                                                 \
            GTEST_SKIP() << "cannot run under valgrind: " << (reason);                             \
    } while (0)
