// The restart notification as both of its sides meet, in any process: the
// paths under /run/restart and the modes they are made with, the
// notification record and its longest text, the acknowledgement, and which
// entries of the notification directory are subscribers' pipes. The
// library's broadcast and subscriber, its ordered restart (whose notice is
// cut to what a record carries), the tool, and the tests and benchmarks that
// play either side by hand all take them from here.
#pragma once

#include <cstddef>
#include <cstdint>
#include <dirent.h>

// The texts that help and messages spell out, as literals to build them
// with; code uses the constants below.
#define MORVIN_NOTIFICATION_DIRECTORY "/run/restart/notifications"
#define MORVIN_NOTIFY_TEXT_MAX 203
#define MORVIN_NOTIFY_TEXT_MAX_TEXT MORVIN_NOTIFY_STRINGIFY_(MORVIN_NOTIFY_TEXT_MAX)
#define MORVIN_NOTIFY_STRINGIFY_(number) MORVIN_NOTIFY_STRINGIFY_DIGITS_(number)
#define MORVIN_NOTIFY_STRINGIFY_DIGITS_(number) #number

namespace morvin {

inline constexpr const char *kRestartDirectory = "/run/restart";
inline constexpr const char *kNotificationDirectory = MORVIN_NOTIFICATION_DIRECTORY;
// A subscribing thread's own pipe, named after its kernel thread id.
inline constexpr const char *kNotificationPipeFormat = MORVIN_NOTIFICATION_DIRECTORY "/%d.fifo";
// The one pipe through which every notified subscriber acknowledges.
inline constexpr const char *kAcknowledgementPipe = "/run/restart/complete.fifo";

// The same entries by name within their directory: the library opens each
// directory once, without following a link, and works relative to it.
inline constexpr const char *kNotificationDirectoryName = "notifications";
inline constexpr const char *kNotificationPipeNameFormat = "%d.fifo";
inline constexpr const char *kNotificationPipeSuffix = ".fifo";
inline constexpr const char *kAcknowledgementPipeName = "complete.fifo";

// Both directories are shared by the subscribers of every process: the
// sticky bit keeps anyone from removing or replacing another's pipe, as in
// /tmp. The process's file-creation mask applies to these modes.
inline constexpr unsigned kDirectoryMode = 01777;
inline constexpr unsigned kPipeMode = 0666;

// The longest text a record carries; the terminator takes the last byte.
inline constexpr std::size_t kNotifyTextMax = MORVIN_NOTIFY_TEXT_MAX;
inline constexpr std::size_t kNotifyTextSize = kNotifyTextMax + 1;

// Only an entry that the listing itself reports as a named pipe is a
// subscriber's pipe, whatever its name: no status query is made, so an
// entry of a type that the listing does not tell is none.
inline bool is_subscriber_pipe(const dirent &entry)
{
    return entry.d_type == DT_FIFO;
}

// One notification, written into a subscriber's pipe in a single write and
// read in a single read, in host byte order. No header, length or version:
// the size is the format.
struct reboot_notify_record {
    int32_t cause;
    char text[kNotifyTextSize]; // NUL-terminated; bytes after it are zero
};

static_assert(sizeof(reboot_notify_record) == 208, "the record is 208 bytes");
static_assert(offsetof(reboot_notify_record, cause) == 0, "cause at offset 0");
static_assert(offsetof(reboot_notify_record, text) == 4, "text at offset 4");

// The acknowledgement: the kernel thread id of the notified thread, written
// into the acknowledgement pipe in a single write.
using reboot_notify_ack = int32_t;

static_assert(sizeof(reboot_notify_ack) == 4, "the acknowledgement is 4 bytes");

} // namespace morvin
