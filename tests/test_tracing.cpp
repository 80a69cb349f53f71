// The trace provider and the trace statement against real LTTng sessions:
// the provider as lttng-sessiond lists it and as the trace's metadata
// describes it, the events that trace statements record, log-level ranges,
// the earlier symbol names, and loading the library at run time.
//
// The statements traced here are the library's own statement (trace.h),
// compiled into this program and emitting through the library's
// tracepoints. This program also stands in for the trace-format helper: its
// vexo_short_fname and vexo_format_str take the place of the board
// library's for the whole process and count their calls.
#include <gtest/gtest.h>

#include <atomic>
#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <dlfcn.h>
#include <map>
#include <new>
#include <regex>
#include <set>
#include <sstream>
#include <string>
#include <sched.h>
#include <sys/mman.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <vector>

#include "lttng_session.h"
#include "morvin_base/wait_status.h"
#include "named_case.h"
#include "run_under.h"
#include "trace.h"

namespace {

// The daemon's listing and a session's registration time out against a
// program that valgrind slows twenty-fold.
constexpr const char *kNeedsRealSession = "needs a real tracing session through lttng-sessiond";

const std::string kProvider = "com_korvel_tav_libmorvin";

// State that a traced child leaves for the test: it lives in memory shared
// with every child started later, forked or (under emulation) the test
// program started anew, which finds the memory's descriptor in
// kSharedVariable.
struct Shared {
    std::atomic<int> short_fname_calls{0};
    std::atomic<int> format_str_calls{0};
    std::atomic<int> evaluated{0}; // message arguments computed
    std::atomic<int> line{0};      // source line of the last TRACE_HERE
    std::atomic<int> enabled{0};   // events found enabled, by any session
};

constexpr const char *kSharedVariable = "MORVIN_TEST_TRACING_SHARED_FD";

Shared &shared()
{
    static Shared *state = [] {
        const char *inherited = std::getenv(kSharedVariable);
        bool fresh = inherited == nullptr;
        // Kept open across exec on purpose, for the traced child.
        int fd = fresh ? memfd_create("morvin-test-shared", 0) : std::atoi(inherited);
        if (fd < 0 || (fresh && ftruncate(fd, sizeof(Shared)) != 0))
            std::abort();
        void *memory = mmap(nullptr, sizeof(Shared), PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0);
        if (memory == MAP_FAILED)
            std::abort();
        if (!fresh)
            return static_cast<Shared *>(memory);
        setenv(kSharedVariable, std::to_string(fd).c_str(), 1);
        return new (memory) Shared();
    }();
    return *state;
}

// Made before any test runs, so that its descriptor is there before and
// after each test alike.
[[maybe_unused]] Shared &shared_at_start = shared();

void reset_shared()
{
    shared().short_fname_calls = 0;
    shared().format_str_calls = 0;
    shared().evaluated = 0;
    shared().line = 0;
    shared().enabled = 0;
}

using ShortFname = const char *(*)(const char *);

ShortFname board_short_fname()
{
    static ShortFname fn = [] {
        void *vexo = dlopen(MORVIN_VEXO_FILE, RTLD_NOW | RTLD_LOCAL);
        void *symbol = vexo != nullptr ? dlsym(vexo, "vexo_short_fname") : nullptr;
        if (symbol == nullptr)
            std::abort();
        return reinterpret_cast<ShortFname>(symbol);
    }();
    return fn;
}

} // namespace

// The stand-ins. File names come from the board library's substitute; a
// variadic call cannot be passed on, so messages are formatted here, into a
// per-thread buffer as the board's helper does.
extern "C" const char *vexo_short_fname(const char *path)
{
    ++shared().short_fname_calls;
    return board_short_fname()(path);
}

extern "C" const char *vexo_format_str(const char *format, ...)
{
    ++shared().format_str_calls;
    static thread_local char buffer[VEXO_FORMAT_MAX];
    va_list args;
    va_start(args, format);
    std::vsnprintf(buffer, sizeof buffer, format, args);
    va_end(args);
    return buffer;
}

// A trace statement that also notes its own source line.
#define TRACE_HERE(event, ...)                                                                     \
    do {                                                                                           \
        shared().line = __LINE__;                                                                  \
        MORVIN_TRACE(event, __VA_ARGS__);                                                          \
    } while (0)

namespace {

// ---- What the provider declares ----------------------------------------

struct FieldShape {
    std::string name;
    std::string kind; // "string", "u32", "u32 hex" or "bytes"
    bool operator==(const FieldShape &) const = default;
};

std::ostream &operator<<(std::ostream &out, const FieldShape &f)
{
    return out << f.name << ":" << f.kind;
}

struct EventShape {
    std::string name;
    int loglevel;
    std::string loglevel_name;
    std::vector<FieldShape> fields;
};

const FieldShape kFile{"file", "string"}, kLine{"line", "u32"}, kObj{"obj", "string"},
    kMsg{"msg", "string"}, kData{"data", "bytes"};
const std::vector<FieldShape> kMessageFields{kFile, kLine, kMsg};
const std::vector<FieldShape> kObjectFields{kFile, kLine, kObj, kMsg};
const std::vector<FieldShape> kTimedFields{
    kFile, kLine, {"sec", "u32"}, {"usec", "u32"}, {"process", "string"}, kMsg, kData};

// All 20, in the provider's order.
const std::vector<EventShape> kEvents{
    {"ERROR", 3, "TRACE_ERR", kMessageFields},
    {"INFO", 6, "TRACE_INFO", kMessageFields},
    {"STATE_CHANGE", 7, "TRACE_DEBUG_SYSTEM", kObjectFields},
    {"TRACE1", 8, "TRACE_DEBUG_PROGRAM", kObjectFields},
    {"TRACE2", 9, "TRACE_DEBUG_PROCESS", kObjectFields},
    {"TRACE3", 10, "TRACE_DEBUG_MODULE", kObjectFields},
    {"TRACE4", 11, "TRACE_DEBUG_UNIT", kObjectFields},
    {"TRACE5", 12, "TRACE_DEBUG_FUNCTION", kObjectFields},
    {"TRACE6", 13, "TRACE_DEBUG_LINE", kObjectFields},
    {"TRACE7", 14, "TRACE_DEBUG", kObjectFields},
    {"REC_SIG", 7, "TRACE_DEBUG_SYSTEM", {kFile, kLine, kObj, {"sig_no", "u32 hex"}, kMsg}},
    {"SEND_SIG",
     7,
     "TRACE_DEBUG_SYSTEM",
     {kFile, kLine, kObj, {"sig_no", "u32 hex"}, {"pid", "u32"}, kMsg}},
    {"DATA", 14, "TRACE_DEBUG", {kFile, kLine, kObj, kMsg, kData}},
    {"TRACE_UTS1", 8, "TRACE_DEBUG_PROGRAM", kTimedFields},
    {"TRACE_UTS2", 9, "TRACE_DEBUG_PROCESS", kTimedFields},
    {"TRACE_UTS3", 10, "TRACE_DEBUG_MODULE", kTimedFields},
    {"TRACE_UTS4", 11, "TRACE_DEBUG_UNIT", kTimedFields},
    {"TRACE_UTS5", 12, "TRACE_DEBUG_FUNCTION", kTimedFields},
    {"TRACE_UTS6", 13, "TRACE_DEBUG_LINE", kTimedFields},
    {"TRACE_UTS7", 14, "TRACE_DEBUG", kTimedFields},
};

std::vector<LttngEvent> library_events(const LttngSession &session)
{
    std::vector<LttngEvent> out;
    for (const LttngEvent &e : session.events()) {
        if (e.name.rfind(kProvider + ":", 0) == 0)
            out.push_back(e);
    }
    return out;
}

std::vector<std::string> event_names(const std::vector<LttngEvent> &events)
{
    std::vector<std::string> names;
    for (const LttngEvent &e : events)
        names.push_back(e.name.substr(kProvider.size() + 1));
    return names;
}

// ---- `lttng list --userspace --fields` ---------------------------------

struct Listed {
    std::string loglevel_name;
    int loglevel = -1;
    std::multiset<std::string> fields; // "name (type)"
};

// The provider's events as listed for one process.
std::map<std::string, Listed> listed_events(const std::string &listing, pid_t pid)
{
    std::map<std::string, Listed> events;
    const std::regex event_line(R"(^\s+(\S+) \(loglevel: (\w+) \((\d+)\)\) \(type: tracepoint\))");
    const std::regex field_line(R"(^\s+field: (.*)$)");
    const std::regex pid_line(R"(^PID: (\d+) - )");
    std::istringstream in(listing);
    bool ours = false;
    Listed *current = nullptr;
    for (std::string line; std::getline(in, line);) {
        std::smatch m;
        if (std::regex_search(line, m, pid_line)) {
            ours = std::stol(m[1]) == pid;
            current = nullptr;
        } else if (ours && std::regex_search(line, m, event_line)) {
            current = nullptr;
            std::string name = m[1];
            if (name.rfind(kProvider + ":", 0) == 0) {
                current = &events[name.substr(kProvider.size() + 1)];
                current->loglevel_name = m[2];
                current->loglevel = std::stoi(m[3]);
            }
        } else if (current != nullptr && std::regex_search(line, m, field_line)) {
            current->fields.insert(m[1]);
        }
    }
    return events;
}

// How lttng list shows a field: integers and strings by kind, a byte
// sequence as its elements and its length.
std::multiset<std::string> listing_of(const std::vector<FieldShape> &fields)
{
    std::multiset<std::string> out;
    for (const FieldShape &f : fields) {
        if (f.kind == "string") {
            out.insert(f.name + " (string)");
        } else if (f.kind == "bytes") {
            out.insert(f.name + " (unknown)");
            out.insert("_" + f.name + "_length (integer)");
        } else {
            out.insert(f.name + " (integer)");
        }
    }
    return out;
}

TEST(ProviderListing, lists_all_20_events_with_their_log_levels_and_fields)
{
    MORVIN_SKIP_UNDER_VALGRIND(kNeedsRealSession);
    // The daemon asks every registered process for its events; the command
    // fails when one of them (of another test, say) ends meanwhile. On a busy
    // machine this process may also register with the daemon only after it
    // has begun: its registration wait is bounded (3 s) and then gives up
    // waiting, not registering.
    std::string listing;
    std::map<std::string, Listed> listed;
    int status = -1;
    for (int attempt = 0; attempt < 100 && (status != 0 || listed.empty()); ++attempt) {
        if (attempt > 0)
            usleep(100 * 1000);
        status = LttngSession::lttng({"list", "--userspace", "--fields"}, &listing);
        if (status == 0)
            listed = listed_events(listing, getpid());
    }
    ASSERT_EQ(status, 0) << listing;
    ASSERT_FALSE(listed.empty()) << "this process (pid " << getpid()
                                 << ") has the library loaded but lists no event of it:\n"
                                 << listing;
    EXPECT_EQ(listed.size(), kEvents.size());
    for (const EventShape &shape : kEvents) {
        auto it = listed.find(shape.name);
        if (it == listed.end()) {
            ADD_FAILURE() << shape.name << " is not listed";
            continue;
        }
        EXPECT_EQ(it->second.loglevel, shape.loglevel) << shape.name;
        EXPECT_EQ(it->second.loglevel_name, shape.loglevel_name) << shape.name;
        EXPECT_EQ(it->second.fields, listing_of(shape.fields)) << shape.name;
    }
}

// ---- The trace's metadata ----------------------------------------------

struct Described {
    std::string name;
    int loglevel = -1;
    std::vector<FieldShape> fields;
};

std::string attribute(const std::string &type, const std::string &key)
{
    std::smatch m;
    if (std::regex_search(type, m, std::regex(key + R"( = (\w+);)")))
        return m[1];
    return "?";
}

// "u32", "u32 hex", "string", or the type as written when it is none of
// ours.
std::string integer_kind(const std::string &type)
{
    if (attribute(type, "size") == "32" && attribute(type, "signed") == "0" &&
        attribute(type, "encoding") == "none") {
        if (attribute(type, "base") == "10")
            return "u32";
        if (attribute(type, "base") == "16")
            return "u32 hex";
    }
    return type;
}

// The fields of one event's "fields := struct { ... };" in TSDL. A byte
// sequence is recorded as its length field ("__data_length", a 64-bit
// unsigned integer) and then "_data[ __data_length ]"; together they are
// the one field "data" of kind "bytes".
std::vector<FieldShape> described_fields(const std::string &body)
{
    std::vector<FieldShape> fields;
    std::map<std::string, std::string> lengths; // length field -> its type
    const std::regex sequence(R"(^(.*\}) _(\w+)\[ (\w+) \]$)");
    const std::regex plain(R"(^(.*) _(\w+)$)");
    std::istringstream in(body);
    for (std::string line; std::getline(in, line, ';');) {
        // A field's declaration ends with the ';' that follows its name;
        // the ';'s inside an integer's braces are put back together here.
        while (std::count(line.begin(), line.end(), '{') >
                   std::count(line.begin(), line.end(), '}') &&
               in) {
            std::string more;
            std::getline(in, more, ';');
            line += ";" + more;
        }
        line = std::regex_replace(line, std::regex(R"(^\s+|\s+$)"), "");
        line = std::regex_replace(line, std::regex(R"(\s+)"), " ");
        std::smatch m;
        if (line.empty()) {
            continue;
        } else if (std::regex_match(line, m, sequence)) {
            std::string element = m[1], length = m[3];
            bool bytes = attribute(element, "size") == "8" && attribute(element, "signed") == "0" &&
                         attribute(element, "encoding") == "none" &&
                         attribute(element, "base") == "10" && lengths.count(length) == 1 &&
                         attribute(lengths[length], "size") == "64" &&
                         attribute(lengths[length], "signed") == "0";
            fields.push_back({m[2], bytes ? "bytes" : line});
        } else if (std::regex_match(line, m, plain)) {
            std::string type = m[1], name = m[2];
            if (name.size() > 7 && name[0] == '_' && name.ends_with("_length")) {
                lengths["_" + name] = type;
                continue;
            }
            fields.push_back({name, type.rfind("string", 0) == 0 ? "string" : integer_kind(type)});
        } else {
            fields.push_back({"?", line});
        }
    }
    return fields;
}

// The provider's events in the order in which the metadata declares them.
std::vector<Described> described_events(const std::string &tsdl)
{
    std::vector<Described> events;
    const std::regex block(
        R"re(event \{\s*name = "([^"]+)";[^}]*?loglevel = (\d+);\s*fields := struct \{([^]*?)\n\s*\};\s*\};)re");
    for (std::sregex_iterator it(tsdl.begin(), tsdl.end(), block), end; it != end; ++it) {
        std::string name = (*it)[1];
        if (name.rfind(kProvider + ":", 0) != 0)
            continue;
        events.push_back(
            {name.substr(kProvider.size() + 1), std::stoi((*it)[2]), described_fields((*it)[3])});
    }
    return events;
}

TEST(ProviderMetadata, describes_every_event_in_order_with_its_fields_kinds_and_level)
{
    MORVIN_SKIP_UNDER_VALGRIND(kNeedsRealSession);
    LttngSession session;
    ASSERT_TRUE(session.ok());
    ASSERT_TRUE(session.enable_events(kProvider + ":*"));
    // Nothing is emitted: the sixteen events that the library never emits
    // are described all the same.
    ASSERT_EQ(session.run([] { return 0; }), 0);
    std::vector<Described> described = described_events(session.metadata());
    ASSERT_EQ(described.size(), kEvents.size()) << session.metadata();
    for (size_t i = 0; i < kEvents.size(); ++i) {
        EXPECT_EQ(described[i].name, kEvents[i].name) << "event " << i;
        EXPECT_EQ(described[i].loglevel, kEvents[i].loglevel) << kEvents[i].name;
        EXPECT_EQ(described[i].fields, kEvents[i].fields) << kEvents[i].name;
    }
}

// ---- Events that trace statements record -------------------------------

struct StatementCase : NamedCase {
    const char *event;
    int loglevel;
    void (*emit)();
    const char *msg;
};

void error_with_fixed_text()
{
    TRACE_HERE(ERROR, "Need at least one reboot cause\n");
}

void info_with_every_conversion()
{
    TRACE_HERE(INFO, "Slot %d of %s: cause %u, kind %x, ref %08x", -3, "lmc", 7u, 0xbeefu, 0x1234u);
}

void trace1_with_a_number()
{
    TRACE_HERE(TRACE1, "Number of extracted vask lines = %d", 11);
}

void trace2_with_line_feed()
{
    TRACE_HERE(TRACE2, "Failed to clear vask file: %s.\n", "Permission denied");
}

class TraceStatement : public testing::TestWithParam<StatementCase> {
  protected:
    void SetUp() override { reset_shared(); }
};

TEST_P(TraceStatement, records_file_line_message_and_obj_where_the_event_has_it)
{
    MORVIN_SKIP_UNDER_VALGRIND(kNeedsRealSession);
    const StatementCase &c = GetParam();
    LttngSession session;
    ASSERT_TRUE(session.ok());
    ASSERT_TRUE(session.enable_events(kProvider + ":*"));
    ASSERT_EQ(session.run([&c] {
        c.emit();
        return 0;
    }),
              0);

    std::vector<LttngEvent> events = library_events(session);
    ASSERT_EQ(events.size(), 1u);
    const LttngEvent &e = events[0];
    EXPECT_EQ(e.name, kProvider + ":" + c.event);
    EXPECT_EQ(e.loglevel, c.loglevel);
    bool has_obj = c.event == std::string("TRACE1") || c.event == std::string("TRACE2");
    EXPECT_EQ(e.field_names(), has_obj ? (std::vector<std::string>{"file", "line", "obj", "msg"})
                                       : (std::vector<std::string>{"file", "line", "msg"}));
    EXPECT_EQ(e.field("file"), "test_tracing.cpp");
    EXPECT_EQ(e.field("line"), std::to_string(shared().line.load()));
    if (has_obj) {
        EXPECT_EQ(e.field("obj"), "-");
    }
    EXPECT_EQ(e.field("msg"), c.msg);
    EXPECT_EQ(shared().short_fname_calls, 1);
    EXPECT_EQ(shared().format_str_calls, 1);
}

INSTANTIATE_TEST_SUITE_P(
    Events, TraceStatement,
    testing::Values(StatementCase{"error_fixed_text_keeps_line_feed", "ERROR", 3,
                                  error_with_fixed_text, "Need at least one reboot cause\n"},
                    StatementCase{"info_every_conversion", "INFO", 6, info_with_every_conversion,
                                  "Slot -3 of lmc: cause 7, kind beef, ref 00001234"},
                    StatementCase{"trace1_number", "TRACE1", 8, trace1_with_a_number,
                                  "Number of extracted vask lines = 11"},
                    StatementCase{"trace2_format_keeps_line_feed", "TRACE2", 9,
                                  trace2_with_line_feed,
                                  "Failed to clear vask file: Permission denied.\n"}),
    testing::PrintToStringParamName());

// One statement of each emitted event; each computes its argument only
// when its event is enabled. Notes first how many of them are enabled in
// this process, by our session or by any other.
void emit_each_event_once()
{
    shared().enabled = lttng_ust_tracepoint_enabled(com_korvel_tav_libmorvin, ERROR) +
                       lttng_ust_tracepoint_enabled(com_korvel_tav_libmorvin, INFO) +
                       lttng_ust_tracepoint_enabled(com_korvel_tav_libmorvin, TRACE1) +
                       lttng_ust_tracepoint_enabled(com_korvel_tav_libmorvin, TRACE2);
    MORVIN_TRACE(ERROR, "error %d", ++shared().evaluated);
    MORVIN_TRACE(INFO, "info %d", ++shared().evaluated);
    MORVIN_TRACE(TRACE1, "trace1 %d", ++shared().evaluated);
    MORVIN_TRACE(TRACE2, "trace2 %d", ++shared().evaluated);
}

struct LevelCase : NamedCase {
    const char *loglevel; // --loglevel of the event rule; empty for none
    std::vector<std::string> recorded;
};

class LogLevelRange : public testing::TestWithParam<LevelCase> {
  protected:
    void SetUp() override { reset_shared(); }
};

TEST_P(LogLevelRange, records_that_level_and_more_severe_and_computes_nothing_else)
{
    MORVIN_SKIP_UNDER_VALGRIND(kNeedsRealSession);
    const LevelCase &c = GetParam();
    LttngSession session;
    ASSERT_TRUE(session.ok());
    ASSERT_TRUE(session.enable_events(kProvider + ":*", c.loglevel));
    ASSERT_EQ(session.run([] {
        emit_each_event_once();
        return 0;
    }),
              0);

    EXPECT_EQ(event_names(library_events(session)), c.recorded);
    // Only a session of someone else that records every process enables
    // more than the rule of ours.
    int enabled = shared().enabled;
    EXPECT_GE(enabled, static_cast<int>(c.recorded.size()));
    EXPECT_EQ(shared().evaluated, enabled);
    EXPECT_EQ(shared().short_fname_calls, enabled);
    EXPECT_EQ(shared().format_str_calls, enabled);
}

INSTANTIATE_TEST_SUITE_P(
    Levels, LogLevelRange,
    testing::Values(LevelCase{"trace_err", "TRACE_ERR", {"ERROR"}},
                    LevelCase{"trace_info", "TRACE_INFO", {"ERROR", "INFO"}},
                    LevelCase{"debug_program", "TRACE_DEBUG_PROGRAM", {"ERROR", "INFO", "TRACE1"}},
                    LevelCase{"no_level", "", {"ERROR", "INFO", "TRACE1", "TRACE2"}}),
    testing::PrintToStringParamName());

// Set in this program's environment when it runs where no session daemon
// can be reached.
const char *const kUnreachableFlag = "MORVIN_TEST_NO_SESSION_DAEMON";

// Runs this program again with only the current test selected, in a mount
// namespace of its own in which the session daemons' sockets are an empty
// folder: the machine's (/run/lttng, made in the sandbox's /run when it has
// none there) and the user's ($LTTNG_HOME, or $HOME, pointed at it). No
// session, of this test or of anyone else, can enable an event there.
// Returns its exit status.
int run_where_no_session_daemon_is_reached()
{
    const testing::TestInfo *test = testing::UnitTest::GetInstance()->current_test_info();
    std::string filter =
        std::string("--gtest_filter=") + test->test_suite_name() + "." + test->name();
    std::string flag = std::string(kUnreachableFlag) + "=1";
    std::vector<std::string> env{flag, "HOME=/run/lttng", "LTTNG_HOME=/run/lttng"};
    for (char **e = environ; *e != nullptr; ++e) {
        std::string var = *e;
        if (var.rfind("HOME=", 0) != 0 && var.rfind("LTTNG_HOME=", 0) != 0)
            env.push_back(var);
    }
    std::vector<char *> envp;
    for (std::string &var : env)
        envp.push_back(var.data());
    envp.push_back(nullptr);
    char self[] = "/proc/self/exe";
    char *argv[] = {self, filter.data(), nullptr};

    std::fflush(nullptr);
    pid_t child = fork();
    if (child == 0) {
        if (unshare(CLONE_NEWNS) != 0 ||
            mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0 ||
            (mkdir("/run/lttng", 0755) != 0 && errno != EEXIST) ||
            mount("tmpfs", "/run/lttng", "tmpfs", MS_NOSUID | MS_NODEV, "mode=0755") != 0)
            _exit(125);
        execve(self, argv, envp.data());
        _exit(126);
    }
    int status = 0;
    if (child < 0 || waitpid(child, &status, 0) != child)
        return -1;
    return morvin::base::exit_code(status);
}

TEST(TraceStatementWithoutSession, calls_no_helper_and_computes_no_argument)
{
    MORVIN_SKIP_UNDER_VALGRIND("re-runs itself through /proc/self/exe, which names valgrind "
                               "under valgrind");
    if (std::getenv(kUnreachableFlag) == nullptr) {
        EXPECT_EQ(run_where_no_session_daemon_is_reached(), 0);
        return;
    }
    reset_shared();
    emit_each_event_once();
    EXPECT_EQ(shared().enabled, 0);
    EXPECT_EQ(shared().evaluated, 0);
    EXPECT_EQ(shared().short_fname_calls, 0);
    EXPECT_EQ(shared().format_str_calls, 0);
}

TEST(TraceStatementThreads, statements_of_many_threads_each_keep_their_own_message)
{
    MORVIN_SKIP_UNDER_VALGRIND(kNeedsRealSession);
    constexpr int kThreads = 8;
    constexpr int kEach = 100;
    LttngSession session;
    ASSERT_TRUE(session.ok());
    ASSERT_TRUE(session.enable_events(kProvider + ":ERROR"));
    ASSERT_EQ(session.run([] {
        std::vector<std::thread> threads;
        for (int t = 0; t < kThreads; ++t) {
            threads.emplace_back([t] {
                for (int i = 0; i < kEach; ++i)
                    MORVIN_TRACE(ERROR, "thread %d message %d", t, i);
            });
        }
        for (std::thread &thread : threads)
            thread.join();
        return 0;
    }),
              0);

    std::multiset<std::string> expected, recorded;
    for (int t = 0; t < kThreads; ++t) {
        for (int i = 0; i < kEach; ++i)
            expected.insert("thread " + std::to_string(t) + " message " + std::to_string(i));
    }
    for (const LttngEvent &e : library_events(session))
        recorded.insert(e.field("msg"));
    EXPECT_EQ(recorded, expected);
}

// ---- Earlier symbol names ----------------------------------------------

#define MORVIN_ALL_EVENTS(X)                                                                       \
    X(ERROR)                                                                                       \
    X(INFO)                                                                                        \
    X(STATE_CHANGE)                                                                                \
    X(TRACE1)                                                                                      \
    X(TRACE2)                                                                                      \
    X(TRACE3)                                                                                      \
    X(TRACE4)                                                                                      \
    X(TRACE5)                                                                                      \
    X(TRACE6)                                                                                      \
    X(TRACE7)                                                                                      \
    X(REC_SIG)                                                                                     \
    X(SEND_SIG)                                                                                    \
    X(DATA)                                                                                        \
    X(TRACE_UTS1)                                                                                  \
    X(TRACE_UTS2)                                                                                  \
    X(TRACE_UTS3)                                                                                  \
    X(TRACE_UTS4)                                                                                  \
    X(TRACE_UTS5)                                                                                  \
    X(TRACE_UTS6)                                                                                  \
    X(TRACE_UTS7)

} // namespace

#define MORVIN_DECLARE_EARLIER(name)                                                               \
    extern "C" struct lttng_ust_tracepoint __tracepoint_com_korvel_tav_libmorvin___##name;
MORVIN_ALL_EVENTS(MORVIN_DECLARE_EARLIER)
extern "C" int __tracepoint_provider_com_korvel_tav_libmorvin;
extern "C" int lttng_ust_tracepoint_provider_com_korvel_tav_libmorvin;

namespace {

struct SymbolPair {
    std::string current;
    std::string earlier;
    const void *current_address;
    const void *earlier_address;
};

// Taken in code, not in static data: a program that reads the objects
// directly gets copies of them (copy relocations), which is where two names
// for one object can come apart.
std::vector<SymbolPair> symbol_pairs()
{
#define MORVIN_PAIR(name)                                                                          \
    {"lttng_ust_tracepoint_com_korvel_tav_libmorvin___" #name,                                     \
     "__tracepoint_com_korvel_tav_libmorvin___" #name,                                             \
     &lttng_ust_tracepoint_com_korvel_tav_libmorvin___##name,                                      \
     &__tracepoint_com_korvel_tav_libmorvin___##name},
    return {MORVIN_ALL_EVENTS(MORVIN_PAIR){"lttng_ust_tracepoint_provider_com_korvel_tav_libmorvin",
                                           "__tracepoint_provider_com_korvel_tav_libmorvin",
                                           &lttng_ust_tracepoint_provider_com_korvel_tav_libmorvin,
                                           &__tracepoint_provider_com_korvel_tav_libmorvin}};
#undef MORVIN_PAIR
}

TEST(EarlierSymbolNames, name_the_very_same_objects_for_a_program_and_for_other_modules)
{
    std::vector<SymbolPair> pairs = symbol_pairs();
    ASSERT_EQ(pairs.size(), 21u);
    for (const SymbolPair &p : pairs) {
        EXPECT_EQ(p.current_address, p.earlier_address) << p.earlier;
        void *current = dlsym(RTLD_DEFAULT, p.current.c_str());
        EXPECT_NE(current, nullptr) << p.current;
        EXPECT_EQ(current, dlsym(RTLD_DEFAULT, p.earlier.c_str())) << p.earlier;
    }
}

TEST(EarlierSymbolNames, see_the_enabled_state_that_a_session_sets)
{
    MORVIN_SKIP_UNDER_VALGRIND(kNeedsRealSession);
    LttngSession session;
    ASSERT_TRUE(session.ok());
    ASSERT_TRUE(session.enable_events(kProvider + ":ERROR"));
    int status = session.run([] {
        auto state = [](const lttng_ust_tracepoint &tp) {
            return __atomic_load_n(&tp.state, __ATOMIC_RELAXED);
        };
        bool error = state(__tracepoint_com_korvel_tav_libmorvin___ERROR) != 0;
        bool info = state(__tracepoint_com_korvel_tav_libmorvin___INFO) ==
                    state(lttng_ust_tracepoint_com_korvel_tav_libmorvin___INFO);
        return (error ? 0 : 1) | (info ? 0 : 2);
    });
    EXPECT_EQ(status, 0) << "1: ERROR seen disabled, 2: the two names of INFO disagree";
}

// ---- Loading and unloading the library ---------------------------------

TEST(LibraryReload, dlopen_then_dlclose_leaves_the_process_able_to_trace)
{
    MORVIN_SKIP_UNDER_VALGRIND(kNeedsRealSession);
    LttngSession session;
    ASSERT_TRUE(session.ok());
    ASSERT_TRUE(session.enable_events(kProvider + ":*"));
    // A program of its own, which has not the library loaded from the start.
    int status = session.run([] {
        execl(MORVIN_DLOPEN_CHILD, MORVIN_DLOPEN_CHILD, MORVIN_LIBRARY_FILE,
              static_cast<char *>(nullptr));
        return 126;
    });
    ASSERT_EQ(status, 0) << "see tracing_dlopen_child.cpp for what the status means";
    std::vector<LttngEvent> events = library_events(session);
    ASSERT_EQ(event_names(events), (std::vector<std::string>{"ERROR", "ERROR"}));
    EXPECT_EQ(events[0].field("msg"), "first load");
    EXPECT_EQ(events[1].field("msg"), "second load");
}

} // namespace
