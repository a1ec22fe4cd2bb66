#pragma once
// What the Windows files share: a handle owner, and the environment block of
// a child process. Windows only.

#include <windows.h>

#include <string>
#include <utility>
#include <vector>

#include "support/error.hpp"
#include "support/expected.hpp"

namespace support {

// Owns a kernel handle; null and INVALID_HANDLE_VALUE both mean none.
class unique_handle {
public:
    unique_handle() = default;
    explicit unique_handle(HANDLE handle) : handle_(handle) {}
    unique_handle(unique_handle&& other) noexcept : handle_(other.release()) {}
    unique_handle& operator=(unique_handle&& other) noexcept {
        reset(other.release());
        return *this;
    }
    ~unique_handle() { reset(); }

    explicit operator bool() const noexcept { return handle_ != nullptr && handle_ != INVALID_HANDLE_VALUE; }
    HANDLE get() const noexcept { return handle_; }
    HANDLE release() noexcept { return std::exchange(handle_, nullptr); }
    void reset(HANDLE handle = nullptr) noexcept {
        if (*this) ::CloseHandle(handle_);
        handle_ = handle;
    }

private:
    HANDLE handle_ = nullptr;
};

// This process's environment with `settings` (UTF-8) applied, names compared
// without case, sorted without case as Windows expects: the block that
// CreateProcessW takes with CREATE_UNICODE_ENVIRONMENT.
expected<std::wstring, system_error> environment_block(
    const std::vector<std::pair<std::string, std::string>>& settings);

}  // namespace support
