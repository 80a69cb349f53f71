// A file descriptor owned by one object and closed when that object ends.
#pragma once

#include <unistd.h>

namespace morvin::base {

class UniqueFd {
  public:
    UniqueFd() = default;
    explicit UniqueFd(int fd) : fd_(fd) {}
    ~UniqueFd() { reset(); }
    UniqueFd(UniqueFd &&other) noexcept : fd_(other.release()) {}
    // Safe for a move into itself: what is released is taken back at once.
    UniqueFd &operator=(UniqueFd &&other) noexcept
    {
        reset(other.release());
        return *this;
    }
    UniqueFd(const UniqueFd &) = delete;
    UniqueFd &operator=(const UniqueFd &) = delete;

    int get() const { return fd_; }
    explicit operator bool() const { return fd_ >= 0; }

    // Gives the descriptor up, open, to the caller.
    [[nodiscard]] int release()
    {
        int fd = fd_;
        fd_ = -1;
        return fd;
    }

    // Closes what is held and takes over `fd` (-1: nothing). A descriptor
    // handed in again is kept, not closed under its new owner.
    void reset(int fd = -1)
    {
        if (fd_ >= 0 && fd_ != fd)
            close(fd_);
        fd_ = fd;
    }

  private:
    int fd_ = -1;
};

} // namespace morvin::base
