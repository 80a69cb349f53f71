// Runs the built programs (the morvin tool, the simulator) as child
// processes of a test, inside the test's sandbox, and collects what they
// print and how they end.
#pragma once

#include <string>
#include <sys/types.h>
#include <utility>
#include <optional>
#include <vector>

namespace child {

// A variable for the child: set to a value, or unset (nullopt).
using Variable = std::pair<std::string, std::optional<std::string>>;

struct Outcome {
    int status = -1; // exit status, or 128 + signal
    std::string out;
    std::string err;
};

// Runs argv[0] (a path) with the start-up variables SYS_* unset, then
// `environment` applied, and waits for it. The child does not wait for the
// tracing daemon at start (LTTNG_UST_REGISTER_TIMEOUT 0).
Outcome run(const std::vector<std::string> &argv, const std::vector<Variable> &environment = {});

// A child left running, its standard output going to a file (and its
// standard error too, when `error_file` is given); killed and reaped when the
// object goes.
class Background {
  public:
    Background(const std::vector<std::string> &argv, const std::string &output_file,
               const std::vector<Variable> &environment = {}, const std::string &error_file = "");
    ~Background();
    Background(const Background &) = delete;
    Background &operator=(const Background &) = delete;

    pid_t pid() const { return pid_; }
    // True while the child has not ended.
    bool running();
    // Waits for its end: its exit status, or 128 + signal (-1 when it was
    // already reaped).
    int wait();

  private:
    pid_t pid_ = -1;
    bool reaped_ = false;
};

// Polls `done` every 20 ms for up to `seconds`; true when it held.
template <typename F> bool eventually(F done, double seconds = 5.0);

} // namespace child

#include <chrono>
#include <thread>

template <typename F> bool child::eventually(F done, double seconds)
{
    auto end = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
    while (!done()) {
        if (std::chrono::steady_clock::now() > end)
            return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return true;
}
