#pragma once
// Files of the listener store opened the way the store needs them: never
// through a link, only plain files, and with an exclusive lock that the
// system drops when the process ends, however it ends. The lock on a message
// is its claim: whoever holds it is delivering it, and a claim whose owner
// died is free again. Nothing is opened in a way that waits: a FIFO or a
// device in a file's place is refused, never read. One implementation per
// platform (store_file_linux.cpp, store_file_windows.cpp).

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <system_error>
#include <utility>

#include "platform/expected.hpp"
#include "runner/os_handle.hpp"

namespace tarn {

enum class open_problem {
    missing,    // nothing by that name (any more)
    busy,       // another process holds its lock
    not_plain,  // a link, a directory, a FIFO, a device, or a file with several names
    too_large,  // larger than the reader takes
    denied,     // no permission to open it
    no_space,   // it would have to be made, and the disk is full
    other,      // anything else; `reason` says what
};

struct open_failure {
    open_problem problem = open_problem::other;
    std::string reason;  // the system's description
};

// Whether a link in a file's place is followed (to a plain file) or refused.
enum class link_rule { follow, refuse };

class locked_file {
public:
    // An existing plain file, for reading, without a lock.
    static platform::expected<locked_file, open_failure> open_plain(const std::filesystem::path& path, link_rule links);
    // An existing plain file, for reading.
    static platform::expected<locked_file, open_failure> open_message(const std::filesystem::path& path);
    // A plain file created when missing, for holding a lock only.
    static platform::expected<locked_file, open_failure> open_lock(const std::filesystem::path& path);


    // The size when it was opened.
    std::uint64_t size() const noexcept { return size_; }

    // Up to `capacity` bytes from where the last read stopped; 0 at the end;
    // absent on a read error (`reason` says why).
    std::optional<std::size_t> read(char* buffer, std::size_t capacity, std::string& reason);

    // Whether `path` still names this very file (not removed, not replaced).
    bool still_named_by(const std::filesystem::path& path) const;

    // Removes `path`, this file's name, so that from now on it names
    // nothing, although the file stays open (and locked) until closed.
    std::error_code remove(const std::filesystem::path& path) const;

private:
    explicit locked_file(runner::os_handle handle) noexcept : handle_(std::move(handle)) {}

    runner::os_handle handle_;
    std::uint64_t size_ = 0;
};

// The whole of an existing plain file (open_plain) of at most `limit` bytes.
platform::expected<std::string, open_failure> read_plain_file(const std::filesystem::path& path, std::size_t limit,
                                                              link_rule links);

// Whether a failed file operation may succeed when tried again shortly:
// never on POSIX; on Windows, a file another process holds open.
bool is_transient_file_error(const std::error_code& error);

}  // namespace tarn
