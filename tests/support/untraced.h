// Benchmarks measure the library as on a board where no tracing session
// records its events: a session of the machine that has enabled them would
// have every message formatted and recorded, and the figures would be those
// of tracing. Fuzz targets that count their descriptors run untraced too: a
// session that another program starts hands every traced process
// descriptors for its buffers, at any moment. Inside a sandbox,
// run_untraced() hides the tracing daemons' sockets and starts the program
// again, so that its LTTng-UST, which looks for a daemon when the program
// is loaded, finds none.
#pragma once

#include <sys/mount.h>
#include <unistd.h>

#include <climits>
#include <cstdio>
#include <cstdlib>
#include <optional>

#include "sandbox.h"

namespace untraced {

// True at once in the second start. In the first, returns only when the
// new start failed: false, with the reason on stderr.
[[nodiscard]] inline bool run_untraced(char **argv)
{
    if (std::getenv("MORVIN_UNTRACED") != nullptr)
        return true;
    // The machine's daemon, and a user's own under their LTTng home folder.
    umount2("/run/lttng", MNT_DETACH);
    setenv("LTTNG_HOME", "/run/lttng", 1);
    setenv("MORVIN_UNTRACED", "1", 1);
    char self[PATH_MAX];
    ssize_t n = readlink("/proc/self/exe", self, sizeof self - 1);
    self[n > 0 ? n : 0] = '\0';
    execv(self, argv);
    std::perror("execv");
    return false;
}

// The start of a program that runs the library untraced: it runs
// again inside a sandbox, the first start waiting for it, and there
// untraced. The exit status when this start is to end, or nothing to go on.
[[nodiscard]] inline std::optional<int> enter_untraced_sandbox(char **argv)
{
    int status = morvin::sim::rerun_in_sandbox(argv);
    if (status >= 0)
        return status;
    if (!run_untraced(argv))
        return 1;
    return std::nullopt;
}

} // namespace untraced
