// morvin-event-server: the board's event server, simulated. Records every
// restart event that reaches the mailbox "EVENT_SERVER" and confirms,
// rejects or ignores it, as configured.
#include <fcntl.h>
#include <getopt.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <string>

#include "board_state.h"
#include "morvin_base/unique_fd.h"
#include "booti/event_server_messages.h"
#include "server_loop.h"
#include "sim_servers.h"

namespace morvin::sim {

namespace {

using base::LumoMessage;
using base::LumoPlace;

constexpr const char *kProgram = "morvin-event-server";
// Indexed by the numeric value of EventAnswer in handle, and turned back into one in parse_answer,
// so the order here must follow the enumerators.
const char *const kAnswerNames[] = {"confirm", "reject", "silent"};

const char kUsage[] =
    "usage: morvin-event-server [OPTION]...\n"
    "Receives restart events on the mailbox \"EVENT_SERVER\" until SIGTERM.\n"
    "  --answer confirm|reject|silent  the answer to every event (default confirm)\n"
    "  --record FILE       append \"<name>\\t<text>\" (escaped) for every event\n"
    "  --ready-fd FD       write \"ready\" to FD once the mailbox is named\n"
    "  --ready-file PATH   create PATH (the pid) once ready, remove it at exit\n"
    "Every event is also journaled on the board as\n"
    "  event_server <name> \"<text>\" <answer>\n";

// Without options every event is confirmed, and an empty record_file means that no record is kept.
struct Options {
    EventAnswer answer = EventAnswer::confirm;
    std::string record_file;
    Readiness readiness;
};

void append_record(const std::string &file, const std::string &line)
{
    // Opened anew for every event and only appended to, so lines from earlier events or runs stay.
    // If the open fails, handle still journals and answers the event.
    morvin::base::UniqueFd fd(open(file.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644));
    if (!fd)
        return;
    if (write(fd.get(), line.data(), line.size()) != static_cast<ssize_t>(line.size()))
        std::fprintf(stderr, "%s: %s: short write\n", kProgram, file.c_str());
}

// The name ends at its NUL or with its field, the text at its NUL or with
// the message: nothing beyond what arrived is read.
void handle(const Options &options, LumoMessage &msg)
{
    // A message of exactly EVENT_TEXT_OFFSET bytes passes: the limit for the text is then 0 and
    // the text comes out empty. A shorter one, or one with another number, is dropped without
    // record or answer.
    size_t size = size_of(msg);
    if (msg.word(0) != EVENT_SERVER_DISTRIBUTE_REQ || size < EVENT_TEXT_OFFSET)
        return;
    const char *bytes = reinterpret_cast<const char *>(msg.bytes());
    std::string name(bytes + EVENT_NAME_OFFSET,
                     strnlen(bytes + EVENT_NAME_OFFSET, EVENT_NAME_SIZE));
    std::string text(bytes + EVENT_TEXT_OFFSET,
                     strnlen(bytes + EVENT_TEXT_OFFSET, size - EVENT_TEXT_OFFSET));
    const char *answer = kAnswerNames[static_cast<int>(options.answer)];

    // Recorded before the answer goes, so that whoever got the answer finds
    // the record.
    if (!options.record_file.empty())
        append_record(options.record_file, escape(name) + "\t" + escape(text) + "\n");
    // Escaping keeps the entry on one line and the text inside its quotes: a"b is journaled as
    // "a\"b".
    board_state::journal("event_server", escape(name) + " \"" + escape(text) + "\" " + answer);
    // Silence concerns the reply alone; the event has already been recorded and journaled.
    if (options.answer == EventAnswer::silent)
        return;
    // The answer carries nothing but its message number, so one word is its whole payload.
    LumoMessage reply =
        LumoMessage::allocate(sizeof(uint32_t),
                              options.answer == EventAnswer::confirm ? EVENT_SERVER_DISTRIBUTE_CFM
                                                                     : EVENT_SERVER_DISTRIBUTE_REJ,
                              LumoPlace{__FILE__, __LINE__});
    reply.send(sender_of(msg));
}

// Matches the whole word, in lower case. On failure `answer` keeps the value it had.
bool parse_answer(const char *value, EventAnswer &answer)
{
    for (int i = 0; i < 3; ++i) {
        if (std::strcmp(value, kAnswerNames[i]) == 0) {
            answer = static_cast<EventAnswer>(i);
            return true;
        }
    }
    return false;
}

// The program: its options, then the messages until SIGTERM or SIGINT.
int serve(int argc, char **argv)
{
    // Built before the options are read, so a stop signal during start-up stays pending until run
    // sees it. Being first, it is also destroyed last.
    ServerLoop loop;
    Options options;
    static const option long_options[] = {{"answer", required_argument, nullptr, 'a'},
                                          {"record", required_argument, nullptr, 'r'},
                                          {"ready-fd", required_argument, nullptr, 'f'},
                                          {"ready-file", required_argument, nullptr, 'F'},
                                          {"help", no_argument, nullptr, 'h'},
                                          {nullptr, 0, nullptr, 0}};
    uint32_t fd = 0;
    // Each long option returns the letter in its table row, but only -h also exists as a short
    // option.
    for (int c; (c = getopt_long(argc, argv, "h", long_options, nullptr)) != -1;) {
        switch (c) {
        case 'a':
            if (!parse_answer(optarg, options.answer)) {
                std::fprintf(stderr, "%s: bad answer: %s\n", kProgram, optarg);
                return 2;
            }
            break;
        case 'r':
            options.record_file = optarg;
            break;
        case 'f':
            // parse_number has already refused a leading minus sign, and the upper bound keeps the
            // cast to int within range.
            if (!parse_number(optarg, fd) || fd > 65535) {
                std::fprintf(stderr, "%s: bad descriptor: %s\n", kProgram, optarg);
                return 2;
            }
            options.readiness.fd = static_cast<int>(fd);
            break;
        case 'F':
            options.readiness.file = optarg;
            break;
        case 'h':
            std::fputs(kUsage, stdout);
            return 0;
        default:
            // getopt_long has printed its own message by now, so only the usage status is left to
            // return.
            return 2;
        }
    }
    // getopt_long moves operands behind the options, so anything left at optind is a stray word,
    // wherever it stood on the command line.
    if (optind != argc) {
        std::fprintf(stderr, "%s: unexpected argument: %s\n", kProgram, argv[optind]);
        return 2;
    }
    // Status 1 means that the server could not start, unlike the 2 returned for a wrong command
    // line.
    if (std::string error; !loop.open(EVENT_SERVER_NAME, options.readiness, error)) {
        std::fprintf(stderr, "%s: %s\n", kProgram, error.c_str());
        return 1;
    }
    // Without a second callback the loop waits with no time limit. The lambda refers to `options`,
    // which lives until run returns.
    return loop.run([&](LumoMessage &msg) { handle(options, msg); });
}

} // namespace

} // namespace morvin::sim

int main(int argc, char **argv)
{
    return morvin::sim::serve(argc, argv);
}
