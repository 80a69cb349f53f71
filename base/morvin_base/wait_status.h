// A child's wait status as a shell tells it: the exit code, or 128 and the
// number of the signal that ended the child.
#pragma once

#include <sys/wait.h>

namespace morvin::base {

// `otherwise` for a status that tells neither, as of a stopped child.
inline int exit_code(int status, int otherwise = -1)
{
    if (WIFEXITED(status))
        return WEXITSTATUS(status);
    if (WIFSIGNALED(status))
        return 128 + WTERMSIG(status);
    return otherwise;
}

} // namespace morvin::base
