// Sees the library's trace events inside the test process, without a
// tracing session: while a TraceCapture lives, the ERROR, INFO, TRACE1 and
// TRACE2 tracepoints of the library are enabled and lead to a probe of the
// test's own that records each event with its fields. Tests of real
// tracing, through lttng-sessiond, use lttng_session.h instead.
#pragma once

#include <string>
#include <vector>

struct TraceEvent {
    std::string event; // "ERROR", "INFO", "TRACE1" or "TRACE2"
    std::string file;
    unsigned line = 0;
    std::string obj; // empty for ERROR and INFO
    std::string msg;

    std::string str() const { return event + ": " + msg; }
};

class TraceCapture {
  public:
    TraceCapture();
    ~TraceCapture();
    TraceCapture(const TraceCapture &) = delete;
    TraceCapture &operator=(const TraceCapture &) = delete;

    std::vector<TraceEvent> events() const;
    // "EVENT: msg" of each event, in order: easy to compare with a list.
    std::vector<std::string> lines() const;
    void clear();
};
