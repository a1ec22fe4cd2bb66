#include <windows.h>

#include "runner/os_handle.hpp"

namespace runner {

bool unique_handle::is_handle(void* handle) noexcept { return handle != nullptr && handle != INVALID_HANDLE_VALUE; }

bool unique_handle::close_handle(void* handle) noexcept { return !is_handle(handle) || ::CloseHandle(handle); }

}  // namespace runner
