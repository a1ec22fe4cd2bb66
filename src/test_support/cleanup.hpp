#pragma once
// The process-wide record of what running tests hold that must not outlive
// the run: temporary directories and child processes. A test normally
// releases each itself; when the run ends early (an interruption, or the
// runner ending the process at once) the record removes the directories and
// ends the children that are still held, before the process goes.

#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>

#include "runner/child_process.hpp"
#include "platform/error.hpp"
#include "platform/expected.hpp"

namespace test_support {

// One registered directory or child. Finishing it (also by destruction)
// removes a directory's tree, ignoring errors, or forgets a child; either way
// the cleanup no longer acts on it. After the run has ended, finishing does
// nothing: the cleanup already did it.
class cleanup_ticket {
public:
    cleanup_ticket() = default;
    cleanup_ticket(cleanup_ticket&& other) noexcept;
    cleanup_ticket& operator=(cleanup_ticket&& other) noexcept;
    cleanup_ticket(const cleanup_ticket&) = delete;
    cleanup_ticket& operator=(const cleanup_ticket&) = delete;
    ~cleanup_ticket();

    void finish() noexcept;

private:
    friend struct cleanup_access;
    explicit cleanup_ticket(std::uint64_t id) : id_(id) {}
    std::uint64_t id_ = 0;
};

// Creates `path` as a directory only this user can enter and registers it in
// one step, so that no cleanup can miss it. Nothing when something of that
// name exists; an error when creation fails or the run is ending.
platform::expected<std::optional<cleanup_ticket>, platform::system_error> create_registered_directory(
    const std::filesystem::path& path);

// Calls `start`, which starts `child`, and registers the child, in one
// step: an interruption can neither miss it nor see it half started. Until
// the ticket is finished, the cleanup may end the child's tree and wait for
// its end (never reaping it); its owner reaps it after. An error from
// `start` comes back unchanged; while the run is ending `start` is not
// called.
platform::expected<cleanup_ticket, platform::system_error> start_registered_child(
    runner::child_process& child, const std::function<platform::expected<void, platform::system_error>()>& start);

// The directory of this run under `base`: "<base>/.tmp-run-<pid>" (with a
// "-<n>" suffix if that name is taken by a run still alive), made once per
// base, holding a lock file for as long as the process lives. Making it
// first removes what dead runs left under `base`.
platform::expected<std::filesystem::path, platform::system_error> run_directory(const std::filesystem::path& base);

// Removes the run directories under `base` whose runs have ended: their lock
// can be taken (a process that ended holds no lock), or, without a lock file,
// their process no longer exists. Directories of this process are kept.
void remove_dead_runs(const std::filesystem::path& base) noexcept;

// Ends every registered child (and the processes it started), removes every
// registered directory and this run's directories, and refuses further
// registrations. A concurrent second call waits for the first to finish.
// Installed for interruptions, for the runner's early exits and for exit.
void end_run() noexcept;

}  // namespace test_support
