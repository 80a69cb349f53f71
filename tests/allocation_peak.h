// The most heap memory that a stretch of code held at once: every block
// that the calling thread takes from the C library's allocator between
// start() and stop() counts with its requested size until it is released.
// Blocks of other threads, and blocks allocated before start(), are not
// counted. A program that links allocation_peak.cpp has its allocator
// calls counted this way: through the sanitizer's allocation hooks in a
// sanitized build, else through its own malloc family, which hands every
// call on to the C library's. Nothing is counted under valgrind, which takes
// the place of every allocator call.
#pragma once

#include <cstddef>

namespace allocation_peak {

void start();

struct Peak {
    size_t bytes = 0;     // the most held at once
    size_t blocks = 0;    // blocks allocated
    bool complete = true; // false when more blocks were held than can be followed
};

Peak stop();

} // namespace allocation_peak
