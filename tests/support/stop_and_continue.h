// What a debugger, a job-control shell or another user's process can do to
// any wait: a child process stops this one (SIGSTOP) `after` from now, and
// lets it go on (SIGCONT) `stopped` later. The object waits for the child
// when it goes, so the process is never left stopped.
#pragma once

#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>

class StopAndContinue {
  public:
    StopAndContinue(std::chrono::milliseconds after, std::chrono::milliseconds stopped)
    {
        pid_t parent = getpid();
        child_ = fork();
        if (child_ != 0)
            return;
        // Only async-signal-safe calls in the child of a threaded process.
        prctl(PR_SET_PDEATHSIG, SIGKILL);
        if (getppid() != parent)
            _exit(1);
        pause_for(after);
        kill(parent, SIGSTOP);
        pause_for(stopped);
        kill(parent, SIGCONT);
        _exit(0);
    }
    ~StopAndContinue()
    {
        if (child_ > 0) {
            while (waitpid(child_, nullptr, 0) < 0 && errno == EINTR) {
            }
        }
    }
    StopAndContinue(const StopAndContinue &) = delete;
    StopAndContinue &operator=(const StopAndContinue &) = delete;

    explicit operator bool() const { return child_ > 0; }

    // How late a wait may end after its deadline and still count as ending
    // there: a few milliseconds on an idle machine, more where a loaded
    // machine, valgrind or an emulator is slow to run the process again after
    // SIGCONT. The stretch it catches is the whole stop, seconds.
    static constexpr std::chrono::milliseconds kLateness{500};

  private:
    static void pause_for(std::chrono::milliseconds ms)
    {
        timespec left{static_cast<time_t>(ms.count() / 1000),
                      static_cast<long>(ms.count() % 1000) * 1000000L};
        while (nanosleep(&left, &left) != 0 && errno == EINTR) {
        }
    }

    pid_t child_ = -1;
};
