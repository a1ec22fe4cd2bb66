#pragma once
// The platform half of the cleanup: the lock that marks a run directory as
// alive.

#include <filesystem>
#include <utility>

#include "test_support/cleanup.hpp"
#include "platform/error.hpp"
#include "platform/expected.hpp"
#include "runner/os_handle.hpp"

namespace test_support::detail {

// Holds a run directory's lock file open and locked; releasing it lets a
// later run see the directory as dead.
class run_lock {
public:
    run_lock() = default;
    explicit run_lock(runner::os_handle file) : file_(std::move(file)) {}

    void reset() noexcept { file_.reset(); }

private:
    runner::os_handle file_;  // the lock file, open and locked
};

// Creates the lock file in the new, empty run directory `directory` and
// takes its lock, so that the lock file never exists unlocked while its run
// lives.
platform::expected<run_lock, platform::system_error> lock_new_run(const std::filesystem::path& directory);

enum class lock_state { held, missing, taken };

// Tries to take the lock of the run directory `directory` without waiting:
// `held` while its run lives (or the file cannot be opened), `missing` when
// there is no lock file, `taken` (with the lock) when its run has ended.
std::pair<lock_state, run_lock> take_dead_run_lock(const std::filesystem::path& directory);

}  // namespace test_support::detail
