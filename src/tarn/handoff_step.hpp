#pragma once
// The start-up hand-off: whether the host's plugin manifest names an install
// directory holding another copy of this executable, and what to do about it.

#include <filesystem>
#include <optional>
#include <string>

namespace tarn {

inline constexpr const char* guard_variable = "ZUN_TRAMPOLINE_GUARD";
inline constexpr const char* handoff_child_variable = "TARN_HANDOFF_CHILD";
inline constexpr const char* under_wrapper_variable = "TARN_UNDER_WRAPPER";

enum class handoff_state {
    no_home,
    no_manifest,
    unreadable_manifest,
    malformed_manifest,
    no_install_path,       // no zun@nolak record with an installPath
    relative_install_path,
    invalid_install_path,  // holds a NUL or another control character
    no_cli_in_install_dir,
    unknown_executable,    // cannot tell which file runs, so cannot compare
    same_executable,       // the install directory holds this very file
    pending,               // `target` is another copy: hand off to it
};

struct handoff_status {
    handoff_state state = handoff_state::no_home;
    std::filesystem::path manifest;
    std::filesystem::path target;  // the candidate, once there is one
    std::string detail;            // why the manifest was of no use
};

// Reads the manifest under `home` and looks for a file named like `self` in
// the install directory. Never fails: every problem is a state without
// hand-off.
handoff_status find_handoff(const std::optional<std::filesystem::path>& home,
                            const std::optional<std::filesystem::path>& self);

std::filesystem::path manifest_path(const std::filesystem::path& home);

// One line for `whoami`.
std::string handoff_line(const handoff_status& status);

enum class handoff_action {
    run_here,    // run the command in this process
    defer,       // print HANDOFF_DEFER:<id>, exit 2
    run_target,  // run the target in this process's place
};

// A pending poll under a wrapper is left to the wrapper, guard or not; any
// other pending command runs the target unless the guard is set.
handoff_action choose_handoff_action(bool pending, bool guard, bool under_wrapper, bool is_poll);

}  // namespace tarn
