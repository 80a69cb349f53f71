// The LMC server's mailbox, message numbers and message layouts: what the
// library's client and the simulated server exchange. All fields are 32-bit
// unsigned in native byte order unless noted.
#pragma once

#include <cstddef>
#include <cstdint>

inline constexpr const char *LMC_SERVER_NAME = "lmc_server";

// The client's own connection_ref: given at set-up, quoted in every reply.
inline constexpr uint32_t LMC_CLIENT_CONNECTION_REF = 0x234;
// The set-up exchange's message numbers, in the order the helper takes them.
inline constexpr uint32_t LMC_SERVER_CONN_MSG_NUMBERS[7] = {
    0x0100E001, 0x0100E002, 0x0100E003, 0x0100E004, 0x0100E005, 0x0100E006, 0x0100E007};
inline constexpr uint32_t LMC_SERVER_LMC_LIST_REQ = 0x0100E008;
inline constexpr uint32_t LMC_SERVER_LMC_LIST_REPLY = 0x0100E009;
inline constexpr uint32_t LMC_STATE_VALID = 1;

// The list request (exactly this) and the header of the list reply, which
// lmc_count entries follow.
struct lmc_list_req {
    uint32_t msg_no;
    uint32_t procedure_ref;
    uint32_t connection_ref;
    uint32_t lmc_count;
};
using lmc_list_reply = lmc_list_req;

// One slot of the list. The server's data around the three fields that the
// client reads are its own; `pid` is NUL-terminated within the entry when
// the server keeps to the layout, but need not be.
struct lmc_entry {
    uint32_t state;
    unsigned char server_data_0[16];
    uint32_t boot_flag;
    unsigned char server_data_1[48];
    char pid[128];
};

static_assert(sizeof(lmc_list_req) == 16);
static_assert(offsetof(lmc_list_req, procedure_ref) == 4);
static_assert(offsetof(lmc_list_req, connection_ref) == 8);
static_assert(offsetof(lmc_list_req, lmc_count) == 12);
static_assert(sizeof(lmc_entry) == 200);
static_assert(offsetof(lmc_entry, boot_flag) == 20);
static_assert(offsetof(lmc_entry, pid) == 72);
