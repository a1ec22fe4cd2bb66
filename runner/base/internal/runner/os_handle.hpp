#pragma once
// The one owner of an operating-system descriptor (POSIX: `unique_fd`) or
// kernel handle (Windows: `unique_handle`): closed when the owner goes away
// or is reset, handed over by release(). Only this platform's type exists;
// `os_handle` names it for portable code that keeps one.
// With it, what every user of one needs: the exception of a failed call, a
// pipe that no child inherits unasked; on POSIX a duplicate above a given
// number, a retry after signals and a write that finishes.

#include <optional>
#include <utility>

#ifndef _WIN32
#include <unistd.h>

#include <cerrno>
#include <cstddef>
#endif

namespace runner {

#ifdef _WIN32

// A HANDLE (void* in the Windows headers, which this header leaves out);
// null and INVALID_HANDLE_VALUE both mean none.
class unique_handle {
public:
    unique_handle() = default;
    explicit unique_handle(void* handle) noexcept : handle_(handle) {}
    unique_handle(unique_handle&& other) noexcept : handle_(other.release()) {}
    unique_handle& operator=(unique_handle&& other) noexcept {
        reset(other.release());
        return *this;
    }
    ~unique_handle() { reset(); }

    explicit operator bool() const noexcept { return is_handle(handle_); }
    void* get() const noexcept { return handle_; }
    void* release() noexcept { return std::exchange(handle_, nullptr); }
    void reset(void* handle = nullptr) noexcept { close_handle(std::exchange(handle_, handle)); }
    // Closes the handle now; false when closing failed (GetLastError()).
    bool close() noexcept { return close_handle(release()); }

private:
    static bool is_handle(void* handle) noexcept;
    // Closes `handle` unless it is none (which succeeds).
    static bool close_handle(void* handle) noexcept;

    void* handle_ = nullptr;
};

using os_handle = unique_handle;

// Throws std::system_error with GetLastError(), `what` naming the call that
// failed.
[[noreturn]] void throw_last_error(const char* what);
// The same for a call of the C runtime, which says why in errno.
[[noreturn]] void throw_c_runtime_error(const char* what);

struct handle_pipe {
    unique_handle read;
    unique_handle write;
};

// An anonymous pipe whose ends no child inherits (a caller lets one be
// inherited by name); nothing when it cannot be made (GetLastError()).
std::optional<handle_pipe> make_pipe() noexcept;

#else

// A file descriptor; negative means none.
class unique_fd {
public:
    unique_fd() = default;
    explicit unique_fd(int fd) noexcept : fd_(fd) {}
    unique_fd(unique_fd&& other) noexcept : fd_(other.release()) {}
    unique_fd& operator=(unique_fd&& other) noexcept {
        reset(other.release());
        return *this;
    }
    ~unique_fd() { reset(); }

    explicit operator bool() const noexcept { return fd_ >= 0; }
    int get() const noexcept { return fd_; }
    int release() noexcept { return std::exchange(fd_, -1); }
    void reset(int fd = -1) noexcept { close_fd(std::exchange(fd_, fd)); }
    // Closes the descriptor now; false when closing failed (errno). A close
    // interrupted by a signal has still released the descriptor: it counts
    // as done and is never repeated (another thread may own the number by
    // then).
    bool close() noexcept { return close_fd(release()); }

private:
    // Closes `fd` unless it is negative (which succeeds).
    static bool close_fd(int fd) noexcept;

    int fd_ = -1;
};

using os_handle = unique_fd;

// Throws std::system_error with `error` (by default errno), `what` naming
// the call that failed.
[[noreturn]] void throw_last_error(const char* what, int error = errno);

struct fd_pipe {
    unique_fd read;
    unique_fd write;
};

// A pipe whose ends are closed on exec from birth, so that a child started
// meanwhile by another thread never inherits them; nothing when it cannot
// be made (errno).
std::optional<fd_pipe> make_pipe() noexcept;

// A duplicate of `fd` numbered `lowest` or above, closed on exec; none when
// it cannot be made (errno).
unique_fd duplicate_at_or_above(int fd, int lowest) noexcept;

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

#endif

}  // namespace runner
