#include "lttng_session.h"

#include "owned_pipe.h"
#include "run_under.h"

#include <gtest/gtest.h>

#include <lttng/ust-fork.h>

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <poll.h>
#include <spawn.h>
#include <sys/file.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include "morvin_base/wait_status.h"

extern char **environ;

namespace {

namespace fs = std::filesystem;

// How long the two sides of run() wait for each other.
constexpr int kHandshakeMs = 20000;

using morvin::base::UniqueFd;

// Waits up to `ms` for one byte on `fd`; false on time-out, end of file or
// error.
bool wait_byte(int fd, int ms)
{
    pollfd p{fd, POLLIN, 0};
    int n;
    do {
        n = poll(&p, 1, ms);
    } while (n < 0 && errno == EINTR);
    char c;
    return n == 1 && read(fd, &c, 1) == 1;
}

bool write_byte(int fd)
{
    char c = 1;
    return write(fd, &c, 1) == 1;
}

// Under user-mode emulation the traced child is the test program started
// anew, running only the current test: qemu-user cannot start threads in a
// forked child of a process that has threads, and LTTng-UST's fork handling
// starts its listener threads there. The new program runs the test up to
// its run(), which then takes this environment variable ("READ_FD WRITE_FD",
// the two pipe ends inherited from the parent) for the handshake and runs
// the scenario instead of making a session.
constexpr const char *kTracedChildVariable = "MORVIN_LTTNG_TRACED_CHILD";

struct TracedChild {
    int go_fd = -1;
    int ready_fd = -1;
};

std::optional<TracedChild> traced_child()
{
    const char *value = std::getenv(kTracedChildVariable);
    TracedChild child;
    if (value == nullptr || std::sscanf(value, "%d %d", &child.go_fd, &child.ready_fd) != 2)
        return std::nullopt;
    return child;
}

// In the forked child: runs the current test anew in a program of its own,
// with `go` and `ready` as its handshake. Never returns.
[[noreturn]] void exec_current_test(int go, int ready)
{
    const testing::TestInfo *test = testing::UnitTest::GetInstance()->current_test_info();
    std::string filter =
        std::string("--gtest_filter=") + test->test_suite_name() + "." + test->name();
    // Inherited across the exec, unlike the pipes' own ends.
    int go_fd = dup(go);
    int ready_fd = dup(ready);
    std::string handshake = std::to_string(go_fd) + " " + std::to_string(ready_fd);
    setenv(kTracedChildVariable, handshake.c_str(), 1);
    char self[] = "/proc/self/exe";
    char *argv[] = {self, filter.data(), nullptr};
    execv(self, argv);
    _exit(126);
}

// Runs a program found in PATH; returns its exit status (-1 when it could
// not run) and what it printed on stdout and stderr.
int run_program(const std::vector<std::string> &args, std::string *output)
{
    OwnedPipe out;
    if (!out.open())
        return -1;
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, out.write_end.get(), STDOUT_FILENO);
    posix_spawn_file_actions_adddup2(&actions, out.write_end.get(), STDERR_FILENO);
    posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
    std::vector<char *> argv;
    for (const std::string &a : args)
        argv.push_back(const_cast<char *>(a.c_str()));
    argv.push_back(nullptr);
    pid_t pid;
    int rc = posix_spawnp(&pid, argv[0], &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    out.write_end.reset();
    if (rc != 0) {
        if (output != nullptr)
            *output = args[0] + ": " + std::strerror(rc);
        return -1;
    }
    std::string text;
    char buffer[4096];
    for (;;) {
        ssize_t n = read(out.read_end.get(), buffer, sizeof buffer);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            break;
        text.append(buffer, static_cast<size_t>(n));
    }
    int status = 0;
    while (waitpid(pid, &status, 0) < 0) {
        if (errno != EINTR)
            return -1;
    }
    if (output != nullptr)
        *output = std::move(text);
    return morvin::base::exit_code(status);
}

std::string joined(const std::vector<std::string> &args)
{
    std::string text;
    for (const std::string &a : args)
        text += (text.empty() ? "" : " ") + a;
    return text;
}

constexpr const char *kSessionPrefix = "morvin-test-";
constexpr const char *kFolderPrefix = "morvin-lttng-";
constexpr const char *kOwnerFile = "/owner";

// A lock goes with the process that holds it, whatever process-id namespace
// either side is in (a test inside the simulated board sees other pids than
// the tests beside it), so a leftover is a folder whose lock anybody can
// take now.
UniqueFd hold_ownership(const std::string &folder)
{
    UniqueFd fd(open((folder + kOwnerFile).c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, 0644));
    if (fd && flock(fd.get(), LOCK_EX | LOCK_NB) != 0)
        fd.reset();
    return fd;
}

bool owner_gone(const std::string &folder)
{
    // No owner file: a session still being made, or a folder not ours.
    UniqueFd owner(open((folder + kOwnerFile).c_str(), O_RDONLY | O_CLOEXEC));
    return owner && flock(owner.get(), LOCK_EX | LOCK_NB) == 0;
}

void remove_leftovers()
{
    static bool done = false;
    if (done)
        return;
    done = true;
    std::error_code ec;
    for (const fs::directory_entry &entry : fs::directory_iterator("/tmp", ec)) {
        std::string name = entry.path().filename().string();
        if (name.rfind(kFolderPrefix, 0) != 0 || !owner_gone(entry.path().string()))
            continue;
        LttngSession::lttng({"destroy", kSessionPrefix + name.substr(std::strlen(kFolderPrefix))});
        fs::remove_all(entry.path(), ec);
    }
}

// ---- Reading babeltrace2's text output ------------------------------------
//
// One line per event:
//   [15:16:44.838034355] TRACE_ERR (3) prov:ERROR: { cpu_id = 3 }, { vpid = 9 },
//   { file = "a.cpp", line = 3, msg = "text\n" }
// The groups are the packet context, the event context (vpid, which every
// session adds) and the payload, which comes last.

class LineParser {
  public:
    explicit LineParser(const std::string &line) : s_(line) {}

    bool parse(LttngEvent &event, long &vpid)
    {
        if (!skip_past("] "))
            return false;
        // An optional "LEVEL_NAME (N) " before the event's name, which has a
        // colon.
        size_t space = s_.find(' ', i_);
        if (space != std::string::npos && s_.compare(space, 2, " (") == 0 &&
            s_.substr(i_, space - i_).find(':') == std::string::npos) {
            i_ = space + 2;
            event.loglevel = static_cast<int>(std::strtol(s_.c_str() + i_, nullptr, 10));
            if (!skip_past(") "))
                return false;
        }
        size_t colon = s_.find(": ", i_);
        if (colon == std::string::npos)
            return false;
        event.name = s_.substr(i_, colon - i_);
        i_ = colon + 2;
        std::vector<std::vector<std::pair<std::string, std::string>>> groups;
        while (i_ < s_.size()) {
            std::vector<std::pair<std::string, std::string>> group;
            if (!parse_group(group))
                return false;
            groups.push_back(std::move(group));
            if (s_.compare(i_, 2, ", ") == 0)
                i_ += 2;
            else
                break;
        }
        if (groups.empty())
            return false;
        vpid = -1;
        for (size_t g = 0; g + 1 < groups.size(); ++g) {
            for (const auto &[key, value] : groups[g]) {
                if (key == "vpid")
                    vpid = std::strtol(value.c_str(), nullptr, 10);
            }
        }
        event.fields = std::move(groups.back());
        return true;
    }

  private:
    bool skip_past(const char *text)
    {
        size_t at = s_.find(text, i_);
        if (at == std::string::npos)
            return false;
        i_ = at + std::strlen(text);
        return true;
    }

    void skip_blanks()
    {
        while (i_ < s_.size() && s_[i_] == ' ')
            ++i_;
    }

    // "{ name = value, name = value }"
    bool parse_group(std::vector<std::pair<std::string, std::string>> &group)
    {
        skip_blanks();
        if (i_ >= s_.size() || s_[i_] != '{')
            return false;
        ++i_;
        for (;;) {
            skip_blanks();
            if (i_ < s_.size() && s_[i_] == '}') {
                ++i_;
                return true;
            }
            size_t eq = s_.find(" = ", i_);
            if (eq == std::string::npos)
                return false;
            std::string key = s_.substr(i_, eq - i_);
            i_ = eq + 3;
            std::string value;
            if (!parse_value(value))
                return false;
            group.emplace_back(std::move(key), std::move(value));
            skip_blanks();
            if (i_ < s_.size() && s_[i_] == ',')
                ++i_;
        }
    }

    bool parse_value(std::string &value)
    {
        if (i_ >= s_.size())
            return false;
        if (s_[i_] == '"')
            return parse_string(value);
        // A number, an enumeration label, or a nested array or structure,
        // kept as printed.
        size_t start = i_;
        int depth = 0;
        bool quoted = false;
        for (; i_ < s_.size(); ++i_) {
            char c = s_[i_];
            if (quoted) {
                if (c == '\\')
                    ++i_;
                else if (c == '"')
                    quoted = false;
            } else if (c == '"') {
                quoted = true;
            } else if (c == '[' || c == '{') {
                ++depth;
            } else if (c == ']' || (c == '}' && depth > 0)) {
                --depth;
            } else if (depth == 0 && (c == ',' || c == '}')) {
                break;
            }
        }
        value = s_.substr(start, i_ - start);
        while (!value.empty() && value.back() == ' ')
            value.pop_back();
        return true;
    }

    bool parse_string(std::string &value)
    {
        ++i_;
        while (i_ < s_.size()) {
            char c = s_[i_++];
            if (c == '"')
                return true;
            if (c != '\\') {
                value += c;
                continue;
            }
            if (i_ >= s_.size())
                return false;
            char e = s_[i_++];
            switch (e) {
            case 'n':
                value += '\n';
                break;
            case 't':
                value += '\t';
                break;
            case 'r':
                value += '\r';
                break;
            case 'a':
                value += '\a';
                break;
            case 'b':
                value += '\b';
                break;
            case 'f':
                value += '\f';
                break;
            case 'v':
                value += '\v';
                break;
            case '0':
                value += '\0';
                break;
            case 'x': {
                std::string hex = s_.substr(i_, 2);
                value += static_cast<char>(std::strtol(hex.c_str(), nullptr, 16));
                i_ += hex.size();
                break;
            }
            default:
                value += e;
                break;
            }
        }
        return false;
    }

    const std::string &s_;
    size_t i_ = 0;
};

// The folder of the trace's metadata file (the one babeltrace2 reads), or
// empty when nothing was recorded.
std::string trace_folder(const std::string &root)
{
    std::error_code ec;
    for (fs::recursive_directory_iterator it(root, ec), end; !ec && it != end; it.increment(ec)) {
        if (it->path().filename() == "metadata")
            return it->path().parent_path().string();
    }
    return std::string();
}

} // namespace

std::vector<std::string> LttngEvent::field_names() const
{
    std::vector<std::string> names;
    for (const auto &field : fields)
        names.push_back(field.first);
    return names;
}

std::string LttngEvent::field(const std::string &field_name) const
{
    for (const auto &[key, value] : fields) {
        if (key == field_name)
            return value;
    }
    return std::string();
}

bool LttngEvent::has_field(const std::string &field_name) const
{
    for (const auto &field : fields) {
        if (field.first == field_name)
            return true;
    }
    return false;
}

int LttngSession::lttng(const std::vector<std::string> &args, std::string *output)
{
    std::vector<std::string> argv{"lttng"};
    argv.insert(argv.end(), args.begin(), args.end());
    return run_program(argv, output);
}

LttngSessionFolder::LttngSessionFolder()
{
    remove_leftovers();
    static int sequence = 0;
    std::string id = std::to_string(getpid()) + "-" + std::to_string(++sequence) + "-XXXXXX";
    std::string folder = std::string("/tmp/") + kFolderPrefix + id;
    if (mkdtemp(folder.data()) == nullptr) {
        ADD_FAILURE() << "mkdtemp " << folder << ": " << std::strerror(errno);
        return;
    }
    path_ = folder;
    session_name_ = kSessionPrefix + folder.substr(folder.size() - id.size());
    owner_ = hold_ownership(path_);
    if (!owner_)
        ADD_FAILURE() << "cannot lock " << path_ << kOwnerFile << ": " << std::strerror(errno);
}

LttngSessionFolder::~LttngSessionFolder()
{
    owner_.reset();
    if (path_.empty())
        return;
    if (testing::Test::HasFailure()) {
        std::printf("lttng session %s: trace kept in %s\n", session_name_.c_str(), path_.c_str());
        return;
    }
    std::error_code ec;
    fs::remove_all(path_, ec);
}

bool LttngSession::command(const std::vector<std::string> &args)
{
    std::string output;
    int status = lttng(args, &output);
    if (status != 0) {
        ADD_FAILURE() << "`lttng " << joined(args) << "` failed (" << status << "):\n" << output;
        return false;
    }
    return true;
}

LttngSession::LttngSession()
{
    if (traced_child()) {
        // The parent made the session; this program is only its traced child.
        created_ = true;
        return;
    }
    folder_.emplace();
    if (!folder_->ok())
        return;
    name_ = folder_->session_name();
    std::string output;
    if (lttng({"list"}, &output) != 0) {
        ADD_FAILURE() << "no lttng-sessiond answers (start one with `lttng-sessiond "
                         "--daemonize`):\n"
                      << output;
        return;
    }
    if (!command({"create", name_, "--output=" + folder_->path() + "/trace"}))
        return;
    created_ = true;
    // No process records anything until run() adds its child. The vpid
    // context also reaches the channels that event rules create later.
    if (!command({"untrack", "--userspace", "--session=" + name_, "--all", "--vpid"}) ||
        !command({"add-context", "--userspace", "--session=" + name_, "--type=vpid"}))
        created_ = false;
}

LttngSession::~LttngSession()
{
    if (!traced_child())
        destroy();
}

void LttngSession::destroy()
{
    if (!created_)
        return;
    created_ = false;
    if (started_)
        command({"stop", name_});
    started_ = false;
    command({"destroy", name_});
}

bool LttngSession::enable_events(const std::string &pattern, const std::string &loglevel)
{
    if (!created_)
        return false;
    if (traced_child())
        return true;
    std::vector<std::string> args{"enable-event", "--userspace", "--session=" + name_, pattern};
    if (!loglevel.empty())
        args.push_back("--loglevel=" + loglevel);
    return command(args);
}

int LttngSession::run(const std::function<int()> &scenario)
{
    if (!created_ || ran_) {
        ADD_FAILURE() << "LttngSession::run on a session that cannot run";
        return -1;
    }
    ran_ = true;
    if (std::optional<TracedChild> child = traced_child()) {
        if (!write_byte(child->ready_fd) || !wait_byte(child->go_fd, kHandshakeMs))
            _exit(125);
        int status = scenario();
        std::fflush(nullptr);
        _exit(status);
    }
    OwnedPipe ready, go;
    if (!ready.open() || !go.open()) {
        ADD_FAILURE() << "pipe: " << std::strerror(errno);
        return -1;
    }
    std::fflush(nullptr);
    // The child goes on tracing as a process of its own: LTTng-UST's fork
    // handling makes it register with the session daemon under its own vpid.
    const bool exec_child = run_under::emulator() != nullptr;
    sigset_t signals;
    if (!exec_child)
        lttng_ust_before_fork(&signals);
    pid_t child = fork();
    if (child == 0 && exec_child) {
        prctl(PR_SET_PDEATHSIG, SIGKILL);
        exec_current_test(go.read_end.get(), ready.write_end.get());
    }
    if (child == 0) {
        lttng_ust_after_fork_child(&signals);
        prctl(PR_SET_PDEATHSIG, SIGKILL);
        ready.read_end.reset();
        go.write_end.reset();
        if (!write_byte(ready.write_end.get()) || !wait_byte(go.read_end.get(), kHandshakeMs))
            _exit(125);
        int status = scenario();
        std::fflush(nullptr);
        _exit(status);
    }
    if (!exec_child)
        lttng_ust_after_fork_parent(&signals);
    ready.write_end.reset();
    go.read_end.reset();
    if (child < 0) {
        ADD_FAILURE() << "fork: " << std::strerror(errno);
        return -1;
    }
    child_vpid_ = child;
    bool traced = wait_byte(ready.read_end.get(), kHandshakeMs) &&
                  command({"track", "--userspace", "--session=" + name_,
                           "--vpid=" + std::to_string(child)}) &&
                  command({"start", name_});
    started_ = traced;
    if (!traced)
        ADD_FAILURE() << "the traced child did not get ready";
    else if (!write_byte(go.write_end.get()))
        ADD_FAILURE() << "the traced child is gone";
    go.write_end.reset();
    if (!traced)
        kill(child, SIGKILL);
    int status = 0;
    while (waitpid(child, &status, 0) < 0 && errno == EINTR) {
    }
    destroy();
    if (!traced || !read_back())
        return -1;
    return morvin::base::exit_code(status);
}

bool LttngSession::read_back()
{
    events_.clear();
    std::string folder = trace_folder(folder_->path());
    if (folder.empty())
        return true;
    std::string output;
    std::vector<std::string> args{"babeltrace2", "--fields=loglevel", "--no-delta", folder};
    if (run_program(args, &output) != 0) {
        ADD_FAILURE() << "`" << joined(args) << "` failed:\n" << output;
        return false;
    }
    size_t foreign = 0;
    size_t start = 0;
    while (start < output.size()) {
        size_t end = output.find('\n', start);
        if (end == std::string::npos)
            end = output.size();
        std::string line = output.substr(start, end - start);
        start = end + 1;
        if (line.empty())
            continue;
        LttngEvent event;
        long vpid = -1;
        if (!LineParser(line).parse(event, vpid)) {
            ADD_FAILURE() << "cannot read babeltrace2's line: " << line;
            return false;
        }
        if (vpid == child_vpid_)
            events_.push_back(std::move(event));
        else
            ++foreign;
    }
    EXPECT_EQ(foreign, 0u) << "events of other processes reached session " << name_;
    return true;
}

std::string LttngSession::metadata() const
{
    std::string folder = folder_ ? trace_folder(folder_->path()) : std::string();
    if (folder.empty())
        return std::string();
    std::string output;
    std::vector<std::string> args{"babeltrace2", "--output-format=ctf-metadata", folder};
    if (run_program(args, &output) != 0) {
        ADD_FAILURE() << "`" << joined(args) << "` failed:\n" << output;
        return std::string();
    }
    return output;
}
