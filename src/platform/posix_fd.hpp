#pragma once
// What the POSIX files share: the descriptor owner, a retry after signals,
// and a write that finishes.

#include <unistd.h>

#include <cerrno>
#include <cstddef>

#include "runner/os_handle.hpp"

namespace platform {

using runner::unique_fd;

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

}  // namespace platform
