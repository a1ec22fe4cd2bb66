#pragma once
// What the Windows files share: a handle owner, text queries, a job for
// children, and the environment block of a child process. Windows only.

#include <windows.h>

#include <optional>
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

// Runs a Win32 text query that returns the length written, or the buffer
// size it needs (terminator included) when the buffer is too small, or 0.
template <class Query>
std::optional<std::wstring> query_text(Query query) {
    std::wstring buffer(MAX_PATH, L'\0');
    for (;;) {
        const DWORD length = query(buffer.data(), static_cast<DWORD>(buffer.size()));
        if (length == 0) return std::nullopt;
        if (length < buffer.size()) {
            buffer.resize(length);
            return buffer;
        }
        buffer.resize(std::size_t{length} + 1);
    }
}

// A job that ends every process in it when its last handle closes: ending
// the job ends a child with its descendants, and if this process dies
// first, its closed handle ends them too.
expected<unique_handle, system_error> make_kill_on_close_job();

// The attribute list of a process start (STARTUPINFOEXW::lpAttributeList).
// With a job, the child is in it from its creation: no moment exists at
// which it runs, or this process dies, with the child outside. With handles,
// the child inherits exactly those.
class start_attributes {
public:
    start_attributes() = default;
    ~start_attributes();
    start_attributes(const start_attributes&) = delete;
    start_attributes& operator=(const start_attributes&) = delete;

    // `job`: null for none; `inherited`: empty for no limit.
    expected<void, system_error> init(HANDLE job, std::vector<HANDLE> inherited);
    // The list to start with, or null when it holds nothing.
    LPPROC_THREAD_ATTRIBUTE_LIST get() noexcept {
        return storage_.empty() ? nullptr : reinterpret_cast<LPPROC_THREAD_ATTRIBUTE_LIST>(storage_.data());
    }

private:
    // The list points at these; they stay where they are while it lives.
    HANDLE job_ = nullptr;
    std::vector<HANDLE> inherited_;
    std::vector<unsigned char> storage_;
};

// This process's environment with `settings` (UTF-8) applied, names compared
// without case, sorted without case as Windows expects: the block that
// CreateProcessW takes with CREATE_UNICODE_ENVIRONMENT.
expected<std::wstring, system_error> environment_block(
    const std::vector<std::pair<std::string, std::string>>& settings);

}  // namespace support
