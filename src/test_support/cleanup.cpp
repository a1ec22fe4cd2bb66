#include "test_support/cleanup.hpp"

#include <algorithm>
#include <charconv>
#include <condition_variable>
#include <cstdlib>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>
#include <thread>
#include <utility>

#include "runner/early_exit.hpp"
#include "runner/interruption.hpp"
#include "test_support/cleanup_platform.hpp"
#include "platform/files.hpp"
#include "test_support/temp_dir_platform.hpp"

namespace test_support {
namespace {

namespace fs = std::filesystem;

constexpr std::string_view run_prefix = ".tmp-run-";

struct run_entry {
    fs::path path;
    detail::run_lock lock;
};

enum class phase { running, ending, ended };

// Leaked on purpose: interruptions, early exits and exit handlers use it
// until the process is gone.
struct registry {
    std::mutex lock;
    std::condition_variable changed;
    phase state = phase::running;
    std::uint64_t next_id = 1;
    // A directory whose owner is removing it stays listed, marked, until the
    // removal is done, so that ending the run can wait for it.
    std::map<std::uint64_t, std::pair<fs::path, bool>> directories;
    std::map<std::uint64_t, runner::child_process*> children;
    std::map<fs::path, run_entry> runs;  // by base directory
    // The thread that cleans up after an interruption, which then ends the
    // process with the interruption's status.
    std::optional<std::thread::id> interrupter;
};

void end_interrupted_run() noexcept;

registry& the_registry() {
    static registry* const instance = [] {
        auto* created = new registry;
        runner::at_interruption([](int) noexcept { end_interrupted_run(); });
        runner::at_early_exit(&end_run);
        std::atexit(&end_run);
        return created;
    }();
    return *instance;
}

platform::system_error run_is_ending() {
    return {"start while the run is ending", std::make_error_code(std::errc::operation_canceled)};
}

// Removal may race with a test still writing into the tree; a few passes
// catch what was added meanwhile.
void remove_tree(const fs::path& path) noexcept {
    for (int pass = 0; pass < 3; ++pass) {
        std::error_code error;
        fs::remove_all(path, error);
        if (!error || error == std::errc::no_such_file_or_directory) return;
    }
}

// The process id in a run directory's name, ".tmp-run-<pid>" or
// ".tmp-run-<pid>-<n>".
std::optional<std::uint32_t> run_owner(std::string_view name) {
    if (name.substr(0, run_prefix.size()) != run_prefix) return std::nullopt;
    name.remove_prefix(run_prefix.size());
    const char* const last = name.data() + name.size();
    std::uint32_t pid = 0;
    const auto [end, error] = std::from_chars(name.data(), last, pid);
    if (error != std::errc()) return std::nullopt;
    if (end == last) return pid;
    std::uint32_t suffix = 0;
    if (*end != '-' || std::from_chars(end + 1, last, suffix).ptr != last || end + 1 == last) return std::nullopt;
    return pid;
}

// Removes `directory` when its run has ended; whether it did.
bool remove_if_dead(const fs::path& directory) noexcept {
    auto [state, lock] = detail::take_dead_run_lock(directory);
    if (state == detail::lock_state::held) return false;
    if (state == detail::lock_state::missing) {
        // Killed before its lock existed, or still being made by a live run.
        const auto owner = run_owner(platform::path_text(directory.filename()));
        if (!owner || platform::process_alive(*owner)) return false;
    }
    remove_tree(directory);  // the held lock file may survive this on Windows
    lock.reset();
    remove_tree(directory);
    return true;
}

void remove_dead_runs_locked(const fs::path& base, const registry& records) noexcept {
    std::error_code error;
    fs::directory_iterator entries(base, error);
    for (; !error && entries != fs::directory_iterator(); entries.increment(error)) {
        const fs::path& path = entries->path();
        if (!run_owner(platform::path_text(path.filename()))) continue;
        const bool ours = std::ranges::any_of(records.runs, [&](const auto& run) { return run.second.path == path; });
        if (!ours) remove_if_dead(path);
    }
}

platform::expected<run_entry, platform::system_error> make_run_directory(const fs::path& base) {
    const std::string name = std::string(run_prefix) + std::to_string(platform::current_process_id());
    for (unsigned suffix = 0;; ++suffix) {
        const fs::path path = base / (suffix == 0 ? name : name + "-" + std::to_string(suffix));
        auto created = detail::create_directory_exclusive(path);
        // Taken: by a dead run that had this process id, or by a live one in
        // another pid namespace that shares the directory.
        if (created && !*created && remove_if_dead(path)) created = detail::create_directory_exclusive(path);
        if (!created) return platform::unexpected(std::move(created).error());
        if (!*created) continue;
        auto lock = detail::lock_new_run(path);
        if (!lock) {
            remove_tree(path);
            return platform::unexpected(std::move(lock).error());
        }
        return run_entry{path, std::move(*lock)};
    }
}

}  // namespace

struct cleanup_access {
    static cleanup_ticket ticket(std::uint64_t id) { return cleanup_ticket(id); }
};

cleanup_ticket::cleanup_ticket(cleanup_ticket&& other) noexcept : id_(std::exchange(other.id_, 0)) {}

cleanup_ticket& cleanup_ticket::operator=(cleanup_ticket&& other) noexcept {
    if (this != &other) {
        finish();
        id_ = std::exchange(other.id_, 0);
    }
    return *this;
}

cleanup_ticket::~cleanup_ticket() { finish(); }

void cleanup_ticket::finish() noexcept {
    const std::uint64_t id = std::exchange(id_, 0);
    if (id == 0) return;
    registry& records = the_registry();
    std::unique_lock guard(records.lock);
    if (records.children.erase(id) != 0) return;
    const auto found = records.directories.find(id);
    if (found == records.directories.end()) return;  // the cleanup removed it
    found->second.second = true;
    const fs::path path = found->second.first;
    guard.unlock();
    remove_tree(path);
    guard.lock();
    records.directories.erase(id);
    records.changed.notify_all();
}

platform::expected<std::optional<cleanup_ticket>, platform::system_error> create_registered_directory(
    const fs::path& path) {
    registry& records = the_registry();
    const std::lock_guard guard(records.lock);
    if (records.state != phase::running) return platform::unexpected(run_is_ending());
    auto created = detail::create_directory_exclusive(path);
    if (!created) return platform::unexpected(std::move(created).error());
    if (!*created) return std::optional<cleanup_ticket>();
    const std::uint64_t id = records.next_id++;
    records.directories.emplace(id, std::pair(path, false));
    return std::optional(cleanup_access::ticket(id));
}

platform::expected<cleanup_ticket, platform::system_error> start_registered_child(
    runner::child_process& child, const std::function<platform::expected<void, platform::system_error>()>& start) {
    registry& records = the_registry();
    const std::lock_guard guard(records.lock);
    if (records.state != phase::running) return platform::unexpected(run_is_ending());
    if (auto started = start(); !started) return platform::unexpected(std::move(started).error());
    const std::uint64_t id = records.next_id++;
    records.children.emplace(id, &child);
    return cleanup_access::ticket(id);
}

platform::expected<fs::path, platform::system_error> run_directory(const fs::path& base) {
    registry& records = the_registry();
    const std::lock_guard guard(records.lock);
    if (records.state != phase::running) return platform::unexpected(run_is_ending());
    if (const auto found = records.runs.find(base); found != records.runs.end()) return found->second.path;
    remove_dead_runs_locked(base, records);
    auto made = make_run_directory(base);
    if (!made) return platform::unexpected(std::move(made).error());
    return records.runs.emplace(base, std::move(*made)).first->second.path;
}

void remove_dead_runs(const fs::path& base) noexcept {
    registry& records = the_registry();
    const std::lock_guard guard(records.lock);
    remove_dead_runs_locked(base, records);
}

namespace {

void end_run_for(bool interruption) noexcept {
    registry& records = the_registry();
    std::unique_lock guard(records.lock);
    if (records.state != phase::running) {
        records.changed.wait(guard, [&] { return records.state == phase::ended; });
        // Once its children are gone, the tests of an interrupted run may
        // finish and the process exit by itself; the interruption must still
        // decide how it ends.
        if (records.interrupter && *records.interrupter != std::this_thread::get_id()) {
            records.changed.wait(guard, [] { return false; });
        }
        return;
    }
    if (interruption) records.interrupter = std::this_thread::get_id();
    records.state = phase::ending;
    // Children first: on Windows a running program keeps its files.
    for (const auto& [id, child] : records.children) {
        child->end_tree();
        child->wait_for_end();
    }
    records.children.clear();
    std::erase_if(records.directories, [](const auto& entry) {
        const auto& [path, owner_removing] = entry.second;
        if (!owner_removing) remove_tree(path);
        return !owner_removing;
    });
    records.changed.wait(guard, [&] { return records.directories.empty(); });
    for (auto& [base, run] : records.runs) {
        run.lock.reset();
        remove_tree(run.path);
    }
    records.runs.clear();
    records.state = phase::ended;
    records.changed.notify_all();
}

void end_interrupted_run() noexcept { end_run_for(true); }

}  // namespace

void end_run() noexcept { end_run_for(false); }

}  // namespace test_support
