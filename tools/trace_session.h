// A recording session of the library's events through liblttng-ctl, for
// morvin trace: which session daemon answers, and one session of a unique
// name with per-user buffers, destroyed by its owner's end whatever the
// road to it.
#pragma once

#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>

namespace trace {

// The provider whose events are recorded.
inline constexpr const char *kProvider = "com_korvel_tav_libmorvin";

// The provider's log levels by the name of the event that carries each
// ("ERROR" is LTTng's TRACE_ERR, 3; "TRACE7" its TRACE_DEBUG, 14). The
// name is matched in any case; nullopt for an unknown one.
std::optional<int> level_by_name(const std::string &name);
// The names level_by_name knows, for messages: "ERROR, INFO, TRACE1, ...".
std::string level_names();

// Whether the session daemon that liblttng-ctl picks for this user answers
// (root: root's; an ordinary user: root's when in the tracing group and it
// runs, else the user's own under $LTTNG_HOME or $HOME). The question is
// asked in a child process, given up after `timeout`, so that a daemon that
// accepts connections and never answers cannot hang the caller. Empty when
// it answers, else one line of what is wrong and what to start.
std::string check_daemon(std::chrono::milliseconds timeout);

class Session {
  public:
    // A new session "morvin-trace-PID-RANDOM" that writes into `output`
    // (an absolute path the daemon sees under the same name), with one
    // user-space channel of per-user buffers and an event rule for every
    // event of the provider at `level` or more severe (every level when
    // nullopt) that passes `filter` (none when empty). Every event carries
    // the vpid, vtid and procname contexts. Nullptr with `error` set when
    // the daemon refused any of it; nothing is left behind then.
    static std::unique_ptr<Session> create(const std::string &output, std::optional<int> level,
                                           const std::string &filter, std::string &error);
    // Stops and destroys the session unless finish() did.
    ~Session();
    Session(const Session &) = delete;
    Session &operator=(const Session &) = delete;

    bool start(std::string &error);
    // Closes the current trace chunk, so that what was recorded so far can
    // be read: returns the folder of the closed chunk, or nullopt with
    // `error` set.
    std::optional<std::string> rotate(std::string &error);
    // Stops recording (waiting until every buffer is written) and destroys
    // the session. When rotate() was used, `last_chunk` names the folder of
    // the last chunk, which the destruction closes; else it stays empty.
    bool finish(std::string &last_chunk, std::string &error);

  private:
    explicit Session(std::string name) : name_(std::move(name)) {}
    bool configure(std::optional<int> level, const std::string &filter, std::string &error);

    std::string name_;
    bool started_ = false;
    bool finished_ = false;
};

} // namespace trace
