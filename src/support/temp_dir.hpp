#pragma once
// Uniquely named temporary directories that are removed with their owner.

#include <filesystem>
#include <string>

#include "support/error.hpp"
#include "support/expected.hpp"

namespace support {

// Owns one directory under the system temporary directory (TMPDIR, else /tmp
// on POSIX; GetTempPathW on Windows). Releasing the owner removes the tree and
// ignores any error of that removal, also while an exception unwinds.
class temp_dir {
public:
    // Creates a new, empty directory named ".tmp" plus six random characters
    // from [A-Za-z0-9]. A name that exists is drawn again, up to 65,536
    // times; then the error's operation is "too many temporary files exist".
    static expected<temp_dir, system_error> create();
    // The same, under `parent` instead of the system temporary directory.
    static expected<temp_dir, system_error> create_in(const std::filesystem::path& parent);

    temp_dir(temp_dir&& other) noexcept;
    temp_dir& operator=(temp_dir&& other) noexcept;
    temp_dir(const temp_dir&) = delete;
    temp_dir& operator=(const temp_dir&) = delete;
    ~temp_dir();

    const std::filesystem::path& path() const noexcept { return path_; }

    // Removes the tree now; the owner then owns nothing.
    void remove() noexcept;

private:
    explicit temp_dir(std::filesystem::path path) : path_(std::move(path)) {}
    std::filesystem::path path_;
};

// The system temporary directory, as temp_dir::create uses it.
std::filesystem::path system_temp_directory();

}  // namespace support
