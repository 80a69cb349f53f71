// A private view of the board's fixed paths for one process tree: a new
// mount namespace with a fresh tmpfs on /run and on /var/log. An ordinary
// user also gets a user namespace in which they keep their own uid and gid
// and hold the capabilities over the sandbox's mounts that root holds in
// root's sandbox. The session daemon that the user's lttng(1) reaches
// outside stays reachable inside, where lttng(1) and LTTng-UST look for it
// (root's /run/lttng for root, the LTTng home folder for an ordinary user),
// so traced programs inside record into the sessions of that daemon. The
// machine's own /run and /var/log are never touched, and any number of
// sandboxes can run at once.
#pragma once

#include <string>

namespace morvin::sim {

// Set in the environment of every program inside a sandbox.
inline constexpr const char *kSandboxVariable = "MORVIN_SANDBOX";

struct SandboxOptions {
    // A directory of the host bound onto /var/log/vask, so that the event log
    // outlives the sandbox; empty for a fresh, empty one.
    std::string vask_directory;
    // A directory of the host bound onto /run in place of a fresh tmpfs, so
    // that what is left there outlives the sandbox; empty for a fresh one.
    // The session daemon stays reachable either way.
    std::string run_directory;
    // A process-id namespace of its own, with its own /proc: the program
    // runs as process 1 and sees only the sandbox's processes, and every
    // process left in the sandbox is killed when the program ends, as when
    // a board goes down.
    bool own_processes = false;
};

// After a failed exec of `program`: prints why, named after this program,
// and ends the process as a shell would, with 127 when `program` was not
// found and 126 when it could not be run.
[[noreturn]] void exit_after_failed_exec(const char *program);

// True when this process runs inside a sandbox.
bool inside_sandbox();

// Runs argv[0] (searched in PATH) with argv inside a new sandbox and waits
// for it. Returns its exit status, 128 + signal when a signal ended it, 127
// when it was not found, 126 when it could not be run, or 125 when the
// sandbox could not be made (the reason is on stderr).
int run_in_sandbox(char *const argv[], const SandboxOptions &options = {});

// For test programs: unless already inside, runs this very program again
// with the same arguments inside a new sandbox and returns its status (the
// caller exits with it). Returns -1 when already inside: go on.
int rerun_in_sandbox(char *const argv[]);

} // namespace morvin::sim
