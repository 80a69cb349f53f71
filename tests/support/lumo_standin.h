// A stand-in for the mailbox message service and the connection helper,
// defined in the test program itself (built with ENABLE_EXPORTS) so that
// the library's __lumo_* and pactum calls bind to it. It records every call
// with its arguments as one line of text, keeps a copy of every message
// sent, hands out the replies the test has queued, and checks that each
// buffer it hands out comes back exactly once.
//
// It offers only the board service's five calls (__lumo_locate,
// __lumo_alloc, __lumo_send, __lumo_receive, __lumo_free) and pactum, and
// its buffers are plain allocations of exactly the payload, with nothing
// before them: a library that asked anything else of the service, or read
// what our substitute keeps before a payload, would reach the substitute
// with a buffer that is not its own and be stopped.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

namespace lumo_standin {

// Fill of the bytes of an allocated message that its owner has not written.
inline constexpr unsigned char kFill = 0xA5;
inline constexpr uint32_t kNoMailbox = 0xFFFFFFFF;

struct Sent {
    uint32_t to;
    uint32_t from;
    std::vector<unsigned char> bytes;
};

struct Reply {
    std::vector<unsigned char> bytes; // at least 4, as from the real service
    // Copy the 32-bit word at offset 4 (procedure_ref) from the last message
    // sent, for replies that should carry whatever the client just used.
    bool echo_procedure_ref = false;
    // How long the receive that hands it out takes first (a reply that
    // comes this late into the wait); kept below the receive's time-out.
    unsigned delay_ms = 0;
};

struct PactumCall {
    uint32_t server_mbox, procedure_ref, connection_ref, version_count;
    std::vector<uint32_t> versions;
    std::vector<uint32_t> msg_numbers;
    uint32_t wait_ms;
    bool outs_given;
};

// Forgets calls, messages, mailboxes, scripted answers and the observer;
// buffers still out stay counted.
void reset();
void clear_calls();

// __lumo_locate answers `id` for `name` (kNoMailbox: not found).
void set_mailbox(const std::string &name, uint32_t id);
// pactum answers `result` and, when it is 0, writes `server_connection_ref`.
void set_pactum(int32_t result, uint32_t server_connection_ref);

// The next __lumo_receive hands out this reply, whatever its filter; with
// none queued it returns null at once (a time-out).
void queue_reply(const Reply &reply);

// Told of every call as it is recorded, with its line as calls() gives it
// and, for a send that took a message, the message as sent (else null): for
// a test that keeps the service's calls in one order with its other
// records. Called inside the stand-in, so it must not call the stand-in.
using Observer = std::function<void(const std::string &line, const Sent *sent)>;
void set_observer(Observer observer);

// Every call since the last reset, in order, e.g.
//   __lumo_locate("lmc_server", "", 0)
//   __lumo_alloc(16, 0x0100e008, "", 0)
//   __lumo_send(&msg, 0x00000042, 0xfff00000, "", 0)
//   __lumo_receive({1, 0x0100e009}, 5000, 0x00000042, "", 0)
//   __lumo_free(&msg, "", 0)
//   pactum(0x00000042, 1, 0x00000234, ...)   (all arguments: pactum_calls())
std::vector<std::string> calls();
std::vector<Sent> sent();
std::vector<PactumCall> pactum_calls();
size_t receives();

// Buffers handed out (allocated or received) and not given back.
long outstanding();
// Misuses seen: a free or send of a pointer that is not a live buffer, or
// of a variable that no longer holds it.
std::vector<std::string> misuse();

// Bytes as a sequence of native 32-bit words, for building replies.
void put_word(std::vector<unsigned char> &bytes, size_t offset, uint32_t value);
uint32_t word(const std::vector<unsigned char> &bytes, size_t offset);

} // namespace lumo_standin
