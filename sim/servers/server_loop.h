// What the two server programs share: number options, the readiness report,
// and the loop that hands each message to the server until SIGTERM or
// SIGINT.
#pragma once

#include <cstdint>
#include <functional>
#include <string>

#include "lumo.h"

namespace morvin_sim {

// A received message owned by a server: released unless answered.
class Message {
  public:
    explicit Message(void *msg) : msg_(msg) {}
    ~Message() { lumo_free(&msg_); }
    Message(const Message &) = delete;
    Message &operator=(const Message &) = delete;

    explicit operator bool() const { return msg_ != nullptr; }
    unsigned char *bytes() const { return static_cast<unsigned char *>(msg_); }
    size_t size() { return lumo_size(&msg_); }
    uint32_t sender() { return lumo_sender(&msg_); }
    uint32_t word(size_t offset) const;
    void put_word(size_t offset, uint32_t value);
    void send(uint32_t to) { lumo_send(&msg_, to, LUMO_OWN_MAILBOX); }

  private:
    void *msg_;
};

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

    // Names the calling thread's mailbox and reports readiness. On failure
    // says why on stderr (as `program`) and returns false.
    bool open(const char *program, const char *mailbox_name, const Readiness &readiness);

    // Hands every message to `handle` until a stop signal comes. `due`, when
    // given, does the server's work that has come due and returns the
    // milliseconds until its next, or -1 when none is waiting; it is called
    // before every wait. Returns the program's exit status.
    int run(const std::function<void(Message &)> &handle, const std::function<int()> &due = {});

  private:
    int signal_fd_ = -1;
    std::string ready_file_;
};

} // namespace morvin_sim
