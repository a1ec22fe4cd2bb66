#pragma once
// What starting a child process takes besides the start call itself, shared
// by the tests' child-process runner and tarn's trampoline: the child's
// environment, and on POSIX the pointer arrays of an exec, on Windows a job
// that ends the child with this process and the attribute list of a start.

#include <string>
#include <utility>
#include <vector>

#ifdef _WIN32
#include <windows.h>

#include "platform/error.hpp"
#include "platform/expected.hpp"
#include "platform/windows_handle.hpp"
#endif

namespace support {

#ifdef _WIN32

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

#else

// Pointers to the texts, then a null pointer: the argv or envp of an exec.
// They point into `texts`, which must outlive them.
std::vector<char*> pointers_to(std::vector<std::string>& texts);

// This process's environment with `settings` applied (a setting replaces
// every inherited entry of its name, and a later setting an earlier), as
// "NAME=value" entries.
std::vector<std::string> child_environment(const std::vector<std::pair<std::string, std::string>>& settings);

#endif

}  // namespace support
