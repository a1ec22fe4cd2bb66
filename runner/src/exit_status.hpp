#pragma once
// The exit status of a run that did not succeed: a failed test, a rejected
// command line or setting, a failed report write, an exit while tests ran,
// a test name registered twice. A run that succeeds exits with 0.

namespace runner {

inline constexpr int failure_exit_status = 101;

}  // namespace runner
