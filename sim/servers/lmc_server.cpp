// morvin-lmc-server: the board's LMC server, simulated. Keeps a list of LMCs
// (one per slot), answers the connection set-up and the list request on the
// mailbox "lmc_server", and can be told to answer wrongly.
#include <getopt.h>

#include <chrono>
#include <cstdio>
#include <cstring>
#include <deque>
#include <fstream>
#include <optional>
#include <string>
#include <vector>

#include "board_state.h"
#include "booti/lmc_server_messages.h"
#include "pactum.h"
#include "server_loop.h"
#include "sim_servers.h"

namespace morvin::sim {

namespace {

using base::LumoMessage;
using base::LumoPlace;

constexpr const char *kProgram = "morvin-lmc-server";
// The protocol version of the set-up that this server speaks, and its
// reason for refusing a client that does not.
constexpr uint32_t kVersion = 2;
constexpr uint32_t kRejectNoCommonVersion = 0x100;
// Connections remembered for list requests; older ones are forgotten.
constexpr size_t kMaxConnections = 64;

const char kUsage[] =
    "usage: morvin-lmc-server [OPTION]...\n"
    "Serves a list of LMCs on the mailbox \"lmc_server\" until SIGTERM.\n"
    "  --config FILE             read options from FILE: one per line, without\n"
    "                            the leading dashes (\"lmc 1,0,0x1001\"); # comments\n"
    "  --lmc STATE,BOOT_FLAG,PID the next slot (state 1: valid; boot_flag 0 asks\n"
    "                            for the boot mode); PID may be empty\n"
    "  --connection-ref N        the first connection_ref given to clients\n"
    "  --no-reply                never answer a list request (journaled as\n"
    "                            \"lmc_server list <procedure_ref> unanswered\")\n"
    "  --wrong-procedure-ref     answer with the request's procedure_ref + 1\n"
    "  --wrong-connection-ref    answer with the client's connection_ref + 1\n"
    "  --wrong-message-number    answer with the list reply's number + 1\n"
    "  --late-reply MS           answer the first list request MS milliseconds\n"
    "                            late, the others at once (or, with --no-reply,\n"
    "                            never); journaled as \"lmc_server list\n"
    "                            <procedure_ref> answered late\" when it goes out\n"
    "  --setup-reject REASON     reject every connection set-up with REASON\n"
    "  --ready-fd FD             write \"ready\" to FD once the mailbox is named\n"
    "  --ready-file PATH         create PATH (the pid) once ready, remove it at exit\n";

struct Options {
    LmcServerConfig config;
    Readiness readiness;
};

// Splits at the first two commas: "1,0,0x1001" gives state 1, boot_flag 0 and the pid "0x1001".
// The pid stays text and is not checked. On failure `entry` may be partly filled, so the caller
// must not use it.
bool parse_lmc(const std::string &value, LmcEntry &entry)
{
    size_t first = value.find(',');
    // With no first comma the second is npos as well, so the one test below covers both cases.
    size_t second = first == std::string::npos ? first : value.find(',', first + 1);
    if (second == std::string::npos)
        return false;
    std::string state = value.substr(0, first);
    std::string boot_flag = value.substr(first + 1, second - first - 1);
    // For "1,0," this starts at the end of the string, which substr allows, and the pid is empty.
    entry.pid = value.substr(second + 1);
    return parse_number(state.c_str(), entry.state) &&
           parse_number(boot_flag.c_str(), entry.boot_flag);
}

// Declared ahead because apply_option and read_config call each other.
bool read_config(const std::string &file, Options &options, std::string &error);

// One option, from the command line or a config file line. False, with
// `error` set, for one that is not.
bool apply_option(const std::string &name, const char *value, Options &options, std::string &error)
{
    // Options take effect in the order they are met. A config file is read at the point where it
    // is named, so a later number replaces one from the file, while lmc entries add up. `value` is
    // null when none was given.
    LmcServerConfig &c = options.config;
    // Passes its condition through and writes `error` only on failure, so it can stand directly in
    // a return or an if.
    auto needs = [&](bool ok) {
        if (!ok)
            error = "bad value for " + name + ": " + (value != nullptr ? value : "(none)");
        return ok;
    };
    // A failure inside the file leaves read_config's own message in `error`.
    if (name == "config")
        return needs(value != nullptr) && read_config(value, options, error);
    if (name == "lmc") {
        LmcEntry entry;
        // Nothing is added unless the whole value parses. The order of these calls decides the
        // slots, the first entry being slot 0.
        if (!needs(value != nullptr && parse_lmc(value, entry)))
            return false;
        c.lmcs.push_back(entry);
        return true;
    }
    if (name == "connection-ref")
        return needs(parse_number(value, c.server_connection_ref));
    // A number that, once given, switches its fault on.
    auto optional_number = [&](std::optional<uint32_t> &out) {
        uint32_t number = 0;
        // Giving the option is what counts, not its value: "setup-reject 0" stores a 0, and the
        // optional then tests as true, so set-ups are rejected with reason 0.
        if (!needs(parse_number(value, number)))
            return false;
        out = number;
        return true;
    };
    if (name == "setup-reject")
        return optional_number(c.setup_reject);
    if (name == "late-reply")
        return optional_number(c.late_reply_ms);
    if (name == "ready-file") {
        // An empty path is refused, since ServerLoop::open takes it to mean that no ready file is
        // wanted.
        options.readiness.file = value != nullptr ? value : "";
        return needs(!options.readiness.file.empty());
    }
    if (name == "ready-fd") {
        uint32_t fd = 0;
        if (!needs(parse_number(value, fd) && fd <= 65535))
            return false;
        options.readiness.fd = static_cast<int>(fd);
        return true;
    }
    // The two arrays are matched by position, so a new flag needs its entry at the same index in
    // both.
    bool *flags[] = {&c.no_reply, &c.wrong_procedure_ref, &c.wrong_connection_ref,
                     &c.wrong_message_number};
    const char *flag_names[] = {"no-reply", "wrong-procedure-ref", "wrong-connection-ref",
                                "wrong-message-number"};
    for (size_t i = 0; i < std::size(flags); ++i) {
        if (name == flag_names[i]) {
            *flags[i] = true;
            return true;
        }
    }
    error = "unknown option: " + name;
    return false;
}

// Stops at the first bad line. The lines before it have already changed `options`, so after a
// false result the caller has to give up, as serve does.
bool read_config(const std::string &file, Options &options, std::string &error)
{
    std::ifstream in(file);
    if (!in) {
        error = "cannot read " + file;
        return false;
    }
    for (std::string line; std::getline(in, line);) {
        // A # starts a comment only as the first character after leading blanks; later in a line
        // it belongs to the value.
        size_t start = line.find_first_not_of(" \t");
        if (start == std::string::npos || line[start] == '#')
            continue;
        // Dropping a trailing carriage return lets files with CRLF line ends work; otherwise it
        // would become part of a pid or make a number fail.
        size_t end = line.find_last_not_of(" \t\r");
        line = line.substr(start, end - start + 1);
        // "lmc  1,0,0x1001" has its first blank at 3, so the name is "lmc" and the value starts at
        // the next character that is not blank. Trailing blanks are gone by now, so something
        // always follows the blank.
        size_t blank = line.find_first_of(" \t");
        std::string name = line.substr(0, blank);
        std::string value;
        if (blank != std::string::npos)
            value = line.substr(line.find_first_not_of(" \t", blank));
        // A line holding just a name passes null, as getopt_long does for an option without an
        // argument, so both sources look the same to apply_option.
        if (!apply_option(name, blank != std::string::npos ? value.c_str() : nullptr, options,
                          error))
            return false;
    }
    return true;
}

// Ties the two references of one set-up together: requests name the connection by server_ref, and
// replies carry client_ref.
struct Connection {
    uint32_t server_ref;
    uint32_t client_ref;
};

// Answers in two steps: set_up hands out a reference and remembers the connection, and list
// accepts requests only on a remembered one. At most one reply is held back in late_, and it
// leaves through send_due, not through handle.
class LmcServer {
  public:
    explicit LmcServer(const LmcServerConfig &config)
        : config_(config), next_ref_(config.server_connection_ref)
    {
    }

    void handle(LumoMessage &msg)
    {
        // list reads its fields without another size check, so this is what keeps those reads
        // within the message. Too short messages and unknown numbers are dropped silently.
        if (size_of(msg) < sizeof(lmc_list_req))
            return;
        uint32_t msg_no = msg.word(0);
        if (msg_no == LMC_SERVER_CONN_MSG_NUMBERS[PACTUM_MSG_CONNECT_REQ])
            set_up(msg);
        else if (msg_no == LMC_SERVER_LMC_LIST_REQ)
            list(msg);
    }

  private:
    void set_up(LumoMessage &request)
    {
        pactum_connect_req req;
        std::memcpy(&req, request.bytes(), sizeof req);
        // The count comes from the client, so it is bounded before it enters the size calculation.
        // A set-up that fails here gets no answer at all, not even a rejection.
        if (req.version_count > PACTUM_MAX_VERSIONS ||
            size_of(request) < sizeof req + sizeof(uint32_t) * req.version_count)
            return;
        // The offered versions follow the fixed part as an array of words. One match is enough,
        // and an empty list leaves this false, which leads to a rejection.
        bool speaks = false;
        for (uint32_t i = 0; i < req.version_count; ++i)
            speaks = speaks || request.word(sizeof req + sizeof(uint32_t) * i) == kVersion;

        uint32_t to = sender_of(request);
        // A configured reason applies even when the versions agree, and takes the place of the
        // version reason when they do not. A rejected client uses up no reference and is not
        // remembered.
        if (config_.setup_reject || !speaks) {
            LumoMessage rej = LumoMessage::allocate(
                sizeof(pactum_connect_rej), LMC_SERVER_CONN_MSG_NUMBERS[PACTUM_MSG_CONNECT_REJ],
                LumoPlace{__FILE__, __LINE__});
            // Both references are echoed so that the client can match the answer to its request.
            rej.put_word(offsetof(pactum_connect_rej, procedure_ref), req.procedure_ref);
            rej.put_word(offsetof(pactum_connect_rej, connection_ref), req.connection_ref);
            rej.put_word(offsetof(pactum_connect_rej, reason),
                         config_.setup_reject ? *config_.setup_reject : kRejectNoCommonVersion);
            rej.send(to);
            return;
        }
        // References count up by one for each confirmed set-up: starting at 0x10, the first two
        // clients get 0x10 and 0x11.
        uint32_t server_ref = next_ref_++;
        // Added first, then trimmed: the 65th connection pushes out the first, whose list requests
        // go unanswered from then on.
        connections_.push_back({server_ref, req.connection_ref});
        if (connections_.size() > kMaxConnections)
            connections_.pop_front();
        LumoMessage cfm = LumoMessage::allocate(sizeof(pactum_connect_cfm),
                                                LMC_SERVER_CONN_MSG_NUMBERS[PACTUM_MSG_CONNECT_CFM],
                                                LumoPlace{__FILE__, __LINE__});
        cfm.put_word(offsetof(pactum_connect_cfm, procedure_ref), req.procedure_ref);
        cfm.put_word(offsetof(pactum_connect_cfm, connection_ref), req.connection_ref);
        cfm.put_word(offsetof(pactum_connect_cfm, server_connection_ref), server_ref);
        cfm.put_word(offsetof(pactum_connect_cfm, version), kVersion);
        cfm.send(to);
    }

    // Requests on a connection this server does not know are not answered.
    void list(LumoMessage &request)
    {
        uint32_t server_ref = request.word(offsetof(lmc_list_req, connection_ref));
        // Points into connections_, which must not change while the pointer is in use; nothing
        // below adds or removes a connection.
        const Connection *connection = nullptr;
        for (const Connection &c : connections_) {
            if (c.server_ref == server_ref)
                connection = &c;
        }
        if (connection == nullptr)
            return;
        const uint32_t procedure_ref = request.word(offsetof(lmc_list_req, procedure_ref));
        // True just for the first list request on a known connection. It is worked out before
        // no_reply is tested, so with both options the first request is answered late and the
        // others never. A delay of 0 counts as given too.
        const bool answer_late = config_.late_reply_ms && !late_reply_used_;
        if (config_.no_reply && !answer_late) {
            // Journaled, so that a test can act while its client waits.
            board_state::journal("lmc_server",
                                 "list " + std::to_string(procedure_ref) + " unanswered");
            return;
        }
        const uint32_t entries = static_cast<uint32_t>(config_.lmcs.size());
        // Each bool becomes 0 or 1 and is added to the field it spoils: with wrong_procedure_ref
        // set, request 7 is answered as 8. The order is message number, procedure_ref,
        // connection_ref.
        const uint32_t faults[] = {config_.wrong_message_number, config_.wrong_procedure_ref,
                                   config_.wrong_connection_ref};
        // The entries follow the fixed part directly. With no LMCs configured the reply is the
        // fixed part alone, with a count of 0.
        const size_t size = sizeof(lmc_list_reply) + sizeof(lmc_entry) * entries;
        LumoMessage reply = LumoMessage::allocate(size, LMC_SERVER_LMC_LIST_REPLY + faults[0],
                                                  LumoPlace{__FILE__, __LINE__});
        // Starts behind the first word, which holds the message number and must survive. The zeros
        // also end and pad the pid fields filled below.
        std::memset(reply.bytes() + sizeof(uint32_t), 0, size - sizeof(uint32_t));
        reply.put_word(offsetof(lmc_list_reply, procedure_ref), procedure_ref + faults[1]);
        reply.put_word(offsetof(lmc_list_reply, connection_ref),
                       connection->client_ref + faults[2]);
        reply.put_word(offsetof(lmc_list_reply, lmc_count), entries);
        for (uint32_t slot = 0; slot < entries; ++slot) {
            const LmcEntry &lmc = config_.lmcs[slot];
            size_t at = sizeof(lmc_list_reply) + sizeof(lmc_entry) * slot;
            reply.put_word(at + offsetof(lmc_entry, state), lmc.state);
            reply.put_word(at + offsetof(lmc_entry, boot_flag), lmc.boot_flag);
            // Copies at most one byte less than the field holds, so a zero from the memset stays
            // behind the pid; a longer pid is cut.
            std::memcpy(reply.bytes() + at + offsetof(lmc_entry, pid), lmc.pid.c_str(),
                        std::min(lmc.pid.size(), sizeof(lmc_entry::pid) - 1));
        }
        if (answer_late) {
            late_reply_used_ = true;
            // The request is gone by the time send_due runs, so its sender and procedure_ref are
            // saved here. Setting late_reply_used_ keeps a second request from replacing a reply
            // that still waits.
            late_ = Late{std::move(reply), sender_of(request), procedure_ref,
                         Clock::now() + std::chrono::milliseconds(*config_.late_reply_ms)};
            return;
        }
        reply.send(sender_of(request));
    }

  public:
    // Sends the late reply once its time has come; the milliseconds until
    // then, or -1 when none is held back.
    int send_due()
    {
        // The loop uses this result as its poll timeout, where -1 waits without limit.
        if (!late_)
            return -1;
        // Rounded up, since 0.4 ms rounded down would be 0 and the reply would go out before its
        // time.
        auto left = std::chrono::ceil<std::chrono::milliseconds>(late_->due - Clock::now());
        if (left.count() > 0)
            return static_cast<int>(left.count());
        // Sent before it is journaled, so whoever reads the entry knows that the send has been
        // made.
        late_->reply.send(late_->to);
        board_state::journal("lmc_server",
                             "list " + std::to_string(late_->procedure_ref) + " answered late");
        // Emptied so that the next call does not send the reply again.
        late_.reset();
        return -1;
    }

  private:
    using Clock = std::chrono::steady_clock;
    struct Late {
        LumoMessage reply;
        uint32_t to;
        uint32_t procedure_ref;
        // Measured on the steady clock, so setting the system time does not move it.
        Clock::time_point due;
    };

    const LmcServerConfig config_;
    uint32_t next_ref_;
    std::deque<Connection> connections_;
    bool late_reply_used_ = false;
    std::optional<Late> late_;
};

// The program: its options, then the messages until SIGTERM or SIGINT.
int serve(int argc, char **argv)
{
    ServerLoop loop;
    Options options;
    // A value of 0 with a null flag makes getopt_long return 0 and tell the option through
    // `index`. Every name here except help must also be known to apply_option.
    static const option long_options[] = {{"config", required_argument, nullptr, 0},
                                          {"lmc", required_argument, nullptr, 0},
                                          {"connection-ref", required_argument, nullptr, 0},
                                          {"no-reply", no_argument, nullptr, 0},
                                          {"wrong-procedure-ref", no_argument, nullptr, 0},
                                          {"wrong-connection-ref", no_argument, nullptr, 0},
                                          {"wrong-message-number", no_argument, nullptr, 0},
                                          {"late-reply", required_argument, nullptr, 0},
                                          {"setup-reject", required_argument, nullptr, 0},
                                          {"ready-fd", required_argument, nullptr, 0},
                                          {"ready-file", required_argument, nullptr, 0},
                                          {"help", no_argument, nullptr, 'h'},
                                          {nullptr, 0, nullptr, 0}};
    for (int index = 0, c; (c = getopt_long(argc, argv, "h", long_options, &index)) != -1;) {
        if (c == 'h') {
            std::fputs(kUsage, stdout);
            return 0;
        }
        if (c != 0)
            return 2;
        // The name comes from the table, not from the command line, so an abbreviation such as
        // --late reaches apply_option as "late-reply".
        if (std::string error; !apply_option(long_options[index].name, optarg, options, error)) {
            std::fprintf(stderr, "%s: %s\n", kProgram, error.c_str());
            return 2;
        }
    }
    if (optind != argc) {
        std::fprintf(stderr, "%s: unexpected argument: %s\n", kProgram, argv[optind]);
        return 2;
    }
    // Takes its copy of the configuration, so it has to come after the last option; a later change
    // to `options.config` would not reach it.
    LmcServer server(options.config);
    if (std::string error; !loop.open(LMC_SERVER_NAME, options.readiness, error)) {
        std::fprintf(stderr, "%s: %s\n", kProgram, error.c_str());
        return 1;
    }
    // The second callback lets the loop wake for a held-back reply even when no message arrives.
    return loop.run([&](LumoMessage &msg) { server.handle(msg); },
                    [&] { return server.send_due(); });
}

} // namespace

} // namespace morvin::sim

int main(int argc, char **argv)
{
    return morvin::sim::serve(argc, argv);
}
