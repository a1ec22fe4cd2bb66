/*
 * Reads, writes and copies files through raw descriptors, and looks up processes and environment
 * variables. Each failed call is turned into an error straight away, before the descriptors close
 * on return, because a later call could overwrite errno. Contents pass through a 64 KiB buffer, so
 * copying a large file does not load it whole.
 */
#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <limits>

#include "platform/files.hpp"
#include "platform/posix_fd.hpp"
#include "runner/text.hpp"

namespace platform {

expected<void, system_error> write_file(const std::filesystem::path& file, std::string_view bytes) {
    unique_fd out(::open(file.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666));
    if (out.get() < 0) return unexpected(last_file_error("create file", file));
    // Some file systems report a failed write only at close, so close() counts as part of writing.
    // After a failed write_all the close is skipped here, which keeps errno from the write.
    if (!write_all(out.get(), bytes.data(), bytes.size()) || !out.close()) {
        return unexpected(last_file_error("write file", file));
    }
    return {};
}

expected<std::string, system_error> read_file(const std::filesystem::path& file) {
    unique_fd in(::open(file.c_str(), O_RDONLY | O_CLOEXEC));
    if (in.get() < 0) return unexpected(last_file_error("open file", file));
    std::string bytes;
    char buffer[1 << 16];
    for (;;) {
        const ssize_t count = retry_on_signal([&] { return ::read(in.get(), buffer, sizeof buffer); });
        // Only 0 means the end of the file; a read shorter than the buffer just continues the
        // loop.
        if (count == 0) return bytes;
        if (count < 0) return unexpected(last_file_error("read file", file));
        bytes.append(buffer, static_cast<std::size_t>(count));
    }
}

expected<void, system_error> copy_file(const std::filesystem::path& from, const std::filesystem::path& to) {
    unique_fd in(::open(from.c_str(), O_RDONLY | O_CLOEXEC));
    struct stat info {};
    if (in.get() < 0 || ::fstat(in.get(), &info) != 0) {
        return unexpected(last_file_error("open", from));
    }
    unique_fd out(::open(to.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, info.st_mode & 07777));
    // open() applies the mode only to a new file, and reduces it by the umask: 0755 under umask
    // 027 becomes 0750. fchmod sets the source's exact bits in both cases, so a copied program
    // stays executable.
    if (out.get() < 0 || ::fchmod(out.get(), info.st_mode & 07777) != 0) {
        return unexpected(last_file_error("create", to));
    }
    char buffer[1 << 16];
    for (;;) {
        const ssize_t count = retry_on_signal([&] { return ::read(in.get(), buffer, sizeof buffer); });
        if (count == 0) break;
        if (count < 0) return unexpected(last_file_error("read", from));
        if (!write_all(out.get(), buffer, static_cast<std::size_t>(count))) {
            return unexpected(last_file_error("write", to));
        }
    }
    if (!out.close()) return unexpected(last_file_error("write", to));
    return {};
}

std::string path_text(const std::filesystem::path& path) { return runner::decode_utf8_lossy(path.native()); }

std::filesystem::path path_from_text(std::string_view text) { return std::filesystem::path(std::string(text)); }

std::uint32_t current_process_id() noexcept { return static_cast<std::uint32_t>(::getpid()); }

bool process_alive(std::uint32_t pid) noexcept {
    // kill() gives other meanings to these values: 0 addresses the caller's own process group, and
    // an id above the pid_t maximum would turn negative and address a group or every process.
    if (pid == 0 || pid > static_cast<std::uint32_t>(std::numeric_limits<pid_t>::max())) return false;
    // Signal 0 delivers nothing and only checks that the target exists. A process that has ended
    // but has not been waited for still counts.
    if (::kill(static_cast<pid_t>(pid), 0) == 0) return true;
    // EPERM means that the process exists but may not be signalled; ESRCH, that there is none,
    // gives false.
    return errno == EPERM;
}

std::optional<std::filesystem::path> environment_path(const char* name) {
    const char* value = std::getenv(name);
    if (value == nullptr || *value == '\0') return std::nullopt;
    return std::filesystem::path(value);
}

}  // namespace platform
