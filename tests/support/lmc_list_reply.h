// The LMC server's list reply, built by hand for the stand-in message
// service (lumo_standin.h) to hand out: the layout written out here in
// numbers of its own, not taken from the library's headers, so that a
// wrong offset or message number on the library's side shows.
#pragma once

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <optional>
#include <string>
#include <vector>

#include "lumo_standin.h"

namespace lmc_test {

inline constexpr uint32_t kListReq = 0x0100E008;
inline constexpr uint32_t kListReply = 0x0100E009;

struct Entry {
    uint32_t state;     // 1: a valid LMC
    uint32_t boot_flag; // 0: the LMC asks for the boot-mode rule
    std::string pid;    // up to 128 bytes; 128 leaves it unterminated
};

// A list reply as the server would send it; `procedure_ref` empty: echo
// the request's.
struct ListReply {
    std::vector<Entry> entries{};
    std::optional<uint32_t> procedure_ref{};
    uint32_t connection_ref = 0x234;
    uint32_t msg_no = kListReply;
    std::optional<uint32_t> lmc_count{}; // empty: the number of entries; never more
    unsigned delay_ms = 0;

    lumo_standin::Reply reply() const
    {
        std::vector<unsigned char> bytes(16 + 200 * entries.size(), 0x5A);
        lumo_standin::put_word(bytes, 0, msg_no);
        lumo_standin::put_word(bytes, 4, procedure_ref.value_or(0));
        lumo_standin::put_word(bytes, 8, connection_ref);
        lumo_standin::put_word(bytes, 12,
                               lmc_count.value_or(static_cast<uint32_t>(entries.size())));
        for (size_t i = 0; i < entries.size(); ++i) {
            size_t at = 16 + 200 * i;
            lumo_standin::put_word(bytes, at, entries[i].state);
            lumo_standin::put_word(bytes, at + 20, entries[i].boot_flag);
            std::memset(bytes.data() + at + 72, 0, 128);
            std::memcpy(bytes.data() + at + 72, entries[i].pid.data(),
                        std::min<size_t>(entries[i].pid.size(), 128));
        }
        return {bytes, !procedure_ref.has_value(), delay_ms};
    }
};

} // namespace lmc_test
