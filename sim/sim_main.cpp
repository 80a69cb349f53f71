// morvin-sim: the board on a PC. Runs a command, or an interactive shell, in
// a boot of a simulated board: a sandbox with the boot's own /run and the
// board's persistent /var/log/vask, both kept in the simulator's state
// directory, the simulated LMC server and event server, and the start-up
// environment that the board gives after what the last boot ordered.
#include <fcntl.h>
#include <getopt.h>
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
#include "reset_line.h"
#include "sandbox.h"
#include "sim_layout.h"

namespace fs = std::filesystem;

namespace {

constexpr int kUsageError = 2;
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
    sim::BootSettings next;
    std::vector<char *> command;
};

int usage_error(const std::string &message)
{
    std::fprintf(stderr, "morvin-sim: %s (see morvin-sim --help)\n", message.c_str());
    return kUsageError;
}

int failure(const std::string &message)
{
    std::fprintf(stderr, "morvin-sim: %s\n", message.c_str());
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

// Parses the options; returns -1 to go on, or the exit code.
int parse(int argc, char **argv, Settings &settings)
{
    enum {
        kState = 1000,
        kConfig,
        kBoot,
        kReset,
        kMode,
        kSlot,
        kLfPid,
        kRestartDelay,
        kCycle,
        kBoots,
        kVersion
    };
    static const option options[] = {{"state", required_argument, nullptr, kState},
                                     {"config", required_argument, nullptr, kConfig},
                                     {"boot", no_argument, nullptr, kBoot},
                                     {"reset", no_argument, nullptr, kReset},
                                     {"mode", required_argument, nullptr, kMode},
                                     {"slot", required_argument, nullptr, kSlot},
                                     {"lf-pid", required_argument, nullptr, kLfPid},
                                     {"restart-delay", required_argument, nullptr, kRestartDelay},
                                     {"cycle", no_argument, nullptr, kCycle},
                                     {"boots", required_argument, nullptr, kBoots},
                                     {"quiet", no_argument, nullptr, 'q'},
                                     {"help", no_argument, nullptr, 'h'},
                                     {"version", no_argument, nullptr, kVersion},
                                     {nullptr, 0, nullptr, 0}};
    opterr = 0;
    for (int c; (c = getopt_long(argc, argv, "+:qh", options, nullptr)) != -1;) {
        switch (c) {
        case kState:
            settings.state = optarg;
            break;
        case kConfig:
            settings.config = optarg;
            break;
        case kBoot:
            settings.boot = true;
            break;
        case kReset:
            settings.reset = true;
            break;
        case kMode:
            if (!one_line(optarg))
                return usage_error("--mode wants a text of one line");
            settings.next.mode = optarg;
            break;
        case kSlot: {
            std::optional<long> slot = integer(optarg, INT32_MIN, INT32_MAX);
            if (!slot)
                return usage_error(std::string("--slot wants an integer, not '") + optarg + "'");
            settings.next.slot = static_cast<int32_t>(*slot);
            break;
        }
        case kRestartDelay: {
            std::optional<long> delay = integer(optarg, 0, INT32_MAX);
            if (!delay)
                return usage_error(
                    std::string("--restart-delay wants milliseconds, 0 or more, not '") + optarg +
                    "'");
            settings.restart_delay_ms = static_cast<int>(*delay);
            break;
        }
        case kCycle:
            settings.cycle = true;
            break;
        case kBoots: {
            std::optional<long> boots = integer(optarg, 1, INT32_MAX);
            if (!boots)
                return usage_error(std::string("--boots wants a number of boots, 1 or more, "
                                               "not '") +
                                   optarg + "'");
            settings.boots = static_cast<int>(*boots);
            break;
        }
        case kLfPid:
            if (!one_line(optarg))
                return usage_error("--lf-pid wants a text of one line");
            settings.next.lf_pid = optarg;
            break;
        case 'q':
            settings.quiet = true;
            break;
        case 'h':
            std::fputs(kHelp, stdout);
            return 0;
        case kVersion:
            std::printf("morvin-sim (morvin) %s\n", MORVIN_VERSION);
            return 0;
        case ':':
            return usage_error(std::string("option needs a value: '") + argv[optind - 1] + "'");
        default:
            return usage_error(std::string("unknown option '") + argv[optind - 1] + "'");
        }
    }
    if (settings.boots && !settings.cycle)
        return usage_error("--boots goes with --cycle");
    for (int i = optind; i < argc; ++i)
        settings.command.push_back(argv[i]);
    return -1;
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

// Closes a descriptor when it goes.
struct Descriptor {
    int fd = -1;
    ~Descriptor()
    {
        if (fd >= 0)
            close(fd);
    }
};

std::string describe(const sim::LastOrder &order)
{
    switch (order.kind) {
    case sim::LastOrder::Kind::Restart:
        return "after a restart of type " + std::to_string(order.restart_type) + " (slot " +
               std::to_string(order.slot) + ")";
    case sim::LastOrder::Kind::PowerCycle:
        return "after a power cycle";
    case sim::LastOrder::Kind::None:
        break;
    }
    return "from power-on";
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
void put_board_first(const sim::Layout &layout)
{
    unsetenv("BOARD_STATE_DIR");
    put_first("PATH", layout.tools);
    if (!layout.libraries.empty())
        put_first("LD_LIBRARY_PATH", layout.libraries);
}

// A boot's start-up environment in this process, for everything the
// sandbox starts.
void set_startup_environment(const sim::Environment &environment)
{
    for (const char *name : sim::kStartupVariables)
        unsetenv(name);
    for (const auto &[name, value] : environment)
        setenv(name.c_str(), value.c_str(), 1);
}

// "SYS_RESET_CAUSE=POWER_ON SYS_MODE=AUBOOT SYS_CUR_SLOT=0"
std::string startup_words(const sim::Environment &environment)
{
    std::string words;
    for (const char *name : sim::kStartupVariables) {
        if (auto it = environment.find(name); it != environment.end())
            words += (words.empty() ? "" : " ") + it->first + "=" + it->second;
    }
    return words;
}

// Without a list it can read, the LMC server of the board would answer no
// LMC, and the first ordered restart of an LMC would restart the whole board
// instead: the run stops at its start. Empty when the list can be read, else
// why not.
std::string unreadable_list(const std::string &path)
{
    Descriptor list;
    list.fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (list.fd < 0)
        return std::strerror(errno);
    struct stat status {};
    if (fstat(list.fd, &status) != 0)
        return std::strerror(errno);
    return S_ISREG(status.st_mode) ? "" : "not a file";
}

// What the runs of the board share.
struct Board {
    std::string self; // the simulator's own program
    sim::Layout layout;
    std::string list; // the LMC list, absolute
    fs::path run;     // the current boot's /run
    fs::path vask;    // the event log's folder
    fs::path environment_file;
};

// One run: the status to exit with, and how the boot's command ended when
// it ran.
struct Run {
    int status = 0;
    std::optional<sim::RunEnd> end;
};

// Runs the command once, in the current boot or, when one was ordered or is
// asked for, in the next. `first`: the first run of this invocation, the one
// that --boot, --mode, --slot and --lf-pid apply to.
Run run_once(const Settings &settings, const Board &board, bool first)
{
    Run run;
    sim::Environment previous = sim::read_environment(board.environment_file.string());
    const fs::path board_state = board.run / "board";
    sim::LastOrder order = sim::read_last_order(board_state.string());
    bool new_boot =
        previous.empty() || (first && settings.boot) || order.kind != sim::LastOrder::Kind::None;
    sim::BootSettings next = first ? settings.next : sim::BootSettings{};
    if ((next.mode || next.slot || next.lf_pid) && !new_boot) {
        run.status = usage_error("--mode, --slot and --lf-pid apply to a new boot: add --boot");
        return run;
    }

    sim::Environment environment = previous;
    if (new_boot) {
        environment = sim::next_boot(previous, order, next);
        std::error_code ec;
        fs::remove_all(board.run, ec);
        if (ec) {
            run.status = failure("cannot clear " + board.run.string() + " (" + ec.message() + ")");
            return run;
        }
        if (!sim::write_environment(board.environment_file.string(), environment)) {
            run.status = failure("cannot write " + board.environment_file.string());
            return run;
        }
        if (!settings.quiet && !settings.cycle)
            std::fprintf(stderr, "morvin-sim: boot %s %s: %s\n",
                         environment[sim::kBootNumber].c_str(), describe(order).c_str(),
                         startup_words(environment).c_str());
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

    sandbox::Options options;
    options.run_directory = board.run.string();
    options.vask_directory = board.vask.string();
    options.own_processes = true;
    run.status = sandbox::run(argv.data(), options);
    run.end = sim::read_run_end(board_state.string());
    if (!run.end)
        return run;
    if (run.end->kind == sim::RunEnd::Kind::WentDown)
        run.status = kWentDown;
    if (!settings.quiet) {
        std::string boot = environment[sim::kBootNumber];
        if (settings.cycle)
            boot += " (" + startup_words(environment) + ")";
        std::fprintf(stderr, "morvin-sim: boot %s %s\n", boot.c_str(),
                     sim::describe(*run.end).c_str());
    }
    return run;
}

int run_board(const Settings &settings)
{
    Board board;
    board.self = own_program();
    std::string error;
    std::optional<sim::Layout> layout = sim::find_layout(board.self, error);
    if (!layout)
        return failure("cannot find the board's programs: " + error);
    board.layout = *layout;
    const bool runs =
        !settings.reset || !settings.command.empty() || settings.boot || settings.cycle;
    std::string list = settings.config.empty() ? layout->sample_list : settings.config;
    if (runs) {
        if (std::string why = unreadable_list(list); !why.empty()) {
            std::fprintf(stderr, "morvin-sim: cannot read the LMC list %s (%s)\n", list.c_str(),
                         why.c_str());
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

    Descriptor lock;
    lock.fd = open((state / "lock").c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0644);
    if (lock.fd < 0 || flock(lock.fd, LOCK_EX | LOCK_NB) != 0)
        return failure("the board in " + state.string() + " is in use by another morvin-sim");

    if (settings.reset) {
        std::error_code ec;
        fs::remove_all(board.run, ec);
        fs::remove_all(board.vask, ec);
        fs::remove(board.environment_file, ec);
        if (!settings.quiet)
            std::fprintf(stderr, "morvin-sim: forgot the board in %s\n", state.c_str());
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
        if (!run.end || run.end->kind != sim::RunEnd::Kind::WentDown)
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

// Returns an empty text, or what went wrong.
std::string continue_process_ids()
{
    std::optional<long> last = sim::read_last_pid(kBoardDirectory);
    if (!last)
        return "";
    std::string text = std::to_string(*last);
    Descriptor setting;
    setting.fd = open(kLastPid, O_WRONLY | O_CLOEXEC);
    if (setting.fd < 0 || write(setting.fd, text.data(), text.size()) < 0)
        return std::string("process ids may repeat those of the boot's earlier runs: cannot "
                           "write ") +
               kLastPid + " (" + std::strerror(errno) + ")";
    return "";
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
        sim::write_last_pid(kBoardDirectory, last);
}

// SIGCHLD only wakes the wait for the command.
void on_child(int) {}

// Takes an order from the reset line, when one that names a restart or a
// power cycle waits there.
std::optional<sim::RunEnd> order_taken(board_state::ResetLine &line)
{
    while (std::optional<board_state::ResetOrder> heard = line.take()) {
        std::optional<sim::LastOrder> order = sim::parse_order(heard->order);
        // Words that name no order leave the board up; their process stays
        // held until the run ends.
        if (!order)
            continue;
        sim::RunEnd end;
        end.kind = sim::RunEnd::Kind::WentDown;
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
std::optional<sim::RunEnd> watch(pid_t command, int &status, board_state::ResetLine &line,
                                 const sigset_t &waiting)
{
    for (;;) {
        pid_t ended = waitpid(command, &status, WNOHANG);
        if (ended == command || (ended < 0 && errno != EINTR))
            return std::nullopt;
        if (std::optional<sim::RunEnd> order = order_taken(line))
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

    if (std::string problem = continue_process_ids(); !problem.empty() && !quiet)
        std::fprintf(stderr, "morvin-sim: %s\n", problem.c_str());
    std::string error;
    std::optional<sim::Layout> layout = sim::find_layout(own_program(), error);
    if (!layout)
        return failure("cannot find the board's programs: " + error);
    // Where the reset-memory service tells the board to go down.
    board_state::ResetLine line;
    if (std::string problem = line.listen(); !problem.empty())
        return failure("the board could not go down when told: " + problem);
    sim::BoardServers servers;
    std::string problem = servers.start(layout->servers, list);
    // A board whose LMC server did not take the list (one the board cannot
    // read, or a line of it that the server refuses) would restart whole at
    // the first ordered restart of an LMC: the boot stops here.
    if (!servers.lmc_server_running())
        return failure("the LMC server did not start with the list " + list + ": " + problem);
    if (!problem.empty() && !quiet)
        std::fprintf(stderr, "morvin-sim: board servers: %s\n", problem.c_str());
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
        sandbox::exit_after_failed_exec(command[0]);
    }
    // The boot's first process: signals from the terminal are the command's.
    signal(SIGINT, SIG_IGN);
    signal(SIGQUIT, SIG_IGN);
    int status = 0;
    std::optional<sim::RunEnd> down = watch(child, status, line, waiting);
    // An order given as the command ended still takes the board down.
    if (!down)
        down = order_taken(line);
    if (down) {
        wait_before_going_down(delay_ms, waiting);
    } else {
        problem = servers.stop();
        if (!problem.empty() && !quiet)
            std::fprintf(stderr, "morvin-sim: board servers: %s\n", problem.c_str());
    }
    // Going down, the servers end with every other process; their stop then
    // finds them gone.
    end_run();
    // Nor does an order given while the run ended go unseen.
    if (!down)
        down = order_taken(line);
    line.close();

    sim::RunEnd end;
    if (down) {
        end = *down;
    } else if (WIFSIGNALED(status)) {
        end.kind = sim::RunEnd::Kind::Signaled;
        end.code = WTERMSIG(status);
    } else {
        end.code = WIFEXITED(status) ? WEXITSTATUS(status) : kSimulatorFailure;
    }
    sim::write_run_end(kBoardDirectory, end);
    if (end.kind == sim::RunEnd::Kind::WentDown)
        return kWentDown;
    return end.kind == sim::RunEnd::Kind::Signaled ? 128 + end.code : end.code;
}

} // namespace

int main(int argc, char **argv)
{
    if (argc > 1 && std::strcmp(argv[1], kBoardInit) == 0)
        return board_init(argc, argv);
    Settings settings;
    int parsed = parse(argc, argv, settings);
    if (parsed >= 0)
        return parsed;
    return run_board(settings);
}
