// Arbitrary server replies to the LMC queries and the restart notice. The
// input is:
//   byte 0    the operation: 0 check, 1 lookup, 2 restart notice (mod 3)
//   byte 1    repairs that let a reply pass the checks, so that the deeper
//             paths are reached: bit 0 the procedure_ref of the request,
//             bit 1 the connection_ref 0x234, bit 2 the expected message
//             number, bit 3 an lmc_count that fits the size, bit 4 no reply
//   byte 2-5  the slot of a check
//   byte 6    n, then n bytes: the pid of a lookup, the name and text of a
//             notice
//   the rest  the reply
// Every buffer must go back to the service, whatever the reply.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "lumo_standin.h"
#include "morvin.h"
#include "trace_capture.h"

namespace {

constexpr uint32_t kServer = 0x42;

struct Input {
    unsigned op = 0;
    unsigned repairs = 0;
    uint32_t slot = 0;
    std::string text;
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
    size_t n = data[6];
    size_t at = 7;
    n = std::min(n, size - at);
    in.text.assign(reinterpret_cast<const char *>(data + at), n);
    in.reply.assign(data + at + n, data + size);
    return in;
}

void repair(Input &in)
{
    std::vector<unsigned char> &r = in.reply;
    if (in.repairs & 2 && r.size() >= 12)
        lumo_standin::put_word(r, 8, 0x234);
    if (in.repairs & 4 && r.size() >= 4)
        lumo_standin::put_word(r, 0, in.op == 2 ? 0x0100E203 : 0x0100E009);
    if (in.repairs & 8 && r.size() >= 16)
        lumo_standin::put_word(r, 12, static_cast<uint32_t>((r.size() - 16) / 200));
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
    if (!(in.repairs & 16))
        lumo_standin::queue_reply({in.reply, kServer, (in.repairs & 1) != 0});

    char flag = 0;
    if (in.op == 0) {
        int32_t result = reboot_lmc_server_check_lmc(in.slot, &flag);
        if (result != 0 && result != 1)
            std::abort();
    } else if (in.op == 1) {
        int32_t result = reboot_lmc_server_get_lmc_from_pid(in.text.c_str(), &flag);
        if (result != REBOOT_LMC_NONE && (result < 0 || static_cast<size_t>(result) * 200 + 216 >
                                                            std::max<size_t>(in.reply.size(), 4)))
            std::abort();
    } else {
        reboot_event_server_restart_notice(in.text.c_str(), in.text.c_str());
    }
    if (flag != 0 && flag != 1)
        std::abort();
    if (lumo_standin::outstanding() != 0 || !lumo_standin::misuse().empty())
        std::abort();
    return 0;
}
