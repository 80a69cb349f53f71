// morvin trace: what the library did, recorded through an LTTng session and
// printed, without LTTng's command line.
#include <cerrno>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <system_error>
#include <vector>

#include "cli.h"
#include "trace_print.h"
#include "trace_reader.h"
#include "trace_session.h"
#include "traced_command.h"

namespace fs = std::filesystem;

namespace {

// Runs in one of two ways, chosen once the arguments have been read into Settings and their
// combinations checked: printing a trace folder kept earlier, or recording a new one. Recording
// sets up signals, folder, command and session in that order, and lets the command go only when
// the session is already running. One loop then waits on signals, and a child's end, an interrupt
// or the deadline leaves it. Events take the same path either way, from a folder through the
// reader to the Printer, chunk by chunk under --follow and in one batch otherwise.
constexpr const char *kProgram = "morvin trace";

constexpr const char *kHelp =
    "usage: morvin trace [--level LEVEL] [--json] [--follow] [--output DIR] -- COMMAND [ARG...]\n"
    "       morvin trace --all (--duration SECONDS | --follow) [--level LEVEL] [--json]\n"
    "                    [--output DIR]\n"
    "       morvin trace --read DIR [--level LEVEL] [--json]\n"
    "\n"
    "Records the events of the library's trace provider com_korvel_tav_libmorvin\n"
    "that COMMAND and every process it starts emit, and those of no other process,\n"
    "runs COMMAND, and then prints them in time order: TIME, PROCESS (name[pid]),\n"
    "TID, LEVEL, WHERE (file:line) and MESSAGE. Needs an LTTng session daemon.\n"
    "\n"
    "  --level LEVEL       LEVEL and the more severe ones: ERROR, INFO, TRACE1 to\n"
    "                      TRACE7 (default: every level)\n"
    "  --json              one JSON object per event and line\n"
    "  --follow            print the events as they come (about once a second)\n"
    "  --output DIR        keep the trace (CTF) in DIR, a new or empty folder\n"
    "  --all               every process: for --duration SECONDS, or with --follow\n"
    "                      until interrupted\n"
    "  --duration SECONDS  how long --all records\n"
    "  --read DIR          print a trace kept with --output\n"
    "\n"
    "An interrupt sent to morvin trace is passed on to COMMAND; the events up to\n"
    "its end are printed.\n"
    "\n"
    "Exits with COMMAND's status (128 + N when signal N ended it), 127 when\n"
    "COMMAND was not found, 126 when it could not be run; without COMMAND, 0,\n"
    "or 128 + N when signal N cut --duration short. 1 when nothing could be\n"
    "recorded or read (no session daemon, for one), 2 for a bad argument.\n";

// The session daemon's answer to the first question; a daemon that
// accepts connections and never answers is given up then.
constexpr std::chrono::seconds kDaemonTimeout{5};
// How often --follow closes a trace chunk and prints it.
constexpr std::chrono::seconds kFollowPeriod{1};
// A program records from its first event only once the session daemon has
// answered its registration. LTTng-UST waits 3 s for that by default, not
// always enough for an emulated program or a loaded machine; a program
// waits that long only when the daemon is slow.
constexpr const char *kRegisterTimeoutMs = "20000";

// An empty string or optional means the option was not given. Levels grow as severity falls, so a
// level here is the highest number still wanted.
struct Settings {
    std::vector<char *> command; // ends with a null pointer when there is one
    bool all = false;
    std::optional<double> duration;
    bool follow = false;
    std::optional<int> level;
    bool json = false;
    std::string output;
    std::string read;
};

// Says the message and gives back the exit code together, so that a caller can leave with a single
// return.
int failure(const std::string &message)
{
    cli::say(kProgram, message);
    return cli::kNotPossible;
}

// Where the session writes: the folder of --output, kept, or a temporary
// one, removed at the end.
class TraceFolder {
  public:
    ~TraceFolder()
    {
        // The error_code form of remove_all does not report a failed removal by throwing, which
        // matters inside a destructor. temporary_ stays empty with --output or when mkdtemp
        // failed, so a folder the user named is never deleted.
        std::error_code ec;
        if (!temporary_.empty())
            fs::remove_all(temporary_, ec);
    }

    bool make(const std::string &output, std::string &error)
    {
        if (!output.empty()) {
            trace_ = output;
            return true;
        }
        // A relative TMPDIR is passed over for /tmp, because the session daemon does not share
        // this process's working folder. With TMPDIR=/var/tmp the pattern becomes
        // /var/tmp/morvin-trace-XXXXXX.
        const char *tmp = std::getenv("TMPDIR");
        std::string pattern =
            std::string(tmp != nullptr && tmp[0] == '/' ? tmp : "/tmp") + "/morvin-trace-XXXXXX";
        // mkdtemp writes the chosen letters over the X's in place, so from here on pattern is the
        // real folder's name.
        if (mkdtemp(pattern.data()) == nullptr) {
            error = "cannot make a folder for the trace (" + pattern + ": " + std::strerror(errno) +
                    ")";
            return false;
        }
        temporary_ = pattern;
        // The trace goes one level down, into a folder that does not exist yet and that the daemon
        // makes. Removing temporary_ takes it along.
        trace_ = temporary_ + "/trace";
        return true;
    }

    // The session's output folder.
    const std::string &trace() const { return trace_; }
    // Tells something only after make has succeeded; before that it is true for want of a
    // temporary folder.
    bool kept() const { return temporary_.empty(); }

  private:
    std::string temporary_;
    std::string trace_;
};

// Prints events as the options ask, and stops printing, once, when standard
// output fails (a reader that went away).
class Printer {
  public:
    Printer(const Settings &settings, bool streaming) : json_(settings.json), streaming_(streaming)
    {
    }

    void print(const std::vector<trace::Event> &events)
    {
        if (broken_)
            return;
        if (json_) {
            for (const trace::Event &event : events)
                std::printf("%s\n", trace::json_line(event).c_str());
        } else if (streaming_) {
            // rows_ lives as long as the Printer, so the rows of successive chunks go through one
            // and the same RowPrinter.
            for (const trace::Event &event : events)
                rows_.print(event);
        } else {
            // The table is made from the whole vector at once, which suits the single batch that
            // comes when nothing is streamed.
            trace::print_table(events);
        }
        printed_ += events.size();
        // Standard output is buffered, so a failed write may show only at the flush; ferror also
        // catches one that failed earlier in the loop. A reader that closed the pipe is ordinary,
        // hence no warning for EPIPE.
        if (std::fflush(stdout) != 0 || std::ferror(stdout)) {
            broken_ = true;
            if (errno != EPIPE)
                cli::warn(kProgram, std::string("cannot print: ") + std::strerror(errno));
        }
    }

    // After the last events of a stream.
    void finish()
    {
        // Limited to streamed rows: with --json, a line of plain text would break a script that
        // parses each line.
        if (!broken_ && streaming_ && !json_ && printed_ == 0) {
            std::printf("no events recorded\n");
            std::fflush(stdout);
        }
    }

  private:
    bool json_;
    bool streaming_;
    bool broken_ = false;
    size_t printed_ = 0;
    trace::RowPrinter rows_;
};

// Both are warnings only: the events that were read are still printed, and the exit code stays as
// it is.
void warn_about(const trace::Reading &reading)
{
    if (reading.discarded > 0)
        cli::warn(kProgram, std::to_string(reading.discarded) +
                                " events were lost: the tracer's buffers were full");
    for (const std::string &trace : reading.unread)
        cli::warn(kProgram, "the trace in " + trace + " could not be read whole");
}

// Reads what one chunk or the whole trace holds and prints it.
void print_folder(const trace::Reader &reader, const std::string &folder, Printer &printer)
{
    trace::Reading reading = reader.read(folder);
    warn_about(reading);
    printer.print(reading.events);
}

int read_kept(const Settings &settings)
{
    std::error_code ec;
    if (!fs::is_directory(settings.read, ec))
        return failure("no trace folder " + settings.read);
    trace::Reader reader;
    if (!reader.problem().empty())
        return failure(reader.problem());
    trace::Reading reading = reader.read(settings.read);
    // Fails only when there is no event and some part was unreadable. An intact trace without
    // events succeeds, and a partly readable one is printed with warnings. This comes before the
    // level filter, so a trace whose events are all filtered out is no failure.
    if (reading.events.empty() && !reading.unread.empty()) {
        warn_about(reading);
        return failure("nothing in " + settings.read + " could be read");
    }
    // A recording leaves the level to the session, but a kept trace may hold more than is asked
    // for now. With a level of 6, an event of level 7 goes and one of level 6 stays; an event
    // without a level stays too.
    if (settings.level) {
        std::erase_if(reading.events, [&](const trace::Event &event) {
            return event.loglevel && *event.loglevel > *settings.level;
        });
    }
    warn_about(reading);
    Printer printer(settings, false);
    printer.print(reading.events);
    return cli::kSuccess;
}

int record(Settings &settings)
{
    // Before anything is started, so that no interrupt can end morvin trace
    // before its session.
    trace::Signals signals;
    if (std::string problem = trace::check_daemon(kDaemonTimeout); !problem.empty())
        return failure(problem);
    // The reader is made before COMMAND runs, so that a reader that cannot work is found out while
    // nothing has happened yet.
    trace::Reader reader;
    if (!reader.problem().empty())
        return failure(reader.problem());
    TraceFolder folder;
    std::string error;
    if (!folder.make(settings.output, error))
        return failure(error);

    // Declared after signals and folder and before the session. Locals are destroyed in reverse,
    // so on every early return the session goes first, then the command, and the temporary folder
    // only after both.
    std::optional<trace::TracedCommand> command;
    std::string filter;
    if (!settings.all) {
        // The last argument, 0, leaves a value the user has set alone. It must be in the
        // environment before COMMAND's process is made, which inherits it.
        setenv("LTTNG_UST_REGISTER_TIMEOUT", kRegisterTimeoutMs, 0);
        command.emplace(settings.command.data(), signals);
        std::optional<uint64_t> inode = command->prepare(error);
        if (!inode)
            return failure(error + "; `morvin trace --all` records every process");
        // LTTng's time_ns context is the inode number of the emitting process's time namespace.
        // Children inherit the namespace, so one comparison covers COMMAND and what it starts:
        // inode 4026532500 gives "$ctx.time_ns == 4026532500". With --all the filter stays empty.
        filter = "$ctx.time_ns == " + std::to_string(*inode);
    }
    std::unique_ptr<trace::Session> session =
        trace::Session::create(folder.trace(), settings.level, filter, error);
    // start is not called when create gave no session; either way the reason is in error.
    if (!session || !session->start(error))
        return failure(error);
    // The daemon makes the folder as it starts, in its own view of the
    // files: inside another mount namespace, this process would never see
    // the trace.
    std::error_code ec;
    // Looks for the subfolder and not the folder itself, since an empty --output folder may have
    // been there before and would prove nothing.
    if (!fs::is_directory(fs::path(folder.trace()) / "ust", ec))
        return failure("the session daemon writes into " + folder.trace() +
                       " where this process cannot see it (another mount namespace?)");

    // The Printer keeps the layout it is given here, even if following is turned off later, so the
    // last events come out in the same form as the first.
    Printer printer(settings, settings.follow);
    bool following = settings.follow;
    if (command) {
        // COMMAND is let go only now, with the session recording, so that its first events are not
        // missed.
        if (!command->start())
            return failure("the process that runs COMMAND is gone");
    } else if (settings.follow) {
        cli::say(kProgram, "recording every process until interrupted");
    } else {
        std::fprintf(stderr, "%s: recording every process for %g s\n", kProgram,
                     *settings.duration);
    }

    using Clock = std::chrono::steady_clock;
    // Without --duration the deadline is the clock's maximum, so the comparison in the loop never
    // ends the recording.
    const auto deadline =
        settings.duration ? Clock::now() + std::chrono::duration_cast<Clock::duration>(
                                               std::chrono::duration<double>(*settings.duration))
                          : Clock::time_point::max();
    int interrupted = 0;
    for (;;) {
        // -1 waits without a limit, for a signal alone. With --duration the cast drops fractions,
        // so 1 ms is added: 2.4 ms left become a wait of 3, and 0.4 ms left a wait of 1 instead of
        // a busy loop at 0. The lower bound of 0 keeps a deadline just passed from turning into a
        // negative wait.
        std::chrono::milliseconds wait(-1);
        if (following)
            wait = kFollowPeriod;
        else if (settings.duration)
            wait = std::max(std::chrono::duration_cast<std::chrono::milliseconds>(
                                deadline - Clock::now() + std::chrono::milliseconds(1)),
                            std::chrono::milliseconds(0));
        siginfo_t info{};
        int signal = signals.wait(wait, &info);
        if (signal == SIGCHLD) {
            // SIGCHLD alone does not prove the end, as a child that stops can raise it too, so the
            // command is asked.
            if (command && command->ended())
                break;
            continue;
        }
        if (trace::Signals::is_interrupt(signal)) {
            // COMMAND decides when the recording ends; the terminal's
            // interrupts have reached it already.
            if (command) {
                // The terminal sends its interrupt to the whole foreground process group; passing
                // that one on would deliver it to COMMAND twice. One sent by a process to morvin
                // trace alone has to be forwarded.
                if (trace::Signals::sent_by_a_process(info))
                    command->forward(signal);
                continue;
            }
            interrupted = signal;
            break;
        }
        if (Clock::now() >= deadline)
            break;
        if (following) {
            // Rotating closes the current chunk, so that it can be read while the session records
            // on into the next. A temporary chunk is deleted once printed, which keeps a long
            // --follow from filling the disk.
            if (std::optional<std::string> chunk = session->rotate(error)) {
                print_folder(reader, *chunk, printer);
                if (!folder.kept())
                    fs::remove_all(*chunk, ec);
            } else {
                // Rotation is not tried again. The loop goes on without the one-second period, and
                // what was not printed is left to the reading after the session.
                cli::warn(kProgram, error + "; the events come at the end");
                following = false;
            }
        }
    }

    std::string last_chunk;
    if (!session->finish(last_chunk, error))
        cli::warn(kProgram, error);
    session.reset();
    // A second interrupt: no reading and printing any more.
    if (int signal = signals.pending_interrupt())
        return command ? command->status() : 128 + signal;
    // When COMMAND could not be run there is nothing of it to show, so the reason is said in place
    // of the events.
    if (command && !command->run_error().empty()) {
        cli::say(kProgram, std::string(settings.command[0]) + ": " + command->run_error());
        return command->status();
    }
    // After rotations only the last chunk is read, because the earlier ones are printed already;
    // without a last chunk the whole folder is.
    print_folder(reader, last_chunk.empty() ? folder.trace() : last_chunk, printer);
    printer.finish();
    if (command)
        return command->status();
    // SIGINT, number 2, cutting --duration short gives 130. Under --follow an interrupt is the
    // normal way to end, so it counts as success.
    return interrupted != 0 && !settings.follow ? 128 + interrupted : cli::kSuccess;
}

std::optional<double> parse_seconds(const char *text)
{
    errno = 0;
    char *end = nullptr;
    double seconds = std::strtod(text, &end);
    // The whole text must be a number: "1.5" passes, "5s" stops at the s and fails. strtod also
    // accepts "inf" and "nan", which isfinite turns down. The upper bound keeps the later
    // conversion to clock ticks within range.
    if (text[0] == '\0' || *end != '\0' || errno != 0 || !std::isfinite(seconds) || seconds <= 0 ||
        seconds > 1e7)
        return std::nullopt;
    return seconds;
}

// The options, one by one, and the command after them: the exit code to
// end with, or nothing to go on.
std::optional<int> parse(int argc, char **argv, Settings &settings)
{
    cli::Options options(kProgram, kHelp);
    options.flag("all", settings.all)
        .value("duration",
               [&settings](const char *value, std::string &why) {
                   settings.duration = parse_seconds(value);
                   if (settings.duration)
                       return true;
                   why = std::string("--duration wants a number of seconds above 0, not '") +
                         value + "'";
                   return false;
               })
        .flag("follow", settings.follow)
        .value("level",
               [&settings](const char *value, std::string &why) {
                   settings.level = trace::level_by_name(value);
                   if (settings.level)
                       return true;
                   why =
                       std::string("unknown level '") + value + "' (" + trace::level_names() + ")";
                   return false;
               })
        .flag("json", settings.json)
        .value("output",
               [&settings](const char *value, std::string &why) {
                   settings.output = value;
                   if (!settings.output.empty())
                       return true;
                   why = "--output wants a folder";
                   return false;
               })
        .value("read", [&settings](const char *value, std::string &why) {
            settings.read = value;
            if (!settings.read.empty())
                return true;
            why = "--read wants a folder";
            return false;
        });
    // The options end at COMMAND, whose own options are its own.
    return options.parse(argc, argv, cli::Arguments::after_options, settings.command);
}

// The options' combinations: the usage error's code, or nothing to go on.
std::optional<int> check(Settings &settings)
{
    if (!settings.read.empty()) {
        if (!settings.command.empty() || settings.all || settings.follow || settings.duration ||
            !settings.output.empty())
            return cli::usage_error(kProgram, "--read takes only --level and --json");
        return std::nullopt;
    }
    if (settings.all) {
        if (!settings.command.empty())
            return cli::usage_error(kProgram, "--all records every process: no COMMAND");
        // Two equal truth values mean both options or neither, and each of these is an error.
        if (settings.follow == settings.duration.has_value())
            return cli::usage_error(kProgram, "--all wants either --duration SECONDS or --follow");
    } else {
        if (settings.duration)
            return cli::usage_error(kProgram, "--duration goes with --all");
        if (settings.command.empty())
            return cli::usage_error(kProgram, "no COMMAND to run (after --), --all or --read DIR");
    }
    if (!settings.output.empty()) {
        std::error_code ec;
        fs::path output = fs::absolute(settings.output, ec).lexically_normal();
        if (ec)
            return cli::usage_error(kProgram, "no such place for --output: " + settings.output);
        // A path that does not exist passes. A folder that cannot be listed is refused as well,
        // since is_empty then returns false.
        if (fs::exists(output, ec) && !(fs::is_directory(output, ec) && fs::is_empty(output, ec)))
            return cli::usage_error(kProgram,
                                    "--output wants a new or empty folder, not " + output.string());
        // The session daemon takes it as it stands, from its own folder.
        settings.output = output.string();
    }
    return std::nullopt;
}

} // namespace

int cmd_trace(int argc, char **argv)
{
    Settings settings;
    if (auto code = parse(argc, argv, settings))
        return *code;
    if (auto code = check(settings))
        return *code;
    // execv-style argument lists end with a null pointer. It is added only after check, which
    // takes an empty vector to mean that no COMMAND was given.
    if (!settings.command.empty())
        settings.command.push_back(nullptr);
    if (!settings.read.empty())
        return read_kept(settings);
    return record(settings);
}
