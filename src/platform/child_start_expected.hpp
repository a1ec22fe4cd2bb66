#pragma once
// The runner's child-start helpers (runner/child_start.hpp) for tarn's
// trampoline and the unit tests that start a child by hand, with the Windows
// helpers' failures as platform::expected errors instead of exceptions.

#include <string>
#include <utility>
#include <vector>

#include "runner/child_start.hpp"

#ifdef _WIN32
#include <windows.h>

#include "platform/error.hpp"
#include "platform/expected.hpp"
#include "platform/windows_handle.hpp"
#endif

namespace platform {

#ifdef _WIN32

expected<unique_handle, system_error> make_kill_on_close_job();

// runner::start_attributes, whose init gives an error instead of throwing.
class start_attributes {
public:
    // `job`: null for none; `inherited`: empty for no limit.
    expected<void, system_error> init(HANDLE job, std::vector<HANDLE> inherited);
    LPPROC_THREAD_ATTRIBUTE_LIST get() noexcept { return attributes_.get(); }

private:
    runner::start_attributes attributes_;
};

expected<std::wstring, system_error> environment_block(
    const std::vector<std::pair<std::string, std::string>>& settings);

#else

using runner::child_environment;
using runner::pointers_to;

#endif

}  // namespace platform
