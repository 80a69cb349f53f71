// Reading recorded CTF traces back with libbabeltrace2, for morvin trace.
#pragma once

#include <cstdint>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <vector>

struct bt_plugin;

namespace trace {

// One recorded event.
struct Event {
    int64_t time_ns = 0;         // since the epoch
    std::string name;            // full name, "com_korvel_tav_libmorvin:INFO"
    std::optional<int> loglevel; // LTTng's number, when the trace has one
    std::string procname;        // empty when unknown
    std::optional<int64_t> vpid; // as the process saw itself
    std::optional<int64_t> vtid;
    nlohmann::ordered_json fields; // the payload, an object in recorded order
};

struct Reading {
    std::vector<Event> events;       // in time order
    uint64_t discarded = 0;          // events the tracer lost (full buffers)
    std::vector<std::string> unread; // traces that could not be read whole
};

// Reads traces with babeltrace2's CTF source and muxer, which it loads once
// (from the system's plugin folder or $BABELTRACE_PLUGIN_PATH).
class Reader {
  public:
    Reader();
    ~Reader();
    Reader(const Reader &) = delete;
    Reader &operator=(const Reader &) = delete;

    // Empty when the plugins were found, else what is missing.
    const std::string &problem() const { return problem_; }

    // Reads every trace under `folder` (each folder holding a "metadata"
    // file is one: one per process with per-process buffers, and one per
    // chunk when the session was rotated) and merges their events by time.
    // A trace that cannot be read is named in `unread`, and the events read
    // from it before it failed are kept; not one whose process ended before
    // its channel was set up, which holds no event. A folder without a
    // trace gives no events.
    Reading read(const std::string &folder) const;

  private:
    bool read_one(const std::string &trace, Reading &reading) const;

    const bt_plugin *ctf_ = nullptr;
    const bt_plugin *utils_ = nullptr;
    std::string problem_;
};

} // namespace trace
