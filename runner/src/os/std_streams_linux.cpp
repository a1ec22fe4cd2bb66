#include <errno.h>
#include <fcntl.h>
#include <poll.h>
#include <stdio.h>
#include <sys/eventfd.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <atomic>
#include <cstdint>
#include <cstdio>
#include <fstream>
#include <memory>
#include <optional>
#include <utility>

#include "os/std_streams.hpp"
#include "runner/os_handle.hpp"

namespace runner::os {
namespace {

// A private duplicate of `fd`, closed on exec, as a C stream. A descriptor
// that cannot be written (the placeholder of prepare_process, or one opened
// for reading only) gives a stream opened for reading, which fails every
// write with EBADF, as the descriptor itself does.
c_stream private_copy(int fd) {
    unique_fd copy = duplicate_at_or_above(fd, 3);
    if (copy.get() < 0) throw_last_error("dup");
    const int flags = ::fcntl(copy.get(), F_GETFL);
    if (flags < 0) throw_last_error("fcntl");
    std::FILE* stream = ::fdopen(copy.get(), (flags & O_ACCMODE) == O_RDONLY ? "rb" : "wb");
    if (stream == nullptr) throw_last_error("fdopen");
    copy.release();
    return c_stream(stream);
}

}  // namespace

struct std_stream_pipe::handles {
    unique_fd read_end;
    unique_fd write_end;  // the runner's own, besides descriptors 1 and 2
    unique_fd sync;       // an eventfd: readable while a sync is requested
    std::size_t capacity = 65536;
};

namespace {

// Grows the pipe so that a big write wakes its reader once per megabyte or
// so rather than every 64 KiB: to 1 MiB, or the most an unprivileged
// process may ask for when that is less. Gives the pipe's capacity.
std::size_t grow_pipe([[maybe_unused]] int fd, std::size_t capacity) {
#if defined(F_SETPIPE_SZ) && defined(F_GETPIPE_SZ)
    long wanted = 1L << 20;
    long most = 0;
    if (std::ifstream("/proc/sys/fs/pipe-max-size") >> most && most > 0 && most < wanted) wanted = most;
    if (wanted > static_cast<long>(capacity)) ::fcntl(fd, F_SETPIPE_SZ, static_cast<int>(wanted));
    const int now = ::fcntl(fd, F_GETPIPE_SZ);
    if (now > 0) capacity = static_cast<std::size_t>(now);
#endif
    return capacity;
}

}  // namespace

std_stream_pipe::std_stream_pipe() : handles_(std::make_unique<handles>()) {
    out_ = private_copy(STDOUT_FILENO);
    err_ = private_copy(STDERR_FILENO);
    std::optional<fd_pipe> ends = make_pipe();
    if (!ends) throw_last_error("pipe");
    handles_->read_end = std::move(ends->read);
    handles_->write_end = std::move(ends->write);
    handles_->capacity = grow_pipe(handles_->read_end.get(), handles_->capacity);
    handles_->sync.reset(::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK));
    if (handles_->sync.get() < 0) throw_last_error("eventfd");
}

std_stream_pipe::~std_stream_pipe() = default;

void std_stream_pipe::redirect() {
    std::fflush(stdout);
    std::fflush(stderr);
    // Descriptors 1 and 2 are the standard ones: children inherit them.
    const int write_end = handles_->write_end.get();
    if (::dup2(write_end, STDOUT_FILENO) < 0 || ::dup2(write_end, STDERR_FILENO) < 0) throw_last_error("dup2");
}

std_stream_pipe::arrival std_stream_pipe::read(char* into, std::size_t size, std::atomic<bool>& taking) {
    arrival result;
    for (;;) {
        pollfd polled[2] = {{handles_->read_end.get(), POLLIN, 0}, {handles_->sync.get(), POLLIN, 0}};
        if (retry_on_signal([&] { return ::poll(polled, 2, -1); }) < 0) {
            result.broken = true;
            return result;
        }
        if (polled[1].revents != 0) {
            std::uint64_t requests = 0;
            result.sync = ::read(handles_->sync.get(), &requests, sizeof requests) == sizeof requests;
        }
        if (polled[0].revents != 0) {
            taking.store(true, std::memory_order_seq_cst);
            const ssize_t got = ::read(handles_->read_end.get(), into, size);
            if (got > 0) {
                result.count = static_cast<std::size_t>(got);
            } else if (got == 0 || (errno != EINTR && errno != EAGAIN)) {
                result.broken = true;
            }
        }
        if (result.count > 0 || result.sync || result.broken) return result;
    }
}

std::size_t std_stream_pipe::waiting() {
    int count = 0;
    return ::ioctl(handles_->read_end.get(), FIONREAD, &count) == 0 && count > 0 ? static_cast<std::size_t>(count) : 0;
}

std::size_t std_stream_pipe::capacity() const { return handles_->capacity; }

void std_stream_pipe::request_sync() {
    const std::uint64_t one = 1;
    // A full counter (never reached) already stands for a request.
    retry_on_signal([&] { return ::write(handles_->sync.get(), &one, sizeof one); });
}

#ifdef __GLIBC__
std::FILE* replace_c_stdout(c_stdout_writer write) {
    static c_stdout_writer writer = nullptr;
    writer = write;
    cookie_io_functions_t io{};
    io.write = [](void*, const char* data, std::size_t size) -> ssize_t {
        return writer(data, size) ? static_cast<ssize_t>(size) : -1;
    };
    std::FILE* routed = ::fopencookie(nullptr, "w", io);
    if (routed == nullptr) return nullptr;
    std::setvbuf(routed, nullptr, _IONBF, 0);
    std::fflush(stdout);
    return std::exchange(stdout, routed);
}
#else
// Only the GNU C library lets a program provide its own stream.
std::FILE* replace_c_stdout(c_stdout_writer) { return nullptr; }
#endif

}  // namespace runner::os
