// A plain reference of the history reader for tests and the fuzz target:
// the byte-by-byte backward stepping and the two passes, done the obvious
// way with stdio (seek back two, read one; then getline, strtok, sscanf),
// on "/var/log/vask/vask" read whole into memory (without a record still
// being written at a page boundary), clearing it as the reader does (the
// file read, by its path; anything but a regular file is left alone).
// Compared with reboot_history on the same file, it must give the same
// result, records, traces and file; it holds nothing back from memory.
#pragma once

#include "trace_capture.h"

#include <cstdint>
#include <string>
#include <vector>

#include "morvin.h"

struct HistoryOutcome {
    int32_t result = 0;
    int32_t count = 0;
    bool entries_null = true;
    std::vector<reboot_description> records;
    // "EVENT: msg", in order, as TraceCapture::lines() gives them.
    std::vector<std::string> traces;
    // The same events whole (file, line, obj); only library_history fills it.
    std::vector<TraceEvent> events;
};

HistoryOutcome model_history(int32_t requested);

// reboot_history itself, seen through a TraceCapture; frees the array.
HistoryOutcome library_history(int32_t requested);

// Field by field, for readable failures.
std::string describe(const reboot_description &record);
