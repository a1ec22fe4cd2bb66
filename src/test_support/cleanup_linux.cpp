/*
 * Marks a run directory as alive through an flock, which the kernel drops once the last descriptor
 * of that open file closes, even after a crash. A new run creates and locks the file; a later
 * probe that gets the lock knows its holder has gone. Both pass the descriptor on inside run_lock.
 */
#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <cerrno>
#include <utility>

#include "test_support/cleanup_platform.hpp"
#include "platform/files.hpp"
#include "platform/posix_fd.hpp"

namespace test_support::detail {

platform::expected<run_lock, platform::system_error> lock_new_run(const std::filesystem::path& directory) {
    // Locked under a name that nobody probes, then renamed into place: an
    // unlocked lock file would look like a dead run's.
    const std::filesystem::path staging = directory / "lock.new";
    platform::unique_fd fd(::open(staging.c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, 0600));
    if (fd.get() < 0) return platform::unexpected(platform::last_file_error("create lock file", staging));
    // The lock belongs to the open file, not to its name, so it survives the rename.
    if (platform::retry_on_signal([&] { return ::flock(fd.get(), LOCK_EX | LOCK_NB); }) != 0 ||
        ::rename(staging.c_str(), (directory / "lock").c_str()) != 0) {
        return platform::unexpected(platform::last_file_error("lock", staging));
    }
    return run_lock(std::move(fd));
}

std::pair<lock_state, run_lock> take_dead_run_lock(const std::filesystem::path& directory) {
    platform::unique_fd fd(::open((directory / "lock").c_str(), O_RDWR | O_CLOEXEC | O_NOFOLLOW));
    // Only ENOENT means missing; other errors, such as ELOOP when the name is a symlink, count as
    // held.
    if (fd.get() < 0) return {errno == ENOENT ? lock_state::missing : lock_state::held, run_lock()};
    if (platform::retry_on_signal([&] { return ::flock(fd.get(), LOCK_EX | LOCK_NB); }) != 0) return {lock_state::held, run_lock()};
    return {lock_state::taken, run_lock(std::move(fd))};
}

}  // namespace test_support::detail
