#pragma once
// What the Linux files share: the descriptor owner, a retry after signals,
// and a write that finishes (the runner base's, runner/os_handle.hpp).

#include "runner/os_handle.hpp"

namespace platform {

using runner::retry_on_signal;
using runner::unique_fd;
using runner::write_all;

}  // namespace platform
