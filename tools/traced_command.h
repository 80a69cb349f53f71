// The command that morvin trace records, run so that its processes can be
// told from every other: in a time namespace of its own, which every
// process it starts inherits and no other process has. A time namespace
// with no clock offset (which is what a new one has) changes nothing a
// program sees beyond /proc/PID/ns/time; a session's filter on LTTng's
// time_ns context then records exactly those processes.
#pragma once

#include <signal.h>
#include <sys/types.h>

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>

#include "morvin_base/unique_fd.h"

namespace trace {

// The signals morvin trace waits for instead of dying of them: the
// interrupts (SIGINT, SIGTERM, SIGHUP, SIGQUIT) and SIGCHLD are blocked and
// taken with wait(), and SIGPIPE is ignored, so that every road out of
// morvin trace ends its session. Everything is set back when it goes.
class Signals {
  public:
    Signals();
    ~Signals();
    Signals(const Signals &) = delete;
    Signals &operator=(const Signals &) = delete;

    // Waits up to `timeout` (forever when negative) for one of the signals;
    // its number, or 0 when the time was over.
    int wait(std::chrono::milliseconds timeout, siginfo_t *info = nullptr) const;
    // An interrupt that is already there, taken; 0 when none.
    int pending_interrupt() const;
    static bool is_interrupt(int signal);
    // Whether a signal came from a process (kill, sigqueue) rather than
    // from the terminal, which sends its signals to the whole foreground
    // group, COMMAND's processes too.
    static bool sent_by_a_process(const siginfo_t &info);

    // The signal mask and SIGPIPE as they were: in a child about to run a
    // program, and when the object goes.
    void restore() const;

  private:
    sigset_t blocked_;
    sigset_t old_mask_;
    struct sigaction old_pipe_;
};

class TracedCommand {
  public:
    // `argv` (ended by a null pointer) must outlive the object.
    TracedCommand(char *const argv[], const Signals &signals) : argv_(argv), signals_(signals) {}
    // Before start(): the holder is told to go away. After it: waits for
    // the command's end.
    ~TracedCommand();
    TracedCommand(const TracedCommand &) = delete;
    TracedCommand &operator=(const TracedCommand &) = delete;

    // Starts the holder: a process that makes the time namespace (for an
    // ordinary user inside a user namespace of its own, in which the user
    // keeps their ids) and waits. Returns the namespace's inode number, as
    // LTTng's time_ns context gives it, or nullopt with `error` set.
    std::optional<uint64_t> prepare(std::string &error);
    // The holder starts the command as its child, in the namespace, and
    // passes its end on.
    bool start();
    // Passes a signal that a process sent to morvin trace on to the command.
    void forward(int signal) const;
    // After SIGCHLD: true when the command has ended.
    bool ended();

    // After ended(): the command's exit status (128 + N when signal N ended
    // it; 127 when it was not found, 126 when it could not be run), and why
    // it did not run, when it did not.
    int status() const { return status_; }
    const std::string &run_error() const { return run_error_; }

  private:
    [[noreturn]] void hold(int report, int go, int exec_failure) const;
    void collect(int wait_status);

    char *const *argv_;
    const Signals &signals_;
    pid_t holder_ = -1;
    morvin::base::UniqueFd go_;
    morvin::base::UniqueFd exec_failure_;
    int status_ = -1;
    std::string run_error_;
};

} // namespace trace
