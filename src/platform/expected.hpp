#pragma once
// The project's value-or-error type, shared with the runner.

#include "runner/expected.hpp"

namespace platform {

using runner::expected;
using runner::unexpected;

}  // namespace platform
