// What the broadcasting and the subscribing side of a restart notification
// share, in any process: the paths under /run/restart, the notification
// record and the acknowledgement. Tests and tools of this repository include
// it to play either side by hand.
#pragma once

#include <cstddef>
#include <cstdint>

namespace morvin {

inline constexpr const char *kRestartDirectory = "/run/restart";
inline constexpr const char *kNotificationDirectory = "/run/restart/notifications";
// A subscribing thread's own pipe, named after its kernel thread id.
inline constexpr const char *kNotificationPipeFormat = "/run/restart/notifications/%d.fifo";
// The one pipe through which every notified subscriber acknowledges.
inline constexpr const char *kAcknowledgementPipe = "/run/restart/complete.fifo";

// The same entries by name within their directory: the library opens each
// directory once, without following a link, and works relative to it.
inline constexpr const char *kNotificationDirectoryName = "notifications";
inline constexpr const char *kNotificationPipeNameFormat = "%d.fifo";
inline constexpr const char *kAcknowledgementPipeName = "complete.fifo";

// Both directories are shared by the subscribers of every process: the
// sticky bit keeps anyone from removing or replacing another's pipe, as in
// /tmp. The process's file-creation mask applies to these modes.
inline constexpr unsigned kDirectoryMode = 01777;
inline constexpr unsigned kPipeMode = 0666;

inline constexpr std::size_t kNotifyTextSize = 204;
// The longest text a record carries; the terminator takes the last byte.
inline constexpr std::size_t kNotifyTextMax = kNotifyTextSize - 1;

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
