// A message of the mailbox service held by the library: released on every
// path unless it was handed to the service by send(). The board's service
// tells nothing about a message but its address: what it holds is known from
// the exchange it belongs to, never asked of the service.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>

#include "lumo.h"

namespace morvin {

class LumoMessage {
  public:
    LumoMessage() = default;
    explicit LumoMessage(void *msg) : msg_(msg) {}
    ~LumoMessage() { release(); }
    LumoMessage(const LumoMessage &) = delete;
    LumoMessage &operator=(const LumoMessage &) = delete;

    explicit operator bool() const { return msg_ != nullptr; }

    // Takes over `msg`, releasing what was held before.
    void reset(void *msg)
    {
        release();
        msg_ = msg;
    }

    unsigned char *bytes() const { return static_cast<unsigned char *>(msg_); }

    // Unaligned-safe access to a 32-bit field at `offset`.
    uint32_t word(size_t offset) const
    {
        uint32_t value;
        std::memcpy(&value, bytes() + offset, sizeof value);
        return value;
    }
    void put_word(size_t offset, uint32_t value)
    {
        std::memcpy(bytes() + offset, &value, sizeof value);
    }

    // Hands the message over to the service, which owns it from then on
    // whatever the outcome; the result is not needed by any caller.
    void send(uint32_t to)
    {
        __lumo_send(&msg_, to, LUMO_OWN_MAILBOX, "", 0);
        msg_ = nullptr;
    }

  private:
    void release()
    {
        if (msg_ != nullptr)
            __lumo_free(&msg_, "", 0);
        msg_ = nullptr;
    }

    void *msg_ = nullptr;
};

} // namespace morvin
