// What the two server programs share: number options, the readiness report,
// and the loop that hands each message to the server until SIGTERM or
// SIGINT.
#pragma once

#include <cstdint>
#include <functional>
#include <string>

#include "lumo.h"
#include "morvin_base/lumo_message.h"
#include "morvin_base/unique_fd.h"

namespace morvin::sim {

// What only the substitute tells of a message: its payload's size, and the
// mailbox it came from.
size_t size_of(const morvin::base::LumoMessage &msg);
uint32_t sender_of(const morvin::base::LumoMessage &msg);

// An unsigned 32-bit number, decimal or 0x-hexadecimal; false when `text`
// is not one.
bool parse_number(const char *text, uint32_t &value);

// Where a server tells that it is ready: a descriptor to write "ready\n"
// to and close, and a file made (holding the pid) once ready and removed
// at exit.
struct Readiness {
    int fd = -1;
    std::string file;
};

// Blocks SIGTERM and SIGINT from its construction on, so that they end the
// loop instead of the process.
class ServerLoop {
  public:
    ServerLoop();
    ~ServerLoop();
    ServerLoop(const ServerLoop &) = delete;
    ServerLoop &operator=(const ServerLoop &) = delete;

    // Names the calling thread's mailbox and reports readiness. False, with
    // `error` set, when it cannot.
    bool open(const char *mailbox_name, const Readiness &readiness, std::string &error);

    // Hands every message to `handle` until a stop signal comes. `due`, when
    // given, does the server's work that has come due and returns the
    // milliseconds until its next, or -1 when none is waiting; it is called
    // before every wait. Returns the program's exit status.
    int run(const std::function<void(morvin::base::LumoMessage &)> &handle,
            const std::function<int()> &due = {});

  private:
    morvin::base::UniqueFd signal_fd_;
    std::string ready_file_;
};

} // namespace morvin::sim
