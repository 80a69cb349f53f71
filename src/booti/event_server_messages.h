// The event server's mailbox, message numbers and the layout of the restart
// event: what the library's notice and the simulated server exchange.
#pragma once

#include <cstddef>
#include <cstdint>

inline constexpr const char *EVENT_SERVER_NAME = "EVENT_SERVER";

inline constexpr uint32_t EVENT_SERVER_DISTRIBUTE_REQ = 0x0100E202;
inline constexpr uint32_t EVENT_SERVER_DISTRIBUTE_CFM = 0x0100E203;
inline constexpr uint32_t EVENT_SERVER_DISTRIBUTE_REJ = 0x0100E204;

// event_distribute_req: msg_no at 0, the NUL-terminated event name in the
// 32 bytes at 4, the text with its NUL at 36, then 4 bytes of padding: a
// text of n bytes makes a message of n + 41 bytes. An answer is read only
// for its msg_no.
inline constexpr size_t EVENT_NAME_OFFSET = 4;
inline constexpr size_t EVENT_NAME_SIZE = 32;
inline constexpr size_t EVENT_TEXT_OFFSET = 36;
inline constexpr size_t EVENT_REQ_OVERHEAD = 41;
