/*
 * Closes Windows handles, turns error codes into exceptions and makes pipes whose ends child
 * processes do not inherit.
 */
#include <windows.h>

#include <cerrno>
#include <system_error>

#include "runner/os_handle.hpp"

namespace runner {

// Windows calls report failure with either value, depending on the function, so both count as no
// handle.
bool unique_handle::is_handle(void* handle) noexcept { return handle != nullptr && handle != INVALID_HANDLE_VALUE; }

bool unique_handle::close_handle(void* handle) noexcept { return !is_handle(handle) || ::CloseHandle(handle); }

// Must be called straight after the failed call, before anything else can replace the last error.
void throw_last_error(const char* what) {
    throw std::system_error(static_cast<int>(::GetLastError()), std::system_category(), what);
}

// C runtime errors are errno values, hence the generic category and not the system one.
void throw_c_runtime_error(const char* what) { throw std::system_error(errno, std::generic_category(), what); }

std::optional<handle_pipe> make_pipe() noexcept {
    SECURITY_ATTRIBUTES not_inherited{sizeof not_inherited, nullptr, FALSE};
    HANDLE read_end = nullptr;
    HANDLE write_end = nullptr;
    if (!::CreatePipe(&read_end, &write_end, &not_inherited, 0)) return std::nullopt;
    return handle_pipe{unique_handle(read_end), unique_handle(write_end)};
}

}  // namespace runner
