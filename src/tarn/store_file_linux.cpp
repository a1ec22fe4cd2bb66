/*
 * Opens files with POSIX calls and turns each errno into an open_failure that callers can branch
 * on. An open checks the descriptor it holds, not the path, so a file swapped in under the name
 * afterwards cannot slip past the checks. open_message builds on open_plain and adds a link count
 * check and a flock, while open_lock creates the file if needed and takes the same kind of lock.
 */
#include "tarn/store_file.hpp"

#include <cerrno>
#include <system_error>

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include "platform/posix_fd.hpp"

namespace tarn {
namespace {

open_failure failure_of(int error) {
    open_failure failure;
    failure.reason = std::generic_category().message(error);
    switch (error) {
        case ENOENT: failure.problem = open_problem::missing; break;
        // With O_NOFOLLOW, a link as the last path component gives ELOOP. EISDIR comes from
        // open_lock, which asks for write access; open_plain opens a directory successfully and
        // refuses it at S_ISREG.
        case ELOOP:
        case ENXIO:
        case EISDIR: failure.problem = open_problem::not_plain; break;
        case EACCES:
        case EPERM: failure.problem = open_problem::denied; break;
        case EWOULDBLOCK: failure.problem = open_problem::busy; break;
        case ENOSPC:
        case EDQUOT: failure.problem = open_problem::no_space; break;
        default: failure.problem = open_problem::other;
    }
    return failure;
}

}  // namespace

platform::expected<locked_file, open_failure> locked_file::open_plain(const std::filesystem::path& path,
                                                                     link_rule links) {
    // Non-blocking, so that a FIFO in the file's place cannot stall the
    // open (nor, being refused, the read).
    const int follow = links == link_rule::refuse ? O_NOFOLLOW : 0;
    const int fd = ::open(path.c_str(), O_RDONLY | follow | O_CLOEXEC | O_NONBLOCK | O_NOCTTY);
    if (fd < 0) return platform::unexpected(failure_of(errno));
    // From here the descriptor has an owner, so every early return below closes it.
    locked_file file{platform::unique_fd(fd)};
    struct stat status {};
    if (::fstat(fd, &status) != 0) return platform::unexpected(failure_of(errno));
    if (!S_ISREG(status.st_mode)) return platform::unexpected(open_failure{open_problem::not_plain, "not a plain file"});
    file.size_ = static_cast<std::uint64_t>(status.st_size);
    return file;
}

platform::expected<locked_file, open_failure> locked_file::open_message(const std::filesystem::path& path) {
    auto file = open_plain(path, link_rule::refuse);
    if (!file) return file;
    const int fd = file->handle_.get();
    struct stat status {};
    if (::fstat(fd, &status) != 0) return platform::unexpected(failure_of(errno));
    if (status.st_nlink != 1) return platform::unexpected(open_failure{open_problem::not_plain, "not a plain file"});
    // The lock belongs to this open of the file, not to the process: a second open conflicts even
    // within one process. LOCK_NB makes that an immediate EWOULDBLOCK, reported as busy.
    if (::flock(fd, LOCK_EX | LOCK_NB) != 0) return platform::unexpected(failure_of(errno));
    // Locked: re-read the size, a writer may have finished meanwhile.
    if (::fstat(fd, &status) != 0) return platform::unexpected(failure_of(errno));
    file->size_ = static_cast<std::uint64_t>(status.st_size);
    return file;
}

platform::expected<locked_file, open_failure> locked_file::open_lock(const std::filesystem::path& path) {
    // size_ stays 0 for a file opened here, even if it has content.
    const int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK | O_NOCTTY, 0644);
    if (fd < 0) return platform::unexpected(failure_of(errno));
    locked_file file{platform::unique_fd(fd)};
    struct stat status {};
    if (::fstat(fd, &status) != 0) return platform::unexpected(failure_of(errno));
    if (!S_ISREG(status.st_mode)) {
        return platform::unexpected(open_failure{open_problem::not_plain, "not a plain file"});
    }
    if (::flock(fd, LOCK_EX | LOCK_NB) != 0) return platform::unexpected(failure_of(errno));
    return file;
}

std::optional<std::size_t> locked_file::read(char* buffer, std::size_t capacity, std::string& reason) {
    const ssize_t got = platform::retry_on_signal([&] { return ::read(handle_.get(), buffer, capacity); });
    if (got >= 0) return static_cast<std::size_t>(got);
    reason = std::generic_category().message(errno);
    return std::nullopt;
}

// lstat looks at a link itself, so a link to the held file does not match. Inode numbers are
// unique only within a device, hence both comparisons. If either call fails, the answer is false.
bool locked_file::still_named_by(const std::filesystem::path& path) const {
    struct stat named {};
    struct stat held {};
    if (::lstat(path.c_str(), &named) != 0 || ::fstat(handle_.get(), &held) != 0) return false;
    return named.st_dev == held.st_dev && named.st_ino == held.st_ino;
}

// Unlinks whatever the path names at that moment without consulting handle_; still_named_by is the
// check that it is this file.
std::error_code locked_file::remove(const std::filesystem::path& path) const {
    if (::unlink(path.c_str()) != 0) return {errno, std::generic_category()};
    return {};
}

bool is_transient_file_error(const std::error_code&) {
    // A rename or removal on POSIX does not care who has the file open.
    return false;
}

}  // namespace tarn
