/*
 * Holds at most one descriptor, with -1 for none; a move takes it out through release(), so the
 * source no longer closes it.
 */
#pragma once
// Owns a POSIX file descriptor: closed when the owner goes.

#include <unistd.h>

#include <utility>

namespace support {

class unique_fd {
public:
    unique_fd() = default;
    explicit unique_fd(int fd) : fd_(fd) {}
    unique_fd(unique_fd&& other) noexcept : fd_(other.release()) {}
    unique_fd& operator=(unique_fd&& other) noexcept {
        // On a self-move release() empties fd_ first, so reset() closes nothing and stores the
        // same descriptor back.
        reset(other.release());
        return *this;
    }
    ~unique_fd() { reset(); }

    int get() const noexcept { return fd_; }
    int release() noexcept { return std::exchange(fd_, -1); }
    void reset(int fd = -1) noexcept {
        if (fd_ >= 0) ::close(fd_);
        fd_ = fd;
    }

private:
    int fd_ = -1;
};

}  // namespace support
