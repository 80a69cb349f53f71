// A message of the board's mailbox service (lumo.h), owned by one object:
// released when that object ends unless it was handed to the service by
// send(). Includers have the service's header on their include path.
//
// Only the board service's own calls are made here (allocate, send,
// receive, release), so that the library may use it: what only our
// substitute offers, such as a message's size or sender, stays with the
// code that may ask for it, which reaches the payload through get(). The
// board's service tells nothing about a message but its address.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>

#include "lumo.h"

namespace morvin::base {

// The debug text and number that every call of the service carries, named
// by the service when it stops a process for a misused buffer: a source
// file and line, or "" and 0.
struct LumoPlace {
    const char *text = "";
    int number = 0;
};

class LumoMessage {
  public:
    LumoMessage() = default;
    // Takes over `msg`; every later call about it names `place`.
    explicit LumoMessage(void *msg, LumoPlace place = {}) : msg_(msg), place_(place) {}
    ~LumoMessage() { reset(); }
    LumoMessage(LumoMessage &&other) noexcept : msg_(other.release()), place_(other.place_) {}
    LumoMessage &operator=(LumoMessage &&other) noexcept
    {
        LumoPlace place = other.place_;
        reset(other.release());
        place_ = place;
        return *this;
    }
    LumoMessage(const LumoMessage &) = delete;
    LumoMessage &operator=(const LumoMessage &) = delete;

    // A new message of `size` payload bytes whose first word is `msg_no`.
    static LumoMessage allocate(size_t size, uint32_t msg_no, LumoPlace place = {})
    {
        return LumoMessage(__lumo_alloc(size, msg_no, place.text, place.number), place);
    }

    // The first message of the calling thread's mailbox that `filter` and
    // `from` accept, within `timeout_ms`; none (false) when none came.
    static LumoMessage receive(const uint32_t *filter, uint32_t timeout_ms, uint32_t from,
                               LumoPlace place = {})
    {
        return LumoMessage(__lumo_receive(filter, timeout_ms, from, place.text, place.number),
                           place);
    }

    explicit operator bool() const { return msg_ != nullptr; }
    void *get() const { return msg_; }
    unsigned char *bytes() const { return static_cast<unsigned char *>(msg_); }

    // The 32-bit field at `offset`, read and written whatever its alignment.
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

    // Releases what is held and takes over `msg` (null: nothing).
    void reset(void *msg = nullptr)
    {
        if (msg_ != nullptr && msg_ != msg)
            __lumo_free(&msg_, place_.text, place_.number);
        msg_ = msg;
    }

    // Gives the message up to the caller, who releases or sends it.
    [[nodiscard]] void *release()
    {
        void *msg = msg_;
        msg_ = nullptr;
        return msg;
    }

    // Hands the message over to the service, which owns it from then on
    // whatever the outcome. The service's result: 0 when it was delivered.
    int32_t send(uint32_t to, uint32_t from = LUMO_OWN_MAILBOX)
    {
        int32_t result = __lumo_send(&msg_, to, from, place_.text, place_.number);
        msg_ = nullptr;
        return result;
    }

  private:
    void *msg_ = nullptr;
    LumoPlace place_;
};

} // namespace morvin::base
