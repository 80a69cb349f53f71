// Marks a definition as part of the library's interface. Everything else is
// hidden; the linker version script states the same list.
#pragma once

#define MORVIN_EXPORT extern "C" __attribute__((visibility("default")))
