// Whether this test program runs under user-mode emulation: the aarch64
// suite runs under qemu-aarch64, which sets MORVIN_EMULATOR. A test that
// truly cannot run there says why and is skipped, never silently:
//
//     MORVIN_SKIP_UNDER_EMULATION("qemu-user does not emulate <what>");
#pragma once

#include <gtest/gtest.h>

#include <cstdlib>

namespace emulation {

// The emulator's name, or nullptr when the program runs natively.
inline const char *emulator()
{
    const char *name = std::getenv("MORVIN_EMULATOR");
    return name != nullptr && name[0] != '\0' ? name : nullptr;
}

} // namespace emulation

#define MORVIN_SKIP_UNDER_EMULATION(reason)                                                        \
    do {                                                                                           \
        if (const char *emulator_name = emulation::emulator())                                     \
            GTEST_SKIP() << "cannot run under " << emulator_name << ": " << (reason);              \
    } while (0)
