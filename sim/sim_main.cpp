// morvin-sim: the board on a PC. Runs a command, or an interactive shell, in
// a boot of a simulated board: a sandbox with the boot's own /run and the
// board's persistent /var/log/vask, both kept in the simulator's state
// directory, the simulated LMC server and event server, and the start-up
// environment that the board gives after what the last boot ordered.
#include <fcntl.h>
#include <getopt.h>
#include <sys/file.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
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
#include "sandbox.h"
#include "sim_layout.h"

namespace fs = std::filesystem;

namespace {

constexpr int kUsageError = 2;
constexpr int kSimulatorFailure = 125;
constexpr const char *kBoardInit = "--board-init";

constexpr const char *kHelp =
    "usage: morvin-sim [OPTION...] [--] [COMMAND [ARG...]]\n"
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
    "A run stays in the current boot until a restart or a power cycle has been\n"
    "ordered in it (a power cycle that the board refused does not count): the\n"
    "next run then starts the next boot, whose start-up environment tells what\n"
    "was ordered:\n"
    "  restart of type 256/512/768/1024/0  SYS_RESET_CAUSE=SYSTEM,\n"
    "      SYS_RESTART_CAUSE=ORDERED / ORDERED_WITH_TEST / ORDERED_IMMEDIATE /\n"
    "      ORDERED_INSTALLATION_TEST / PROGRAM_CRASH\n"
    "  power cycle                          SYS_RESET_CAUSE=POWER_ON,\n"
    "                                       SYS_RESTART_CAUSE=POWER_CYCLE\n"
    "  first boot, or --boot with no order  SYS_RESET_CAUSE=POWER_ON\n"
    "  SYS_MODE is AUBOOT when boot mode 1 was set (MODE_<n> for another mode),\n"
    "  else it stays; SYS_CUR_SLOT becomes the restarted slot when that named an\n"
    "  LMC (0 to 14), else it stays; SYS_LF_PID stays.\n"
    "Process and thread ids go on from one run of a boot to the next, as on a\n"
    "board, where they do not come back within a boot so soon.\n"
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
    "  -q, --quiet    no boot banner or server notes on stderr\n"
    "  -h, --help     this text\n"
    "  --version      the version\n"
    "\n"
    "Exits with COMMAND's status (128 + N when signal N ended it), 127 when\n"
    "COMMAND was not found, 126 when it could not be run, 2 for a bad argument,\n"
    "125 when the board could not be made.\n";

struct Settings {
    std::string state;
    std::string config;
    bool boot = false;
    bool reset = false;
    bool quiet = false;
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

// Parses the options; returns -1 to go on, or the exit code.
int parse(int argc, char **argv, Settings &settings)
{
    enum { kState = 1000, kConfig, kBoot, kReset, kMode, kSlot, kLfPid, kVersion };
    static const option options[] = {{"state", required_argument, nullptr, kState},
                                     {"config", required_argument, nullptr, kConfig},
                                     {"boot", no_argument, nullptr, kBoot},
                                     {"reset", no_argument, nullptr, kReset},
                                     {"mode", required_argument, nullptr, kMode},
                                     {"slot", required_argument, nullptr, kSlot},
                                     {"lf-pid", required_argument, nullptr, kLfPid},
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
            char *end = nullptr;
            errno = 0;
            long slot = std::strtol(optarg, &end, 10);
            if (optarg[0] == '\0' || *end != '\0' || errno != 0 || slot < INT32_MIN ||
                slot > INT32_MAX)
                return usage_error(std::string("--slot wants an integer, not '") + optarg + "'");
            settings.next.slot = static_cast<int32_t>(slot);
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

// The board's start-up environment in this process, for everything the
// sandbox starts; the simulator's own board-state setting goes. The board's
// programs and libraries come first, as on the board itself.
void set_board_environment(const sim::Environment &environment, const sim::Layout &layout)
{
    for (const char *name : sim::kStartupVariables)
        unsetenv(name);
    unsetenv("BOARD_STATE_DIR");
    for (const auto &[name, value] : environment)
        setenv(name.c_str(), value.c_str(), 1);
    put_first("PATH", layout.tools);
    if (!layout.libraries.empty())
        put_first("LD_LIBRARY_PATH", layout.libraries);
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

int run_board(const Settings &settings)
{
    const std::string self = own_program();
    std::string error;
    std::optional<sim::Layout> layout = sim::find_layout(self, error);
    if (!layout)
        return failure("cannot find the board's programs: " + error);
    std::string list = settings.config.empty() ? layout->sample_list : settings.config;
    if (!settings.reset || !settings.command.empty() || settings.boot) {
        if (std::string why = unreadable_list(list); !why.empty()) {
            std::fprintf(stderr, "morvin-sim: cannot read the LMC list %s (%s)\n", list.c_str(),
                         why.c_str());
            // A list named on the command line is a bad argument; a missing
            // sample, a broken installation.
            return settings.config.empty() ? kSimulatorFailure : kUsageError;
        }
    }
    list = fs::absolute(list).lexically_normal().string();

    fs::path state = settings.state.empty() ? default_state_directory() : settings.state;
    if (!make_directory(state, error))
        return failure(error);
    state = fs::absolute(state).lexically_normal();
    const fs::path run = state / "run";
    const fs::path vask = state / "vask";
    const fs::path environment_file = state / "boot.env";

    Descriptor lock;
    lock.fd = open((state / "lock").c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0644);
    if (lock.fd < 0 || flock(lock.fd, LOCK_EX | LOCK_NB) != 0)
        return failure("the board in " + state.string() + " is in use by another morvin-sim");

    if (settings.reset) {
        std::error_code ec;
        fs::remove_all(run, ec);
        fs::remove_all(vask, ec);
        fs::remove(environment_file, ec);
        if (!settings.quiet)
            std::fprintf(stderr, "morvin-sim: forgot the board in %s\n", state.c_str());
        if (settings.command.empty() && !settings.boot)
            return 0;
    }

    sim::Environment previous = sim::read_environment(environment_file);
    sim::LastOrder order = sim::read_last_order((run / "board").string());
    bool new_boot = previous.empty() || settings.boot || order.kind != sim::LastOrder::Kind::None;
    bool chosen = settings.next.mode || settings.next.slot || settings.next.lf_pid;
    if (chosen && !new_boot)
        return usage_error("--mode, --slot and --lf-pid apply to a new boot: add --boot");

    sim::Environment environment = previous;
    if (new_boot) {
        environment = sim::next_boot(previous, order, settings.next);
        std::error_code ec;
        fs::remove_all(run, ec);
        if (ec)
            return failure("cannot clear " + run.string() + " (" + ec.message() + ")");
        if (!sim::write_environment(environment_file, environment))
            return failure("cannot write " + environment_file.string());
        if (!settings.quiet) {
            std::string line =
                "morvin-sim: boot " + environment[sim::kBootNumber] + " " + describe(order) + ":";
            for (const char *name : sim::kStartupVariables) {
                if (auto it = environment.find(name); it != environment.end())
                    line += " " + it->first + "=" + it->second;
            }
            std::fprintf(stderr, "%s\n", line.c_str());
        }
    }
    if (!make_directory(run, error) || !make_directory(vask, error))
        return failure(error);
    set_board_environment(environment, *layout);

    // The simulator itself is the boot's first process.
    std::vector<std::string> words = {self, kBoardInit, list, settings.quiet ? "quiet" : "notes",
                                      "--"};
    std::vector<char *> argv;
    for (std::string &word : words)
        argv.push_back(word.data());
    for (char *word : settings.command)
        argv.push_back(word);
    argv.push_back(nullptr);

    sandbox::Options options;
    options.run_directory = run.string();
    options.vask_directory = vask.string();
    options.own_processes = true;
    return sandbox::run(argv.data(), options);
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

// Ends every other process of the run, as a board restart would, and keeps
// the last id handed out for the boot's next run.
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

// Inside the sandbox, as its first process: the boot itself.
int board_init(int argc, char **argv)
{
    // argv: morvin-sim --board-init LMC_LIST notes|quiet -- [COMMAND...]
    if (argc < 5)
        return failure("bad board start");
    std::string list = argv[2];
    bool quiet = std::strcmp(argv[3], "quiet") == 0;
    char **command = argv + 5;

    if (std::string problem = continue_process_ids(); !problem.empty() && !quiet)
        std::fprintf(stderr, "morvin-sim: %s\n", problem.c_str());
    std::string error;
    std::optional<sim::Layout> layout = sim::find_layout(own_program(), error);
    if (!layout)
        return failure("cannot find the board's programs: " + error);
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

    std::fflush(nullptr);
    pid_t child = fork();
    if (child < 0)
        return failure("fork failed");
    if (child == 0) {
        execvp(command[0], command);
        sandbox::exit_after_failed_exec(command[0]);
    }
    // The boot's first process: signals from the terminal are the command's.
    signal(SIGINT, SIG_IGN);
    signal(SIGQUIT, SIG_IGN);
    int status = 0;
    while (waitpid(child, &status, 0) < 0) {
        if (errno != EINTR) {
            status = 0;
            break;
        }
    }
    problem = servers.stop();
    if (!problem.empty() && !quiet)
        std::fprintf(stderr, "morvin-sim: board servers: %s\n", problem.c_str());
    end_run();
    if (WIFSIGNALED(status))
        return 128 + WTERMSIG(status);
    return WIFEXITED(status) ? WEXITSTATUS(status) : kSimulatorFailure;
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
