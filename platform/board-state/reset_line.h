// The simulated board's reset line: how an order of the reset-memory
// substitute takes a boot of morvin-sim down. The simulator, the boot's
// first process, listens on a local socket in the board-state directory
// ("reset_line"). A restart or power cycle that the board carries out
// connects to it, says what was ordered and by which process, and waits on
// the connection: the simulator ends it together with every other process
// of the boot, so the order never returns. Where nobody listens (a test, a
// plain sandbox, a socket left behind by an earlier run), the order returns
// as on a board without a simulator.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "morvin_base/unique_fd.h"

namespace board_state {

// The socket's name in the board-state directory.
inline constexpr const char *kResetLine = "reset_line";

// For the substitutes: tells a listening simulator that the board goes
// down by `order` (the service's own words, as in the journal: "restart_board
// <slot> <type>" or "power_cycle <kind>"), then waits until the simulator
// ends this process. Returns at once when no simulator listens, and when
// the simulator lets the line go without ending the process.
void pull_reset_line(std::string_view order);

// An order heard on the line.
struct ResetOrder {
    std::string order;   // the service's words, as given to pull_reset_line
    long pid = 0;        // the ordering process, as the kernel names the peer
    std::string process; // its name, as it gave it (control bytes as '?')
};

// The simulator's end of the line.
class ResetLine {
  public:
    ResetLine() = default;
    ~ResetLine(); // closes the line
    ResetLine(const ResetLine &) = delete;
    ResetLine &operator=(const ResetLine &) = delete;

    // Listens on the line of the board-state directory, in place of any
    // socket left there. Returns an empty text, or what went wrong.
    std::string listen();

    // The listening descriptor, readable when an order waits; -1 before
    // listen().
    int descriptor() const { return listening_.get(); }

    // An order waiting on the line, taken without blocking on the line
    // itself; nothing when none waits. Its process stays blocked in the
    // order until the line closes.
    std::optional<ResetOrder> take();

    // Stops listening and lets go of every order taken: a process still
    // alive returns from its order.
    void close();

  private:
    morvin::base::UniqueFd listening_;
    std::string path_;
    std::vector<morvin::base::UniqueFd> held_;
};

} // namespace board_state
