// Arbitrary server replies to the LMC queries and the restart notice. The
// input is:
//   byte 0    the operation: 0 check, 1 lookup, 2 restart notice (mod 3)
//   byte 1    repairs that let a reply pass the checks, so that the deeper
//             paths are reached: bit 0 the procedure_ref of the request,
//             bit 1 the connection_ref 0x234, bit 2 the expected message
//             number, bit 3 an lmc_count that fits the size, bit 4 no reply;
//             bits 5-6: L, the replies that come before it (queries only);
//             bit 7 no flag for the queries (a null need_boot_mode), no text
//             for the notice (a null text)
//   byte 2-5  the slot of a check
//   byte 6    n, then n bytes: the pid of a lookup, the name and text of a
//             notice
//   then      L 32-bit distances: each earlier reply is a copy of the reply
//             whose procedure_ref is the request's minus its distance (a
//             late reply of an earlier request, the answer itself, or one
//             from the future, as the distance falls)
//   the rest  the reply
// A list reply holds exactly lmc_count entries: the message service tells
// no size, so the client has only the exchange's word for it. The count is
// taken modulo 8 (or, with bit 3, from the size) and the reply cut or padded
// with zeros to match. Every buffer must go back to the service, whatever
// the replies, and no wait may be longer than the query's 5 seconds.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "lumo_standin.h"
#include "morvin.h"
#include "trace_capture.h"

namespace {

constexpr uint32_t kServer = 0x42;
constexpr size_t kHeader = 16;
constexpr size_t kEntry = 200;

struct Input {
    unsigned op = 0;
    unsigned repairs = 0;
    uint32_t slot = 0;
    std::string text;
    std::vector<uint32_t> distances;
    std::vector<unsigned char> reply;
};

Input parse(const uint8_t *data, size_t size)
{
    Input in;
    if (size < 7)
        return in;
    in.op = data[0] % 3;
    in.repairs = data[1];
    std::memcpy(&in.slot, data + 2, sizeof in.slot);
    size_t at = 7;
    size_t n = std::min<size_t>(data[6], size - at);
    in.text.assign(reinterpret_cast<const char *>(data + at), n);
    at += n;
    for (unsigned late = in.op == 2 ? 0 : (in.repairs >> 5) & 3; late > 0; --late) {
        uint32_t distance = 0;
        std::memcpy(&distance, data + at, std::min(sizeof distance, size - at));
        at += std::min(sizeof distance, size - at);
        in.distances.push_back(distance);
    }
    in.reply.assign(data + at, data + size);
    return in;
}

void repair(Input &in)
{
    std::vector<unsigned char> &r = in.reply;
    if (in.op != 2) {
        r.resize(std::max(r.size(), kHeader));
        uint32_t count = in.repairs & 8 ? static_cast<uint32_t>((r.size() - kHeader) / kEntry)
                                        : lumo_standin::word(r, 12) % 8;
        lumo_standin::put_word(r, 12, count);
        r.resize(kHeader + kEntry * count);
    }
    if (in.repairs & 2 && r.size() >= 12)
        lumo_standin::put_word(r, 8, 0x234);
    if (in.repairs & 4 && r.size() >= 4)
        lumo_standin::put_word(r, 0, in.op == 2 ? 0x0100E203 : 0x0100E009);
}

// No receive of a query waits longer than its 5 seconds, and it stops
// receiving once it has its answer or nothing more came.
bool waits_in_budget(size_t replies)
{
    std::vector<std::string> calls = lumo_standin::calls();
    size_t receives = 0;
    for (const std::string &call : calls) {
        unsigned long ms = 0;
        if (std::sscanf(call.c_str(), "__lumo_receive({1, 0x0100e009}, %lu,", &ms) != 1)
            continue;
        if (ms == 0 || ms > 5000)
            return false;
        ++receives;
    }
    return receives >= 1 && receives <= replies + 1;
}

TraceCapture *g_trace;

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    if (g_trace == nullptr)
        g_trace = new TraceCapture; // formats every trace message, as a session would
    g_trace->clear();
    Input in = parse(data, size);
    repair(in);

    lumo_standin::reset();
    lumo_standin::set_mailbox("lmc_server", kServer);
    lumo_standin::set_mailbox("EVENT_SERVER", kServer);
    lumo_standin::set_pactum(0, 0x77);
    if (reboot_lmc_server_init() != 0)
        std::abort();
    const uint32_t query_ref = lumo_standin::pactum_calls().at(0).procedure_ref + 1;
    lumo_standin::clear_calls();
    for (uint32_t distance : in.distances) {
        std::vector<unsigned char> earlier = in.reply;
        lumo_standin::put_word(earlier, 4, query_ref - distance);
        lumo_standin::queue_reply({earlier});
    }
    size_t replies = in.distances.size();
    if (!(in.repairs & 16)) {
        lumo_standin::queue_reply({in.reply, (in.repairs & 1) != 0});
        ++replies;
    }

    char flag = 0;
    const bool null_pointer = (in.repairs & 128) != 0;
    char *flag_given = null_pointer ? nullptr : &flag;
    if (in.op == 0) {
        int32_t result = reboot_lmc_server_check_lmc(in.slot, flag_given);
        if (result != 0 && result != 1)
            std::abort();
    } else if (in.op == 1) {
        int32_t result = reboot_lmc_server_get_lmc_from_pid(in.text.c_str(), flag_given);
        if (result != REBOOT_LMC_NONE &&
            (result < 0 ||
             static_cast<size_t>(result) * kEntry + kHeader + kEntry > in.reply.size()))
            std::abort();
    } else {
        reboot_event_server_restart_notice(in.text.c_str(),
                                           null_pointer ? nullptr : in.text.c_str());
    }
    if (in.op != 2 && !waits_in_budget(replies))
        std::abort();
    if (flag != 0 && flag != 1)
        std::abort();
    if (lumo_standin::outstanding() != 0 || !lumo_standin::misuse().empty())
        std::abort();
    return 0;
}
