// A real LTTng user-space tracing session for one test, through the
// lttng-sessiond that `lttng` reaches (root's for root; for an ordinary user
// the machine's when in the tracing group, else their own):
//
//   LttngSession session;
//   ASSERT_TRUE(session.enable_events("com_korvel_tav_libmorvin:*", "TRACE_ERR"));
//   ASSERT_EQ(session.run([] { reboot_history(0, &out); return 0; }), 0);
//   for (const LttngEvent &e : session.events()) ...
//
// Each session has a unique name and its own output folder, so tests run in
// parallel. A user-space session would otherwise record every process of the
// user that has the events, so it records only the one child process that
// run() forks: the session starts with an empty process inclusion set, and
// the child waits on a pipe until its vpid has been added and the session
// started. Every event also carries its vpid, and events of any other process
// are dropped (and fail the test). run() stops and destroys the session and
// reads the trace back with babeltrace2. Failures of the tools are reported
// with their output as test failures.
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "morvin_base/unique_fd.h"

struct LttngEvent {
    std::string name;            // full name, "com_korvel_tav_libmorvin:ERROR"
    std::optional<int> loglevel; // as babeltrace2 shows it, when it does
    // The payload fields in recorded order. Strings are unquoted and
    // unescaped ("\n" becomes a line feed); other values as printed.
    std::vector<std::pair<std::string, std::string>> fields;

    std::vector<std::string> field_names() const;
    // The value of a field; empty when there is none (see has_field).
    std::string field(const std::string &field_name) const;
    bool has_field(const std::string &field_name) const;
};

// The name and output folder of a tracing session that this process owns: a
// folder /tmp/morvin-lttng-<unique> and the session morvin-test-<unique>
// named after it. The process owns both for as long as it keeps the
// folder's file "owner" locked, whatever process-id namespace either side
// runs in; whoever makes the next one destroys the sessions and removes the
// folders whose owner has gone (a test killed by its time-out, say). The
// folder goes with the object, unless the test failed: then it is kept and
// named. Destroying the session itself is the owner's part, before this
// object goes.
class LttngSessionFolder {
  public:
    LttngSessionFolder();
    ~LttngSessionFolder();
    LttngSessionFolder(const LttngSessionFolder &) = delete;
    LttngSessionFolder &operator=(const LttngSessionFolder &) = delete;

    // False when the folder could not be made (see the test's failures).
    bool ok() const { return static_cast<bool>(owner_); }
    const std::string &session_name() const { return session_name_; }
    const std::string &path() const { return path_; }

  private:
    std::string session_name_;
    std::string path_;
    morvin::base::UniqueFd owner_;
};

class LttngSession {
  public:
    LttngSession();
    ~LttngSession();
    LttngSession(const LttngSession &) = delete;
    LttngSession &operator=(const LttngSession &) = delete;

    // False when the session could not be created (see the test's failures).
    bool ok() const { return created_; }

    // lttng enable-event --userspace PATTERN [--loglevel=LOGLEVEL]: a log
    // level range, that level and the more severe ones.
    [[nodiscard]] bool enable_events(const std::string &pattern,
                                     const std::string &loglevel = std::string());

    // Forks a child that runs `scenario` once only it is traced, and returns
    // the child's exit status (the scenario's result), 128 + signal when a
    // signal ended it, or -1 when the run itself failed. The child ends with
    // _exit: nothing of the test's own state is torn down there. A session
    // runs once.
    int run(const std::function<int()> &scenario);

    // After run(): the events of the child, in order.
    const std::vector<LttngEvent> &events() const { return events_; }
    // After run(): the trace's metadata as TSDL text (empty without a trace).
    std::string metadata() const;

    // Runs `lttng ARGS...`; returns its exit status and, when asked, what it
    // printed (stdout and stderr together).
    static int lttng(const std::vector<std::string> &args, std::string *output = nullptr);
    // The same, as a step of the test: false, and a failure of the test with
    // lttng's output, when it fails.
    static bool command(const std::vector<std::string> &args);

  private:
    bool read_back();
    void destroy();

    // None in the traced child of an emulated run, whose parent owns them.
    std::optional<LttngSessionFolder> folder_;
    std::string name_;
    bool created_ = false;
    bool started_ = false;
    bool ran_ = false;
    long child_vpid_ = 0;
    std::vector<LttngEvent> events_;
};
