#pragma once
// What must still happen when the runner ends the process at once (a report
// that cannot be written, a failed setting, a fail-fast stop) while tests may
// be running. Libraries that hold resources for running tests register here
// without depending on the runner itself.

namespace runner {

// Adds `handler` to the functions that run_early_exit_handlers calls, latest
// first, like std::at_quick_exit. Thread-safe. Returns false when the table
// of handlers is full (it holds 32).
bool at_early_exit(void (*handler)() noexcept) noexcept;

// Calls every registered handler once; a later call (from another thread at
// the same time, too) calls only handlers registered since. The runner calls
// this just before it ends the process without unwinding.
void run_early_exit_handlers() noexcept;

}  // namespace runner
