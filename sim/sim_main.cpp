// morvin-sim: the board on a PC. Runs a command, or an interactive shell, in
// a boot of a simulated board: a sandbox with the boot's own /run and the
// board's persistent /var/log/vask, both kept in the simulator's state
// directory, the simulated LMC server and event server, and the start-up
// environment that the board gives after what the last boot ordered.
#include <fcntl.h>
#include <poll.h>
#include <sys/file.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <vector>

#include "board_servers.h"
#include "boot_state.h"
#include "cli_options.h"
#include "morvin_base/unique_fd.h"
#include "morvin_base/wait_status.h"
#include "reset_line.h"
#include "sandbox.h"
#include "sim_layout.h"

namespace fs = std::filesystem;

namespace morvin::sim {

namespace {

using base::UniqueFd;
using cli::kUsageError;

constexpr const char *kProgram = "morvin-sim";
constexpr int kWentDown = 100;
constexpr int kSimulatorFailure = 125;
constexpr int kDefaultBoots = 10;
constexpr const char *kBoardInit = "--board-init";

constexpr const char *kHelp =
    "usage: morvin-sim [OPTION...] [--] [COMMAND [ARG...]]\n"
    "       morvin-sim --cycle [--boots N] [OPTION...] [--] [COMMAND [ARG...]]\n"
    "\n"
    "Runs COMMAND, or an interactive shell, on a simulated board: a sandbox\n"
    "with the current boot's /run and the board's persistent /var/log/vask (both\n"
    "kept in the state directory), the simulated LMC server and event server,\n"
    "and the board's start-up environment (SYS_RESET_CAUSE, SYS_RESTART_CAUSE,\n"
    "SYS_MODE, SYS_CUR_SLOT, SYS_LF_PID, and MORVIN_SIM_BOOT, the boot's number).\n"
    "The folder of the morvin tool (the prefix's bin) is first on PATH inside, and\n"
    "the prefix's lib first on LD_LIBRARY_PATH; MORVIN_SIM_EVENT_RECORD names the\n"
    "file in which the event server records the events it received. Every process\n"
    "of the run ends with it.\n"
    "\n"
    "A restart or a power cycle ordered in a boot takes the board down, as on a\n"
    "board: the order does not return, and every process of the boot ends at once\n"
    "(SIGKILL, as at a power loss: no SIGTERM, no atexit), --restart-delay after\n"
    "the order. A power cycle that the board refused takes nothing down. What the\n"
    "order wrote (event log, restart log, board state) stays, and the next run\n"
    "starts the next boot, whose start-up environment tells what was ordered:\n"
    "  restart of type 256/512/768/1024/0  SYS_RESET_CAUSE=SYSTEM,\n"
    "      SYS_RESTART_CAUSE=ORDERED / ORDERED_WITH_TEST / ORDERED_IMMEDIATE /\n"
    "      ORDERED_INSTALLATION_TEST / PROGRAM_CRASH\n"
    "  power cycle                          SYS_RESET_CAUSE=POWER_ON,\n"
    "                                       SYS_RESTART_CAUSE=POWER_CYCLE\n"
    "  first boot, or --boot with no order  SYS_RESET_CAUSE=POWER_ON\n"
    "  SYS_MODE is AUBOOT when boot mode 1 was set (MODE_<n> for another mode),\n"
    "  else it stays; SYS_CUR_SLOT becomes the restarted slot when that named an\n"
    "  LMC (0 to 14), else it stays; SYS_LF_PID stays.\n"
    "A run whose command ends with nothing ordered stays in its boot: the next run\n"
    "goes on in it. Process and thread ids go on from one run of a boot to the\n"
    "next, as on a board, where they do not come back within a boot so soon.\n"
    "Each run ends with a line on stderr that tells how: \"boot 3 went down:\n"
    "restart of type 512 (slot 4) ordered by pid 27 (myapp)\", or \"boot 3 ended:\n"
    "its command exited with 0\".\n"
    "\n"
    "With --cycle, COMMAND runs at the start of each boot, and each time a boot\n"
    "goes down the next one starts, until a boot ends with nothing ordered or N\n"
    "boots have run; one line per boot on stderr tells its number, its start-up\n"
    "environment and how it ended. --boot, --mode, --slot and --lf-pid apply to\n"
    "the first boot of the cycle.\n"
    "\n"
    "options:\n"
    "  --state DIR    the state directory (default: $MORVIN_SIM_STATE, else\n"
    "                 $XDG_STATE_HOME/morvin-sim, else ~/.local/state/morvin-sim)\n"
    "  --config FILE  the LMC server's list of LMCs (default: the sample\n"
    "                 share/morvin/lmc_server.conf, whose comments give the format)\n"
    "  --boot         start the next boot even when nothing was ordered\n"
    "  --reset        forget the board: its boots, /run and event log; alone,\n"
    "                 it runs nothing\n"
    "  --mode TEXT    SYS_MODE of the boot that starts now\n"
    "  --slot N       SYS_CUR_SLOT of the boot that starts now\n"
    "  --lf-pid TEXT  SYS_LF_PID of the boot that starts now\n"
    "  --restart-delay MS\n"
    "                 how long the boot's processes live on after the order that\n"
    "                 takes the board down, in milliseconds (default 0)\n"
    "  --cycle        run COMMAND boot after boot while each boot goes down\n"
    "  --boots N      with --cycle: at most N boots (default 10)\n"
    "  -q, --quiet    no boot lines or server notes on stderr\n"
    "  -h, --help     this text\n"
    "  --version      the version\n"
    "\n"
    "Exits with 100 when the board went down by an order (with --cycle: in the\n"
    "last boot, the Nth); else with COMMAND's status (128 + N when signal N\n"
    "ended it), 127 when COMMAND was not found, 126 when it could not be run, 2\n"
    "for a bad argument, 125 when the board could not be made.\n";

struct Settings {
    std::string state;
    std::string config;
    bool boot = false;
    bool reset = false;
    bool quiet = false;
    bool cycle = false;
    std::optional<int> boots;
    int restart_delay_ms = 0;
    BootSettings next;
    std::vector<char *> command;
};

// "morvin-sim: MESSAGE" on stderr.
void note(const std::string &message)
{
    std::fprintf(stderr, "%s: %s\n", kProgram, message.c_str());
}

// The board could not be made: why, and the exit code.
int failure(const std::string &message)
{
    note(message);
    return kSimulatorFailure;
}

std::string default_state_directory()
{
    if (const char *dir = std::getenv("MORVIN_SIM_STATE"); dir != nullptr && dir[0] != '\0')
        return dir;
    if (const char *dir = std::getenv("XDG_STATE_HOME"); dir != nullptr && dir[0] == '/')
        return std::string(dir) + "/morvin-sim";
    const char *home = std::getenv("HOME");
    return std::string(home != nullptr && home[0] != '\0' ? home : "/root") +
           "/.local/state/morvin-sim";
}

bool one_line(const char *text)
{
    return std::strchr(text, '\n') == nullptr;
}

// A decimal integer from `min` to `max`, the whole text.
std::optional<long> integer(const char *text, long min, long max)
{
    char *end = nullptr;
    errno = 0;
    long value = std::strtol(text, &end, 10);
    if (text[0] == '\0' || *end != '\0' || errno != 0 || value < min || value > max)
        return std::nullopt;
    return value;
}

// An option whose value is a decimal integer from `min` to `max`, which it
// wants as `what`.
template <typename Value, typename Target>
cli::Options::Handler decimal(const char *option, const char *what, long min, long max, Target &to)
{
    return [option, what, min, max, &to](const char *value, std::string &why) {
        std::optional<long> number = integer(value, min, max);
        if (!number) {
            why = cli::refused(option, what, value);
            return false;
        }
        to = static_cast<Value>(*number);
        return true;
    };
}

// An option whose value is a text of one line, as the environment's
// settings file keeps it.
cli::Options::Handler one_line_text(const char *option, std::optional<std::string> &to)
{
    return [option, &to](const char *value, std::string &why) {
        if (!one_line(value)) {
            why = std::string(option) + " wants a text of one line";
            return false;
        }
        to = value;
        return true;
    };
}

// The options: the exit code to end with, or nothing to go on.
std::optional<int> parse(int argc, char **argv, Settings &settings)
{
    cli::Options options(kProgram, kHelp);
    options.text("state", settings.state)
        .text("config", settings.config)
        .flag("boot", settings.boot)
        .flag("reset", settings.reset)
        .value("mode", one_line_text("--mode", settings.next.mode))
        .value("slot",
               decimal<int32_t>("--slot", "an integer", INT32_MIN, INT32_MAX, settings.next.slot))
        .value("lf-pid", one_line_text("--lf-pid", settings.next.lf_pid))
        .value("restart-delay", decimal<int>("--restart-delay", "milliseconds, 0 or more", 0,
                                             INT32_MAX, settings.restart_delay_ms))
        .flag("cycle", settings.cycle)
        .value("boots", decimal<int>("--boots", "a number of boots, 1 or more", 1, INT32_MAX,
                                     settings.boots))
        .flag("quiet", settings.quiet, 'q')
        .version("morvin-sim (morvin) " MORVIN_VERSION "\n");
    // The options end at COMMAND, whose own options are its own.
    if (auto code = options.parse(argc, argv, cli::Arguments::after_options, settings.command))
        return code;
    if (settings.boots && !settings.cycle)
        return cli::usage_error(kProgram, "--boots goes with --cycle");
    return std::nullopt;
}

bool make_directory(const fs::path &dir, std::string &error)
{
    std::error_code ec;
    fs::create_directories(dir, ec);
    if (ec) {
        error = "cannot create " + dir.string() + " (" + ec.message() + ")";
        return false;
    }
    return true;
}

// What the boot that starts now follows: "after a power cycle", "from
// power-on".
std::string start_of_boot(const LastOrder &order)
{
    return order.kind == LastOrder::Kind::None ? "from power-on" : "after a " + describe(order);
}

// The simulator's own program file, from which it finds the rest of the
// board.
std::string own_program()
{
    std::error_code ec;
    std::string self = fs::read_symlink("/proc/self/exe", ec).string();
    return ec ? "/proc/self/exe" : self;
}

// Puts `folder` first in the search list `variable`.
void put_first(const char *variable, const std::string &folder)
{
    std::string value = folder;
    if (const char *old = std::getenv(variable); old != nullptr && old[0] != '\0')
        value += std::string(":") + old;
    setenv(variable, value.c_str(), 1);
}

// The board's programs and libraries first, as on the board itself, for
// everything the sandbox starts; the simulator's own board-state setting
// goes.
void put_board_first(const Layout &layout)
{
    unsetenv("BOARD_STATE_DIR");
    put_first("PATH", layout.tools);
    if (!layout.libraries.empty())
        put_first("LD_LIBRARY_PATH", layout.libraries);
}

// A boot's start-up environment in this process, for everything the
// sandbox starts.
void set_startup_environment(const Environment &environment)
{
    for (const char *name : kStartupVariables)
        unsetenv(name);
    for (const auto &[name, value] : environment)
        setenv(name.c_str(), value.c_str(), 1);
}

// "SYS_RESET_CAUSE=POWER_ON SYS_MODE=AUBOOT SYS_CUR_SLOT=0"
std::string startup_words(const Environment &environment)
{
    std::string words;
    for (const char *name : kStartupVariables) {
        if (auto it = environment.find(name); it != environment.end())
            words += (words.empty() ? "" : " ") + it->first + "=" + it->second;
    }
    return words;
}

// Without a list it can read, the LMC server of the board would answer no
// LMC, and the first ordered restart of an LMC would restart the whole board
// instead: the run stops at its start. False, with `error` set, when the
// list cannot be read.
bool readable_list(const std::string &path, std::string &error)
{
    UniqueFd list(open(path.c_str(), O_RDONLY | O_CLOEXEC));
    struct stat status {};
    if (!list || fstat(list.get(), &status) != 0) {
        error = std::strerror(errno);
        return false;
    }
    if (!S_ISREG(status.st_mode)) {
        error = "not a file";
        return false;
    }
    return true;
}

// What the runs of the board share.
struct Board {
    std::string self; // the simulator's own program
    Layout layout;
    std::string list; // the LMC list, absolute
    fs::path run;     // the current boot's /run
    fs::path vask;    // the event log's folder
    fs::path environment_file;
};

// One run: the status to exit with, and how the boot's command ended when
// it ran.
struct Run {
    int status = 0;
    std::optional<RunEnd> end;
};

// Runs the command once, in the current boot or, when one was ordered or is
// asked for, in the next. `first`: the first run of this invocation, the one
// that --boot, --mode, --slot and --lf-pid apply to.
Run run_once(const Settings &settings, const Board &board, bool first)
{
    Run run;
    Environment previous = read_environment(board.environment_file.string());
    const fs::path board_state = board.run / "board";
    LastOrder order = read_last_order(board_state.string());
    bool new_boot =
        previous.empty() || (first && settings.boot) || order.kind != LastOrder::Kind::None;
    BootSettings next = first ? settings.next : BootSettings{};
    if ((next.mode || next.slot || next.lf_pid) && !new_boot) {
        run.status = cli::usage_error(
            kProgram, "--mode, --slot and --lf-pid apply to a new boot: add --boot");
        return run;
    }

    Environment environment = previous;
    if (new_boot) {
        environment = next_boot(previous, order, next);
        std::error_code ec;
        fs::remove_all(board.run, ec);
        if (ec) {
            run.status = failure("cannot clear " + board.run.string() + " (" + ec.message() + ")");
            return run;
        }
        if (!write_environment(board.environment_file.string(), environment)) {
            run.status = failure("cannot write " + board.environment_file.string());
            return run;
        }
        if (!settings.quiet && !settings.cycle)
            note("boot " + environment[kBootNumber] + " " + start_of_boot(order) + ": " +
                 startup_words(environment));
    }
    std::string error;
    if (!make_directory(board.run, error) || !make_directory(board.vask, error)) {
        run.status = failure(error);
        return run;
    }
    // Whatever a process of the boot left there, only the boot's first
    // process tells how this run ends.
    std::error_code ec;
    fs::remove(board_state / "run_end", ec);
    set_startup_environment(environment);

    // The simulator itself is the boot's first process.
    std::vector<std::string> words = {board.self,
                                      kBoardInit,
                                      board.list,
                                      settings.quiet ? "quiet" : "notes",
                                      std::to_string(settings.restart_delay_ms),
                                      "--"};
    std::vector<char *> argv;
    for (std::string &word : words)
        argv.push_back(word.data());
    for (char *word : settings.command)
        argv.push_back(word);
    argv.push_back(nullptr);

    SandboxOptions options;
    options.run_directory = board.run.string();
    options.vask_directory = board.vask.string();
    options.own_processes = true;
    run.status = run_in_sandbox(argv.data(), options);
    run.end = read_run_end(board_state.string());
    if (!run.end)
        return run;
    if (run.end->kind == RunEnd::Kind::WentDown)
        run.status = kWentDown;
    if (!settings.quiet) {
        std::string boot = environment[kBootNumber];
        if (settings.cycle)
            boot += " (" + startup_words(environment) + ")";
        note("boot " + boot + " " + describe(*run.end));
    }
    return run;
}

int run_board(const Settings &settings)
{
    Board board;
    board.self = own_program();
    std::string error;
    std::optional<Layout> layout = find_layout(board.self, error);
    if (!layout)
        return failure("cannot find the board's programs: " + error);
    board.layout = *layout;
    const bool runs =
        !settings.reset || !settings.command.empty() || settings.boot || settings.cycle;
    std::string list = settings.config.empty() ? layout->sample_list : settings.config;
    if (runs) {
        if (std::string why; !readable_list(list, why)) {
            note("cannot read the LMC list " + list + " (" + why + ")");
            // A list named on the command line is a bad argument; a missing
            // sample, a broken installation.
            return settings.config.empty() ? kSimulatorFailure : kUsageError;
        }
    }
    board.list = fs::absolute(list).lexically_normal().string();

    fs::path state = settings.state.empty() ? default_state_directory() : settings.state;
    if (!make_directory(state, error))
        return failure(error);
    state = fs::absolute(state).lexically_normal();
    board.run = state / "run";
    board.vask = state / "vask";
    board.environment_file = state / "boot.env";

    UniqueFd lock(open((state / "lock").c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0644));
    if (!lock || flock(lock.get(), LOCK_EX | LOCK_NB) != 0)
        return failure("the board in " + state.string() + " is in use by another morvin-sim");

    if (settings.reset) {
        std::error_code ec;
        fs::remove_all(board.run, ec);
        fs::remove_all(board.vask, ec);
        fs::remove(board.environment_file, ec);
        if (!settings.quiet)
            note("forgot the board in " + state.string());
        if (!runs)
            return 0;
    }

    put_board_first(board.layout);
    const int boots = settings.cycle ? settings.boots.value_or(kDefaultBoots) : 1;
    Run run;
    for (int boot = 0; boot < boots; ++boot) {
        run = run_once(settings, board, boot == 0);
        // A boot that ended without an order, or a board that did not
        // start: the cycle ends with it.
        if (!run.end || run.end->kind != RunEnd::Kind::WentDown)
            break;
    }
    return run.status;
}

// Inside the sandbox. Each run of a boot is a process-id namespace of its
// own, whose numbering would start again at 1; on a board, ids do not come
// back within a boot so soon, and a subscriber would find a pipe of an
// earlier run under its own thread id. So each run goes on from the last id
// of the run before, kept in the boot's board state.
constexpr const char *kBoardDirectory = "/run/board";
constexpr const char *kLastPid = "/proc/sys/kernel/ns_last_pid";

// False, with `error` set, when the ids cannot go on.
bool continue_process_ids(std::string &error)
{
    std::optional<long> last = read_last_pid(kBoardDirectory);
    if (!last)
        return true;
    std::string text = std::to_string(*last);
    UniqueFd setting(open(kLastPid, O_WRONLY | O_CLOEXEC));
    if (!setting || write(setting.get(), text.data(), text.size()) < 0) {
        error = std::string("process ids may repeat those of the boot's earlier runs: cannot "
                            "write ") +
                kLastPid + " (" + std::strerror(errno) + ")";
        return false;
    }
    return true;
}

// Ends every other process of the run at once, as a board that goes down
// does: SIGKILL, no process gets to do anything more. Keeps the last id
// handed out for the boot's next run.
void end_run()
{
    // Outside a namespace of its own, -1 would be every process of the user.
    if (getpid() != 1)
        return;
    kill(-1, SIGKILL);
    while (waitpid(-1, nullptr, 0) > 0 || errno == EINTR) {
    }
    std::ifstream setting(kLastPid);
    long last = 0;
    if (setting >> last)
        write_last_pid(kBoardDirectory, last);
}

// SIGCHLD only wakes the wait for the command.
void on_child(int) {}

// Takes an order from the reset line, when one that names a restart or a
// power cycle waits there.
std::optional<RunEnd> order_taken(board_state::ResetLine &line)
{
    while (std::optional<board_state::ResetOrder> heard = line.take()) {
        std::optional<LastOrder> order = parse_order(heard->order);
        // Words that name no order leave the board up; their process stays
        // held until the run ends.
        if (!order)
            continue;
        RunEnd end;
        end.kind = RunEnd::Kind::WentDown;
        end.order = *order;
        end.pid = heard->pid;
        end.process = heard->process;
        return end;
    }
    return std::nullopt;
}

// Waits until the command ends or the board is told to go down, whichever
// comes first. SIGCHLD is blocked outside this wait, so that a command that
// ends at any moment wakes it. Returns the order when the board goes down.
std::optional<RunEnd> watch(pid_t command, int &status, board_state::ResetLine &line,
                            const sigset_t &waiting)
{
    for (;;) {
        pid_t ended = waitpid(command, &status, WNOHANG);
        if (ended == command || (ended < 0 && errno != EINTR))
            return std::nullopt;
        if (std::optional<RunEnd> order = order_taken(line))
            return order;
        pollfd ready{line.descriptor(), POLLIN, 0};
        ppoll(&ready, 1, nullptr, &waiting);
    }
}

// Lets the boot's processes live on for `delay_ms` after the order, as a
// board takes a moment to go down.
void wait_before_going_down(int delay_ms, const sigset_t &waiting)
{
    using Clock = std::chrono::steady_clock;
    const Clock::time_point end = Clock::now() + std::chrono::milliseconds(delay_ms);
    for (Clock::time_point now; (now = Clock::now()) < end;) {
        auto left = std::chrono::duration_cast<std::chrono::nanoseconds>(end - now).count();
        timespec timeout{static_cast<time_t>(left / 1000000000),
                         static_cast<long>(left % 1000000000)};
        ppoll(nullptr, 0, &timeout, &waiting);
    }
}

// Inside the sandbox, as its first process: the boot itself.
int board_init(int argc, char **argv)
{
    // argv: morvin-sim --board-init LMC_LIST notes|quiet DELAY_MS -- [COMMAND...]
    if (argc < 6)
        return failure("bad board start");
    std::string list = argv[2];
    bool quiet = std::strcmp(argv[3], "quiet") == 0;
    int delay_ms = static_cast<int>(std::strtol(argv[4], nullptr, 10));
    char **command = argv + 6;

    if (std::string problem; !continue_process_ids(problem) && !quiet)
        note(problem);
    std::string error;
    std::optional<Layout> layout = find_layout(own_program(), error);
    if (!layout)
        return failure("cannot find the board's programs: " + error);
    // Where the reset-memory service tells the board to go down.
    board_state::ResetLine line;
    if (std::string problem = line.listen(); !problem.empty())
        return failure("the board could not go down when told: " + problem);
    BoardServers servers;
    std::string problem;
    bool started = servers.start(layout->servers, list, problem);
    // A board whose LMC server did not take the list (one the board cannot
    // read, or a line of it that the server refuses) would restart whole at
    // the first ordered restart of an LMC: the boot stops here.
    if (!servers.lmc_server_running())
        return failure("the LMC server did not start with the list " + list + ": " + problem);
    if (!started && !quiet)
        note("board servers: " + problem);
    // Where the event server records what it received, for the boot's
    // programs to look at.
    if (std::string record = servers.event_record(); !record.empty())
        setenv("MORVIN_SIM_EVENT_RECORD", record.c_str(), 1);
    else
        unsetenv("MORVIN_SIM_EVENT_RECORD");

    std::vector<char *> shell;
    if (*command == nullptr) {
        const char *sh = std::getenv("SHELL");
        shell = {const_cast<char *>(sh != nullptr && sh[0] != '\0' ? sh : "/bin/sh"), nullptr};
        command = shell.data();
    }

    struct sigaction wake {};
    wake.sa_handler = on_child;
    wake.sa_flags = SA_NOCLDSTOP;
    sigemptyset(&wake.sa_mask);
    sigaction(SIGCHLD, &wake, nullptr);
    sigset_t child_signal;
    sigset_t original;
    sigemptyset(&child_signal);
    sigaddset(&child_signal, SIGCHLD);
    sigprocmask(SIG_BLOCK, &child_signal, &original);
    sigset_t waiting = original;
    sigdelset(&waiting, SIGCHLD);

    std::fflush(nullptr);
    pid_t child = fork();
    if (child < 0)
        return failure("fork failed");
    if (child == 0) {
        sigprocmask(SIG_SETMASK, &original, nullptr);
        execvp(command[0], command);
        exit_after_failed_exec(command[0]);
    }
    // The boot's first process: signals from the terminal are the command's.
    signal(SIGINT, SIG_IGN);
    signal(SIGQUIT, SIG_IGN);
    int status = 0;
    std::optional<RunEnd> down = watch(child, status, line, waiting);
    // An order given as the command ended still takes the board down.
    if (!down)
        down = order_taken(line);
    if (down) {
        wait_before_going_down(delay_ms, waiting);
    } else if (!servers.stop(problem) && !quiet) {
        note("board servers: " + problem);
    }
    // Going down, the servers end with every other process; their stop then
    // finds them gone.
    end_run();
    // Nor does an order given while the run ended go unseen.
    if (!down)
        down = order_taken(line);
    line.close();

    const int code = base::exit_code(status, kSimulatorFailure);
    RunEnd end;
    if (down) {
        end = *down;
    } else if (WIFSIGNALED(status)) {
        end.kind = RunEnd::Kind::Signaled;
        end.code = WTERMSIG(status);
    } else {
        end.code = code;
    }
    write_run_end(kBoardDirectory, end);
    return end.kind == RunEnd::Kind::WentDown ? kWentDown : code;
}

} // namespace

} // namespace morvin::sim

int main(int argc, char **argv)
{
    if (argc > 1 && std::strcmp(argv[1], morvin::sim::kBoardInit) == 0)
        return morvin::sim::board_init(argc, argv);
    morvin::sim::Settings settings;
    if (std::optional<int> code = morvin::sim::parse(argc, argv, settings))
        return *code;
    return morvin::sim::run_board(settings);
}
