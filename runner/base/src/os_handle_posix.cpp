#include <unistd.h>

#include <cerrno>

#include "runner/os_handle.hpp"

namespace runner {

bool unique_fd::close_fd(int fd) noexcept {
    if (fd < 0) return true;
    // Linux and the BSDs release the descriptor even when close() reports
    // EINTR; retrying could close a descriptor that another thread has just
    // been given.
    return ::close(fd) == 0 || errno == EINTR;
}

}  // namespace runner
