#pragma once
// Uniquely named temporary directories that are removed with their owner.

#include <filesystem>
#include <string>

#include "test_support/cleanup.hpp"
#include "platform/error.hpp"
#include "platform/expected.hpp"

namespace test_support {

// Owns one temporary directory. Releasing the owner removes the tree and
// ignores any error of that removal, also while an exception unwinds; if the
// run ends first (interrupted, or ended early by the runner) the run's
// cleanup removes it (test_support/cleanup.hpp).
class temp_dir {
public:
    // Creates a new, empty directory named ".tmp" plus six random characters
    // from [A-Za-z0-9] in temp_dir_parent(). A name that exists is drawn again, up to 65,536
    // times; then the error's operation is "too many temporary files exist".
    static platform::expected<temp_dir, platform::system_error> create();
    // The same, directly under `parent`.
    static platform::expected<temp_dir, platform::system_error> create_in(const std::filesystem::path& parent);

    temp_dir(temp_dir&& other) noexcept;
    temp_dir& operator=(temp_dir&& other) noexcept;
    temp_dir(const temp_dir&) = delete;
    temp_dir& operator=(const temp_dir&) = delete;
    ~temp_dir();

    const std::filesystem::path& path() const noexcept { return path_; }

    // Removes the tree now; the owner then owns nothing.
    void remove() noexcept;

private:
    temp_dir(std::filesystem::path path, cleanup_ticket ticket) : path_(std::move(path)), ticket_(std::move(ticket)) {}
    std::filesystem::path path_;
    cleanup_ticket ticket_;
};

// The system temporary directory: TMPDIR, else /tmp on POSIX; GetTempPathW
// on Windows.
std::filesystem::path system_temp_directory();

// Where temp_dir::create puts new directories: TEST_TMPDIR when set and not
// empty, else this run's directory under the system temporary directory
// (run_directory in test_support/cleanup.hpp). A test engine that sets TEST_TMPDIR
// gives each test a private directory of its own and clears it afterwards,
// so no run directory is needed there to tell a dead run's leftovers apart.
platform::expected<std::filesystem::path, platform::system_error> temp_dir_parent();

}  // namespace test_support
