// The simulated board servers, morvin-lmc-server and morvin-event-server,
// as child processes of tests and tools: their configuration, starting them
// (the call returns once the server's mailbox is named and can be located),
// stopping them, and reading what the event server recorded.
//
// Both servers meet their clients through the mailbox service's runtime
// directory, which they inherit from the caller's environment
// (LUMO_RUNTIME_DIR, default "/run/lumo"); inside a sandbox each test
// program has its own.
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace morvin::sim {

// One slot of the LMC server's list; the first entry is slot 0.
struct LmcEntry {
    uint32_t state = 1;     // 1: a valid LMC
    uint32_t boot_flag = 1; // 0 asks the restart for the boot mode
    std::string pid;        // cut to 127 bytes in the reply
};

// The server's first connection_ref; each set-up gets the next one.
inline constexpr uint32_t kDefaultServerConnectionRef = 0x4C4D0001;

struct LmcServerConfig {
    std::string config_file; // read before `lmcs` when not empty
    std::vector<LmcEntry> lmcs;
    uint32_t server_connection_ref = kDefaultServerConnectionRef;
    // Fault switches. The set-up is answered normally unless setup_reject is
    // set; the others change the answers to list requests.
    bool no_reply = false;             // list requests get no answer (journaled)
    bool wrong_procedure_ref = false;  // the request's procedure_ref + 1
    bool wrong_connection_ref = false; // the client's connection_ref + 1
    bool wrong_message_number = false; // the reply's number + 1
    // The first list request answered this many milliseconds late (its
    // sending journaled); with no_reply, the others never.
    std::optional<uint32_t> late_reply_ms;
    std::optional<uint32_t> setup_reject; // every set-up rejected with this reason
};

enum class EventAnswer { confirm, reject, silent };

struct EventServerConfig {
    EventAnswer answer = EventAnswer::confirm;
    // Where each event received is recorded, one line each (see
    // read_event_record); empty for nowhere. Every event also goes to the
    // board journal as `event_server <name> "<text>" <answer>`.
    std::string record_file;
};

// The command-line options that give a server this configuration.
std::vector<std::string> lmc_server_arguments(const LmcServerConfig &config);
std::vector<std::string> event_server_arguments(const EventServerConfig &config);

// A running server. Stopped (SIGTERM, then SIGKILL after 5 s) when the
// object goes; the server also ends when the thread that started it ends.
class ServerProcess {
  public:
    ServerProcess() = default;
    explicit ServerProcess(pid_t pid) : pid_(pid) {}
    ~ServerProcess() { stop(); }
    ServerProcess(ServerProcess &&other) noexcept : pid_(other.pid_) { other.pid_ = -1; }
    ServerProcess &operator=(ServerProcess &&other) noexcept;
    ServerProcess(const ServerProcess &) = delete;
    ServerProcess &operator=(const ServerProcess &) = delete;

    explicit operator bool() const { return pid_ > 0; }
    pid_t pid() const { return pid_; }

    // Sends `signal` and waits for the end (SIGKILL after 5 s).
    // Returns the exit status, 128 + the signal that ended it, or -1 when
    // there was no process.
    int stop(int signal = 15);

  private:
    pid_t pid_ = -1;
};

// Starts a server program with these options and waits up to 10 s for it
// to be ready. On failure returns an empty ServerProcess, with `error` set.
ServerProcess start_lmc_server(const LmcServerConfig &config, std::string &error);
ServerProcess start_event_server(const EventServerConfig &config, std::string &error);
ServerProcess start_server(const std::string &program, const std::vector<std::string> &options,
                           std::string &error);

// Where a server program is run from: a program named with a folder from
// there; else $MORVIN_SIM_BIN_DIR/<program> when that is set, else the
// build's own copy when it exists, else <program> as found in PATH.
std::string program_path(const std::string &program);

struct RecordedEvent {
    std::string name;
    std::string text;
    bool operator==(const RecordedEvent &) const = default;
};

// The events in an event server's record file, oldest first. A line is
// "<name>\t<text>", each with \\, \t, \n and other control bytes escaped
// (\xHH).
std::vector<RecordedEvent> read_event_record(const std::string &path);

// The escaping of a record line's fields, and its reverse.
std::string escape(const std::string &text);
std::string unescape(const std::string &text);

} // namespace morvin::sim
