#include "resource_check.h"

#include <dirent.h>
#include <dlfcn.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <map>
#include <sstream>
#include <string>

#include "lumo.h"
#include "morvin_base/directory_listing.h"

namespace resource_check {

namespace {

using Descriptors = std::map<int, std::string>;

// What a descriptor is open on (its /proc/self/fd link); empty once closed.
std::string target_of(int fd)
{
    std::string path = "/proc/self/fd/" + std::to_string(fd);
    char target[4096];
    ssize_t n = readlink(path.c_str(), target, sizeof target - 1);
    return n < 0 ? std::string() : std::string(target, static_cast<size_t>(n));
}

// Every open descriptor of the process with its link target, the listing's
// own excepted.
Descriptors open_descriptors()
{
    Descriptors found;
    morvin::base::DirectoryListing listing;
    if (!listing.open("/proc/self/fd"))
        return found;
    int own = listing.fd();
    while (const dirent *entry = listing.next()) {
        char *end = nullptr;
        long fd = std::strtol(entry->d_name, &end, 10);
        if (end == entry->d_name || *end != '\0' || fd == own)
            continue;
        std::string target = target_of(static_cast<int>(fd));
        if (!target.empty()) // else closed meanwhile
            found[static_cast<int>(fd)] = target;
    }
    return found;
}

// LTTng-UST's descriptor tracker (liblttng-ust-common, part of its ABI for
// the close() wrappers of liblttng-ust-fd): it calls back for a descriptor
// that the tracer does not own and refuses one that it does, under the
// tracker's lock, which the tracer holds from opening a descriptor until it
// is tracked.
using SafeClose = int (*)(int, int (*)(int));

SafeClose tracker()
{
    static SafeClose found =
        reinterpret_cast<SafeClose>(dlsym(RTLD_DEFAULT, "lttng_ust_safe_close_fd"));
    return found;
}

thread_local bool t_called_back = false;

int note_not_owned(int)
{
    t_called_back = true;
    return 0; // closes nothing
}

bool owned_by_tracer(int fd, const std::string &target)
{
    if (SafeClose safe_close = tracker()) {
        t_called_back = false;
        int saved = errno;
        safe_close(fd, note_not_owned);
        errno = saved;
        if (!t_called_back)
            return true;
    }
    for (const char *prefix :
         {"/dev/shm/lttng", "/dev/shm/shm-ust-", "/dev/shm/shm-event-notifier"}) {
        if (target.rfind(prefix, 0) == 0)
            return true;
    }
    return false;
}

// The listing is made without the tracker's lock, which LTTng-UST holds
// while it closes one of its descriptors and takes it out of the tracker
// (its threads do so at any moment, for the sessions of the machine): a
// descriptor listed open and then asked about after such a close is no
// longer tracked, and no longer the one listed. So one that the tracker
// does not own counts only while it is still open on the same file and
// still not the tracker's.
bool still_open(int fd, const std::string &target)
{
    return target_of(fd) == target && !owned_by_tracer(fd, target);
}

long buffers_held()
{
    lumo_counts counts{};
    __lumo_counts(&counts, __FILE__, __LINE__);
    return static_cast<long>(counts.allocated - counts.released);
}

std::string g_kept_reason;

class Check : public testing::EmptyTestEventListener {
  public:
    void OnTestStart(const testing::TestInfo &) override
    {
        g_kept_reason.clear();
        before_ = open_descriptors();
        buffers_ = buffers_held();
    }

    void OnTestEnd(const testing::TestInfo &) override
    {
        long buffers = buffers_held();
        EXPECT_EQ(buffers, buffers_)
            << "message buffers held after the test (allocated or received, not released)";
        if (!g_kept_reason.empty()) {
            std::printf("descriptors not checked: %s\n", g_kept_reason.c_str());
            return;
        }
        std::string leaks = leaked();
        if (!leaks.empty())
            ADD_FAILURE() << "descriptors left open by the test:" << leaks;
    }

  private:
    std::string leaked() const
    {
        int mailbox = __lumo_held_descriptor(__FILE__, __LINE__);
        std::ostringstream out;
        for (const auto &[fd, target] : open_descriptors()) {
            auto it = before_.find(fd);
            if (it != before_.end() && it->second == target)
                continue;
            if (fd == mailbox || owned_by_tracer(fd, target) || !still_open(fd, target))
                continue;
            out << "\n  " << fd << " -> " << target;
        }
        return out.str();
    }

    Descriptors before_;
    long buffers_ = 0;
};

} // namespace

void install()
{
    // Appended after the result printer: its end of test is reported after
    // this check's failures.
    testing::UnitTest::GetInstance()->listeners().Append(new Check);
}

void keep_descriptors(const char *reason)
{
    g_kept_reason = reason != nullptr && reason[0] != '\0' ? reason : "no reason given";
}

} // namespace resource_check
