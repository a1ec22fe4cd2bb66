#include <windows.h>

#include "test_support/cleanup_platform.hpp"
#include "platform/files.hpp"
#include "platform/windows_handle.hpp"

namespace test_support::detail {
platform::expected<run_lock, platform::system_error> lock_new_run(const std::filesystem::path& directory) {
    // Created and held without sharing in one step: no other process can open
    // it while this one lives, and nothing holds it once this one has ended.
    const std::filesystem::path file = directory / "lock";
    HANDLE handle = ::CreateFileW(file.c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr, CREATE_NEW,
                                  FILE_ATTRIBUTE_NORMAL, nullptr);
    if (handle == INVALID_HANDLE_VALUE) {
        return platform::unexpected(platform::last_file_error("create lock file", file));
    }
    return run_lock(platform::unique_handle(handle));
}

std::pair<lock_state, run_lock> take_dead_run_lock(const std::filesystem::path& directory) {
    // Sharing delete only, so that the removal that follows may delete it.
    HANDLE handle = ::CreateFileW((directory / "lock").c_str(), GENERIC_READ | GENERIC_WRITE, FILE_SHARE_DELETE,
                                  nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (handle == INVALID_HANDLE_VALUE) {
        const DWORD error = ::GetLastError();
        const bool missing = error == ERROR_FILE_NOT_FOUND || error == ERROR_PATH_NOT_FOUND;
        return {missing ? lock_state::missing : lock_state::held, run_lock()};
    }
    return {lock_state::taken, run_lock(platform::unique_handle(handle))};
}

}  // namespace test_support::detail
