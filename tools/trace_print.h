// How morvin trace shows recorded events: a table, or one JSON object per
// line.
#pragma once

#include <string>
#include <vector>

#include "trace_reader.h"

namespace trace {

// The columns: TIME (local, to the microsecond), PROCESS (name[pid]), TID,
// LEVEL (the event's name without the provider's), WHERE (file:line) and
// MESSAGE (with the obj of an event that has one, where it is not "-", in
// brackets before it, and any other field after it as name=value).
std::vector<std::string> table_row(const Event &event);

// All of them as one table whose columns line up; "no events recorded"
// when there are none.
void print_table(const std::vector<Event> &events);

// {"time": "2024-05-01T09:12:44.838034355Z", "time_ns": ..., "procname":
// ..., "vpid": ..., "vtid": ..., "event": "INFO", "loglevel": 6, "file":
// ..., "line": ..., "msg": ...}: the payload's fields by their own names,
// texts as recorded (a final line break included), null for what the trace
// does not tell.
std::string json_line(const Event &event);

// Rows printed as they come (morvin trace --follow): columns of a fixed
// width, the heading before the first row.
class RowPrinter {
  public:
    void print(const Event &event);

  private:
    bool heading_printed_ = false;
};

} // namespace trace
