// Both ends of a pipe, each owned and closed when the object ends; a forked
// child closes the end it does not use with reset().
#pragma once

#include <fcntl.h>
#include <unistd.h>

#include "morvin_base/unique_fd.h"

struct OwnedPipe {
    morvin::base::UniqueFd read_end;
    morvin::base::UniqueFd write_end;

    // Makes a new pipe in place of what is held (pipe2 `flags`). False, with
    // errno set, when it cannot.
    bool open(int flags = O_CLOEXEC)
    {
        int ends[2];
        if (pipe2(ends, flags) != 0)
            return false;
        read_end.reset(ends[0]);
        write_end.reset(ends[1]);
        return true;
    }
};
