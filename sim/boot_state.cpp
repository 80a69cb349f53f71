/*
 * Turns the small files that a boot leaves in its board state directory into the start-up
 * environment of the boot after it. read_last_order() settles which order came last, and
 * next_boot() combines that order with the previous environment and the caller's settings. The
 * run-end, last-pid and environment functions come in pairs, each reader taking the layout its
 * writer produces. Nothing is held in memory between calls, so whatever passes from one boot to
 * the next lives in these files.
 */
#include "boot_state.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>

namespace morvin::sim {

namespace {

constexpr long kBootModeAuboot = 1;

// Reads one number, or two when `second` is given. A missing file and a number that does not parse
// both give false; the outputs may have been changed by then, so callers use them only after true.
bool read_numbers(const std::string &path, long *first, long *second)
{
    std::ifstream in(path);
    if (!in)
        return false;
    in >> *first;
    if (second != nullptr)
        in >> *second;
    return static_cast<bool>(in);
}

} // namespace

LastOrder read_last_order(const std::string &board_directory)
{
    LastOrder order;
    long value = 0;
    if (read_numbers(board_directory + "/boot_mode", &value, nullptr))
        order.boot_mode = value;

    long slot = 0;
    long type = 0;
    bool restarted = read_numbers(board_directory + "/restart", &slot, &type);
    long kind = 0;
    long refusal = 0;
    // The refusal counts only when its file exists and holds a number other than 0: with
    // power_cycle_result missing or "0" the power cycle stands, with "5" it is dropped.
    bool power_cycled =
        read_numbers(board_directory + "/power_cycle", &kind, nullptr) &&
        !(read_numbers(board_directory + "/power_cycle_result", &refusal, nullptr) && refusal != 0);
    if (restarted && power_cycled) {
        // Both in one boot: the journal tells which came last.
        std::ifstream journal(board_directory + "/journal");
        // Each matching line overrides the one before, so the last one decides. A journal that is
        // missing or names neither order leaves power_cycled true, and the power cycle wins.
        for (std::string line; std::getline(journal, line);) {
            if (line.rfind("kelbo restart_board", 0) == 0)
                power_cycled = false;
            else if (line.rfind("kelbo power_cycle", 0) == 0)
                power_cycled = true;
        }
        restarted = !power_cycled;
    }
    if (restarted) {
        order.kind = LastOrder::Kind::Restart;
        order.slot = static_cast<int32_t>(slot);
        order.restart_type = static_cast<uint32_t>(type);
    } else if (power_cycled) {
        order.kind = LastOrder::Kind::PowerCycle;
        order.power_cycle_kind = static_cast<int32_t>(kind);
    }
    return order;
}

std::optional<LastOrder> parse_order(const std::string &words)
{
    std::istringstream in(words);
    std::string service_call;
    in >> service_call;
    LastOrder order;
    long first = 0;
    long second = 0;
    // The numbers are part of the condition: "restart_board 4 512" gives slot 4 and type 512,
    // while "restart_board 4" fails on the second number and falls through to nullopt.
    if (service_call == "restart_board" && in >> first >> second) {
        order.kind = LastOrder::Kind::Restart;
        order.slot = static_cast<int32_t>(first);
        order.restart_type = static_cast<uint32_t>(second);
    } else if (service_call == "power_cycle" && in >> first) {
        order.kind = LastOrder::Kind::PowerCycle;
        order.power_cycle_kind = static_cast<int32_t>(first);
    } else {
        return std::nullopt;
    }
    return order;
}

bool write_run_end(const std::string &board_directory, const RunEnd &end)
{
    std::error_code ec;
    // The error code is not looked at here: without the directory the stream fails to open, and
    // the return value at the end reports it.
    std::filesystem::create_directories(board_directory, ec);
    std::ofstream out(board_directory + "/run_end", std::ios::trunc);
    switch (end.kind) {
    case RunEnd::Kind::Exited:
        out << "exited " << end.code << '\n';
        break;
    case RunEnd::Kind::Signaled:
        out << "signaled " << end.code << '\n';
        break;
    // Four lines, in the order read_run_end() takes them, for example "went_down", "restart_board
    // 4 512", "27", "myapp". The process name has a line to itself, so it may contain spaces.
    case RunEnd::Kind::WentDown:
        out << "went_down\n";
        if (end.order.kind == LastOrder::Kind::Restart)
            out << "restart_board " << end.order.slot << ' ' << end.order.restart_type << '\n';
        else
            out << "power_cycle " << end.order.power_cycle_kind << '\n';
        out << end.pid << '\n' << end.process << '\n';
        break;
    }
    // Flushing before the test brings out a write error that would otherwise surface only in the
    // destructor, where nobody sees it.
    return static_cast<bool>(out.flush());
}

std::optional<RunEnd> read_run_end(const std::string &board_directory)
{
    std::ifstream in(board_directory + "/run_end");
    std::string how;
    if (!(in >> how))
        return std::nullopt;
    RunEnd end;
    if (how == "exited" || how == "signaled") {
        end.kind = how == "exited" ? RunEnd::Kind::Exited : RunEnd::Kind::Signaled;
        if (!(in >> end.code))
            return std::nullopt;
        return end;
    }
    if (how != "went_down")
        return std::nullopt;
    end.kind = RunEnd::Kind::WentDown;
    std::string words;
    std::string pid;
    // The extraction of "went_down" stopped before its newline. Without dropping that, the first
    // getline would give an empty line and parse_order() would reject it.
    in.ignore(1);
    if (!std::getline(in, words) || !std::getline(in, pid) || !std::getline(in, end.process))
        return std::nullopt;
    std::optional<LastOrder> order = parse_order(words);
    if (!order)
        return std::nullopt;
    end.order = *order;
    end.pid = std::strtol(pid.c_str(), nullptr, 10);
    return end;
}

std::string describe(const LastOrder &order)
{
    switch (order.kind) {
    case LastOrder::Kind::Restart:
        return "restart of type " + std::to_string(order.restart_type) + " (slot " +
               std::to_string(order.slot) + ")";
    case LastOrder::Kind::PowerCycle:
        return "power cycle";
    case LastOrder::Kind::None:
        break;
    }
    return "";
}

std::string describe(const RunEnd &end)
{
    switch (end.kind) {
    case RunEnd::Kind::Exited:
        return "ended: its command exited with " + std::to_string(end.code);
    case RunEnd::Kind::Signaled:
        return "ended: its command was ended by signal " + std::to_string(end.code) + " (" +
               strsignal(end.code) + ")";
    case RunEnd::Kind::WentDown:
        break;
    }
    return "went down: " + describe(end.order) + " ordered by pid " + std::to_string(end.pid) +
           " (" + end.process + ")";
}

std::optional<long> read_last_pid(const std::string &board_directory)
{
    long pid = 0;
    // A stored pid of 0 or less counts as none, so callers get a positive number or nothing.
    if (!read_numbers(board_directory + "/last_pid", &pid, nullptr) || pid <= 0)
        return std::nullopt;
    return pid;
}

bool write_last_pid(const std::string &board_directory, long pid)
{
    std::error_code ec;
    std::filesystem::create_directories(board_directory, ec);
    std::ofstream out(board_directory + "/last_pid", std::ios::trunc);
    out << pid << '\n';
    return static_cast<bool>(out.flush());
}

const char *restart_cause(uint32_t restart_type)
{
    // Only the exact codes have a name: 512 gives ORDERED_WITH_TEST, 513 gives UNKNOWN.
    switch (restart_type) {
    case 0:
        return "PROGRAM_CRASH";
    case 256:
        return "ORDERED";
    case 512:
        return "ORDERED_WITH_TEST";
    case 768:
        return "ORDERED_IMMEDIATE";
    case 1024:
        return "ORDERED_INSTALLATION_TEST";
    default:
        return "UNKNOWN";
    }
}

Environment next_boot(const Environment &previous, const LastOrder &order,
                      const BootSettings &settings)
{
    // Starts empty rather than as a copy of `previous`, so a variable not set below does not carry
    // over.
    Environment next;
    switch (order.kind) {
    case LastOrder::Kind::Restart:
        next["SYS_RESET_CAUSE"] = "SYSTEM";
        next["SYS_RESTART_CAUSE"] = restart_cause(order.restart_type);
        break;
    case LastOrder::Kind::PowerCycle:
        next["SYS_RESET_CAUSE"] = "POWER_ON";
        next["SYS_RESTART_CAUSE"] = "POWER_CYCLE";
        break;
    case LastOrder::Kind::None:
        next["SYS_RESET_CAUSE"] = "POWER_ON";
        break;
    }

    // The first-boot value applies only when `previous` is wholly empty. If it holds just
    // SYS_CUR_SLOT=3, the slot stays 3 and SYS_MODE stays unset instead of becoming AUBOOT.
    auto kept = [&](const char *name, const char *first) -> std::optional<std::string> {
        auto it = previous.find(name);
        if (it != previous.end())
            return it->second;
        if (previous.empty() && first != nullptr)
            return std::string(first);
        return std::nullopt;
    };

    // Later assignments win: the previous mode, then the boot mode set during the last boot,
    // whatever its order was, then the setting.
    std::optional<std::string> mode = kept("SYS_MODE", "AUBOOT");
    if (order.boot_mode)
        mode = *order.boot_mode == kBootModeAuboot ? std::string("AUBOOT")
                                                   : "MODE_" + std::to_string(*order.boot_mode);
    if (settings.mode)
        mode = settings.mode;
    if (mode)
        next["SYS_MODE"] = *mode;

    std::optional<std::string> slot = kept("SYS_CUR_SLOT", "0");
    // A slot outside 0 to 14 leaves the value alone: a restart of slot 15 after a boot in slot 4
    // keeps "4".
    if (order.kind == LastOrder::Kind::Restart && order.slot >= 0 && order.slot < 15)
        slot = std::to_string(order.slot);
    if (settings.slot)
        slot = std::to_string(*settings.slot);
    if (slot)
        next["SYS_CUR_SLOT"] = *slot;

    std::optional<std::string> lf_pid = kept("SYS_LF_PID", nullptr);
    if (settings.lf_pid)
        lf_pid = settings.lf_pid;
    if (lf_pid)
        next["SYS_LF_PID"] = *lf_pid;

    long number = 0;
    // Without a previous number, or with text that does not start with one, the count starts from
    // 0 and this boot becomes 1.
    if (auto it = previous.find(kBootNumber); it != previous.end())
        number = std::strtol(it->second.c_str(), nullptr, 10);
    next[kBootNumber] = std::to_string(number + 1);
    return next;
}

Environment read_environment(const std::string &path)
{
    Environment environment;
    std::ifstream in(path);
    for (std::string line; std::getline(in, line);) {
        // The split is at the first '=', so a value may itself contain one: "A=b=c" gives A the
        // value "b=c". A repeated name keeps its last value.
        size_t equals = line.find('=');
        if (line.empty() || line[0] == '#' || equals == std::string::npos)
            continue;
        environment[line.substr(0, equals)] = line.substr(equals + 1);
    }
    return environment;
}

bool write_environment(const std::string &path, const Environment &environment)
{
    // The text goes to a neighbouring file that then replaces the old one in a single rename, so a
    // reader finds either the old environment or the whole new one. The inner block closes the
    // stream before the rename, and a failed write leaves `path` as it was.
    std::string temporary = path + ".new";
    {
        std::ofstream out(temporary, std::ios::trunc);
        for (const auto &[name, value] : environment)
            out << name << '=' << value << '\n';
        if (!out.flush())
            return false;
    }
    return std::rename(temporary.c_str(), path.c_str()) == 0;
}

} // namespace morvin::sim
