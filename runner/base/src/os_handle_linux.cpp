#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <system_error>

#include "runner/os_handle.hpp"

namespace runner {

bool unique_fd::close_fd(int fd) noexcept {
    if (fd < 0) return true;
    // Linux and the BSDs release the descriptor even when close() reports
    // EINTR; retrying could close a descriptor that another thread has just
    // been given.
    return ::close(fd) == 0 || errno == EINTR;
}

void throw_last_error(const char* what, int error) { throw std::system_error(error, std::generic_category(), what); }

std::optional<fd_pipe> make_pipe() noexcept {
    int ends[2];
    if (::pipe2(ends, O_CLOEXEC) != 0) return std::nullopt;
    return fd_pipe{unique_fd(ends[0]), unique_fd(ends[1])};
}

unique_fd duplicate_at_or_above(int fd, int lowest) noexcept { return unique_fd(::fcntl(fd, F_DUPFD_CLOEXEC, lowest)); }

}  // namespace runner
