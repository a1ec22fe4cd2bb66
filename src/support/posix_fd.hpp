#pragma once
// What the POSIX files share: a descriptor owner, a retry after signals, a
// write that finishes, and the argv and environment of a child process.

#include <unistd.h>

#include <cerrno>
#include <cstddef>
#include <string>
#include <utility>
#include <vector>

namespace support {

class unique_fd {
public:
    unique_fd() = default;
    explicit unique_fd(int fd) : fd_(fd) {}
    unique_fd(unique_fd&& other) noexcept : fd_(other.release()) {}
    unique_fd& operator=(unique_fd&& other) noexcept {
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

// Calls `call` again while it fails (returns -1) with EINTR; returns what
// its last call returned.
template <class Call>
auto retry_on_signal(Call call) {
    for (;;) {
        const auto result = call();
        if (result != -1 || errno != EINTR) return result;
    }
}

// Writes all of `data`, resuming after signals; false on an error (errno).
inline bool write_all(int fd, const char* data, std::size_t size) {
    while (size > 0) {
        const ssize_t written = retry_on_signal([&] { return ::write(fd, data, size); });
        if (written < 0) return false;
        data += written;
        size -= static_cast<std::size_t>(written);
    }
    return true;
}

// Pointers to the texts, then a null pointer: the argv or envp of an exec.
// They point into `texts`, which must outlive them.
std::vector<char*> pointers_to(std::vector<std::string>& texts);

// This process's environment with `settings` applied (a setting replaces
// every inherited entry of its name, and a later setting an earlier), as
// "NAME=value" entries.
std::vector<std::string> child_environment(const std::vector<std::pair<std::string, std::string>>& settings);

}  // namespace support
