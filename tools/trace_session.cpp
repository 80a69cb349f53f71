/*
 * Drives one recording session of the LTTng session daemon through liblttng-ctl, from a bounded
 * check that the daemon answers to the folder of the last trace chunk. Session::create registers a
 * uniquely named session and has configure set up its channel, contexts and event rule before
 * handing the object out; start, rotate and finish then address the session by that name. The
 * started_ and finished_ flags record how far it has come, so that finish knows whether to stop
 * first and the destructor whether anything is left to destroy. Failing calls describe the reason
 * in a string, in most cases with the library's own text.
 */
#include "trace_session.h"

#include "c_object.h"
#include "morvin_base/unique_fd.h"

#include <lttng/lttng.h>

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <strings.h>
#include <sys/random.h>
#include <sys/wait.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <thread>

namespace trace {

namespace {

// The contexts and the event rule name this channel too, so all three calls in configure must use
// the same string.
constexpr const char *kChannel = "morvin";

// The numbers fall as severity rises, which is why a range up to one of them also takes in the
// more severe events.
struct Level {
    const char *name;
    int value;
};

// The provider's events that carry a level of their own, by LTTng's number.
constexpr std::array<Level, 9> kLevels{{{"ERROR", 3},
                                        {"INFO", 6},
                                        {"TRACE1", 8},
                                        {"TRACE2", 9},
                                        {"TRACE3", 10},
                                        {"TRACE4", 11},
                                        {"TRACE5", 12},
                                        {"TRACE6", 13},
                                        {"TRACE7", 14}}};

// liblttng-ctl's text of one of its results, negative or positive.
std::string lttng_text(int code)
{
    // The library's functions report errors as negative ints, while lttng_error_code values are
    // positive. Both are brought to the negative form that lttng_strerror expects, so -28 and 28
    // give the same text.
    return lttng_strerror(code < 0 ? code : -code);
}

// Returns an empty string for a null location, one that is not local, or a path that cannot be
// read. The type is tested first because the getter after it applies to local locations. The
// result is a copy, so it stays usable once the handle that supplied the location is destroyed.
std::string local_path(const lttng_trace_archive_location *location)
{
    const char *path = nullptr;
    if (location == nullptr ||
        lttng_trace_archive_location_get_type(location) !=
            LTTNG_TRACE_ARCHIVE_LOCATION_TYPE_LOCAL ||
        lttng_trace_archive_location_local_get_absolute_path(location, &path) !=
            LTTNG_TRACE_ARCHIVE_LOCATION_STATUS_OK ||
        path == nullptr)
        return std::string();
    return path;
}

// Joins the process id and 32 random bits as eight hex digits: process 4321 with 0x1a2b gives
// "morvin-trace-4321-00001a2b". The name may still be taken, which create handles by calling
// again.
std::string unique_name()
{
    uint32_t random = 0;
    // A failed or short getrandom falls back to the low 32 bits of the steady clock, so a name is
    // produced either way.
    if (getrandom(&random, sizeof random, 0) != sizeof random)
        random = static_cast<uint32_t>(std::chrono::steady_clock::now().time_since_epoch().count());
    char name[64];
    std::snprintf(name, sizeof name, "morvin-trace-%ld-%08x", static_cast<long>(getpid()), random);
    return name;
}

} // namespace

std::optional<int> level_by_name(const std::string &name)
{
    for (const Level &level : kLevels) {
        // Whole names are compared without regard to case: "trace2" gives 9, while "TRACE" matches
        // nothing.
        if (strcasecmp(level.name, name.c_str()) == 0)
            return level.value;
    }
    return std::nullopt;
}

std::string level_names()
{
    std::string names;
    for (const Level &level : kLevels)
        names += (names.empty() ? "" : ", ") + std::string(level.name);
    return names;
}

// The child sends one int through a pipe: 0 when the session list could be fetched, else a
// negative LTTng code. The parent polls for it until the deadline, reaps the child on every path
// after the fork, and turns the outcome into text.
std::string check_daemon(std::chrono::milliseconds timeout)
{
    int ends[2];
    if (pipe2(ends, O_CLOEXEC) != 0)
        return std::string("cannot ask the session daemon (pipe: ") + std::strerror(errno) + ")";
    morvin::base::UniqueFd answer(ends[0]);
    morvin::base::UniqueFd question(ends[1]);
    // Output still buffered at the fork would exist in both processes and could be printed twice.
    std::fflush(nullptr);
    pid_t child = fork();
    if (child == 0) {
        answer.reset();
        int result = -LTTNG_ERR_NO_SESSIOND;
        if (lttng_session_daemon_alive() == 1) {
            lttng_session *sessions = nullptr;
            int count = lttng_list_sessions(&sessions);
            std::free(sessions);
            // A count of sessions, even zero, proves that the daemon answers; a negative count is
            // the error code and is passed on as it is.
            result = count < 0 ? count : 0;
        }
        // _exit skips the exit handlers and stdio flushing that belong to the parent. An int is
        // far below PIPE_BUF, so it arrives in one piece and the parent's single read suffices.
        _exit(write(question.get(), &result, sizeof result) == sizeof result ? 0 : 1);
    }
    if (child < 0)
        return std::string("cannot ask the session daemon (fork: ") + std::strerror(errno) + ")";

    // The write end closes when the child ends; until then, wait.
    question.reset();
    pollfd ready{answer.get(), POLLIN, 0};
    auto deadline = std::chrono::steady_clock::now() + timeout;
    int polled;
    do {
        // The time left is worked out anew after each interruption, so signals cannot stretch the
        // timeout. It is clamped at 0 because a negative value would make poll wait forever.
        auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
            deadline - std::chrono::steady_clock::now());
        polled = poll(&ready, 1, static_cast<int>(std::max<long long>(left.count(), 0)));
    } while (polled < 0 && errno == EINTR);
    int result = 1;
    // poll also returns 1 when the child ended without writing; read then gives 0 bytes, and that
    // does not count as an answer.
    bool answered = polled == 1 && read(answer.get(), &result, sizeof result) == sizeof result;
    // Without the kill, the waitpid below would block on a child still stuck in its call to the
    // daemon. A child that has already ended remains a zombie until it is reaped, so its pid
    // cannot belong to another process yet.
    if (!answered)
        kill(child, SIGKILL);
    while (waitpid(child, nullptr, 0) < 0 && errno == EINTR) {
    }
    if (!answered && polled == 0)
        return "the LTTng session daemon does not answer within " +
               std::to_string(timeout.count() / 1000) +
               " s: it is stopped or hung (restart lttng-sessiond)";
    // Here the wait did not run out: poll failed, or the child ended without a whole answer.
    if (!answered)
        return "cannot ask the session daemon";
    if (result == 0)
        return std::string();
    if (result == -LTTNG_ERR_NO_SESSIOND) {
        if (geteuid() == 0)
            return "no LTTng session daemon answers: start root's with `lttng-sessiond "
                   "--daemonize` (as root)";
        return "no LTTng session daemon answers: start your own with `lttng-sessiond "
               "--daemonize`, or root's (as root) with you in the tracing group";
    }
    return "the LTTng session daemon refused the session list: " + lttng_text(result);
}

std::unique_ptr<Session> Session::create(const std::string &output, std::optional<int> level,
                                         const std::string &filter, std::string &error)
{
    // A name taken by another session gets another random part.
    for (int attempt = 0; attempt < 5; ++attempt) {
        std::string name = unique_name();
        cli::CObject<lttng_session_descriptor, lttng_session_descriptor_destroy> descriptor(
            lttng_session_descriptor_local_create(name.c_str(), output.c_str()));
        if (!descriptor) {
            error = "cannot describe a session writing into " + output;
            return nullptr;
        }
        lttng_error_code created = lttng_create_session_ext(descriptor.get());
        // Only a name clash leads to another attempt, five at most; any other refusal ends the
        // call at once.
        if (created == LTTNG_ERR_EXIST_SESS)
            continue;
        if (created != LTTNG_OK) {
            error = "cannot create a recording session: " + lttng_text(created);
            return nullptr;
        }
        // The object takes over the daemon's session before configure runs, so when a step there
        // fails, the destructor removes the half-configured session.
        std::unique_ptr<Session> session(new Session(name));
        if (!session->configure(level, filter, error))
            return nullptr;
        return session;
    }
    error = "cannot create a recording session: every name tried is taken";
    return nullptr;
}

bool Session::configure(std::optional<int> level, const std::string &filter, std::string &error)
{
    // Zeroed so that the fields not set here reach the library as zero. The type and buffer scheme
    // must be filled in before lttng_channel_create, which picks the channel's default attributes
    // from them.
    lttng_domain domain;
    std::memset(&domain, 0, sizeof domain);
    domain.type = LTTNG_DOMAIN_UST;
    // Buffers per user. The filter picks out the command's processes only
    // as they write, so every program of the machine that loads the library
    // joins the session's buffers while it runs: with buffers per user it
    // maps the ones there are, with buffers per process it would get a set
    // of its own for every CPU (seen: 1.6 s against 35 ms of registration a
    // program, and the emulated suite five times slower). What a killed
    // process wrote whole stays in them, since they are the consumer
    // daemon's, not the process's.
    domain.buf_type = LTTNG_BUFFER_PER_UID;
    cli::CObject<lttng_handle, lttng_destroy_handle> handle(
        lttng_create_handle(name_.c_str(), &domain));
    cli::CObject<lttng_channel, lttng_channel_destroy> channel(lttng_channel_create(&domain));
    cli::CObject<lttng_event, lttng_event_destroy> event(lttng_event_create());
    if (!handle || !channel || !event) {
        error = "out of memory";
        return false;
    }
    std::snprintf(channel->name, sizeof channel->name, "%s", kChannel);
    if (int rc = lttng_enable_channel(handle.get(), channel.get()); rc < 0) {
        error = "cannot make the session's channel: " + lttng_text(rc);
        return false;
    }
    // Each context is attached to the whole channel, so one call per type covers every event
    // recorded through it.
    for (lttng_event_context_type type :
         {LTTNG_EVENT_CONTEXT_VPID, LTTNG_EVENT_CONTEXT_VTID, LTTNG_EVENT_CONTEXT_PROCNAME}) {
        lttng_event_context context;
        std::memset(&context, 0, sizeof context);
        context.ctx = type;
        if (int rc = lttng_add_context(handle.get(), &context, nullptr, kChannel); rc < 0) {
            error = "cannot add the process contexts: " + lttng_text(rc);
            return false;
        }
    }
    std::snprintf(event->name, sizeof event->name, "%s:*", kProvider);
    event->type = LTTNG_EVENT_TRACEPOINT;
    // A range takes the given number and everything more severe: level 9 (TRACE2) records 9, 8, 6
    // and 3 but not 10. Without a level all are taken, and the -1 below stands for no particular
    // one.
    event->loglevel_type = level ? LTTNG_EVENT_LOGLEVEL_RANGE : LTTNG_EVENT_LOGLEVEL_ALL;
    event->loglevel = level.value_or(-1);
    // The library takes the filter as a non-const char pointer, hence the local copy; a null
    // pointer means no filter.
    std::string filter_text = filter;
    if (int rc = lttng_enable_event_with_exclusions(
            handle.get(), event.get(), kChannel, filter_text.empty() ? nullptr : filter_text.data(),
            0, nullptr);
        rc < 0) {
        error = "cannot enable the provider's events: " + lttng_text(rc);
        return false;
    }
    return true;
}

Session::~Session()
{
    // If finish() failed before the daemon accepted the destruction, finished_ is still false and
    // it is tried again here. The result is dropped, since a destructor has no way to report it.
    if (!finished_)
        lttng_destroy_session(name_.c_str());
}

bool Session::start(std::string &error)
{
    if (int rc = lttng_start_tracing(name_.c_str()); rc < 0) {
        error = "cannot start recording: " + lttng_text(rc);
        return false;
    }
    started_ = true;
    return true;
}

// The daemon closes the chunk in the background, so the state is polled every 10 ms until it
// leaves ONGOING.
std::optional<std::string> Session::rotate(std::string &error)
{
    lttng_rotation_handle *raw = nullptr;
    if (int rc = lttng_rotate_session(name_.c_str(), nullptr, &raw); rc < 0) {
        error = "cannot close the trace chunk: " + lttng_text(rc);
        return std::nullopt;
    }
    cli::CObject<lttng_rotation_handle, lttng_rotation_handle_destroy> handle(raw);
    for (;;) {
        lttng_rotation_state state = LTTNG_ROTATION_STATE_ERROR;
        // A state that cannot be fetched counts as an error, so the loop ends instead of polling
        // on.
        if (lttng_rotation_handle_get_state(handle.get(), &state) != LTTNG_ROTATION_STATUS_OK)
            state = LTTNG_ROTATION_STATE_ERROR;
        if (state == LTTNG_ROTATION_STATE_COMPLETED)
            break;
        if (state != LTTNG_ROTATION_STATE_ONGOING) {
            error = "the trace chunk could not be closed";
            return std::nullopt;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    const lttng_trace_archive_location *location = nullptr;
    if (lttng_rotation_handle_get_archive_location(handle.get(), &location) !=
        LTTNG_ROTATION_STATUS_OK) {
        error = "the closed trace chunk has no location";
        return std::nullopt;
    }
    std::string path = local_path(location);
    if (path.empty()) {
        error = "the closed trace chunk is not on this machine";
        return std::nullopt;
    }
    return path;
}

bool Session::finish(std::string &last_chunk, std::string &error)
{
    last_chunk.clear();
    if (started_) {
        // Waits until the consumer has written every buffer out.
        int rc = lttng_stop_tracing(name_.c_str());
        // A session that was already stopped is as good as one stopped here, so that code is let
        // through.
        if (rc < 0 && rc != -LTTNG_ERR_TRACE_ALREADY_STOPPED) {
            error = "cannot stop recording: " + lttng_text(rc);
            return false;
        }
        started_ = false;
    }
    lttng_destruction_handle *raw = nullptr;
    lttng_error_code rc = lttng_destroy_session_ext(name_.c_str(), &raw);
    if (rc != LTTNG_OK) {
        error = "cannot end the session: " + lttng_text(rc);
        return false;
    }
    // Set as soon as the daemon has accepted the destruction, before its outcome is known: a later
    // failure in this function must not make the destructor destroy the same name again.
    finished_ = true;
    cli::CObject<lttng_destruction_handle, lttng_destruction_handle_destroy> handle(raw);
    // Completion, waited for without a time limit (-1), only means that the operation is over;
    // whether it succeeded is the separate result fetched next.
    if (lttng_destruction_handle_wait_for_completion(handle.get(), -1) !=
        LTTNG_DESTRUCTION_HANDLE_STATUS_COMPLETED) {
        error = "the session's end did not complete";
        return false;
    }
    lttng_error_code result = LTTNG_OK;
    if (lttng_destruction_handle_get_result(handle.get(), &result) !=
            LTTNG_DESTRUCTION_HANDLE_STATUS_OK ||
        result != LTTNG_OK) {
        error = "the session's end failed: " + lttng_text(result);
        return false;
    }
    // A completed rotation is reported when the destruction closed a last chunk. In any other
    // state last_chunk stays empty, and the call still succeeds.
    lttng_rotation_state state = LTTNG_ROTATION_STATE_NO_ROTATION;
    if (lttng_destruction_handle_get_rotation_state(handle.get(), &state) ==
            LTTNG_DESTRUCTION_HANDLE_STATUS_OK &&
        state == LTTNG_ROTATION_STATE_COMPLETED) {
        const lttng_trace_archive_location *location = nullptr;
        if (lttng_destruction_handle_get_archive_location(handle.get(), &location) ==
            LTTNG_DESTRUCTION_HANDLE_STATUS_OK)
            last_chunk = local_path(location);
    }
    return true;
}

} // namespace trace
