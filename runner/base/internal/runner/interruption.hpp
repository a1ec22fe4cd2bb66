#pragma once
// What must happen when the process is interrupted: on POSIX by SIGINT,
// SIGTERM or SIGHUP (each unless it was ignored when the first handler came),
// on Windows by a console control event. Libraries that hold what must not
// outlive the run (the tests' temporary directories and children, the
// runner's isolated tests) register here without knowing of each other.

namespace runner {

// Adds `handler` to what an interruption calls, latest first, on a thread
// that is not a signal handler (it may allocate and take locks); once every
// handler has returned, the process ends as the interruption would have
// ended it: by the same signal on POSIX; on Windows with
// STATUS_CONTROL_C_EXIT after Ctrl+C or Ctrl+Break, by the default handling
// of the other events. `interruption` is the signal number or the event.
// Thread-safe. Returns false when the table of handlers is full (it holds 8).
bool at_interruption(void (*handler)(int interruption) noexcept) noexcept;

#ifndef _WIN32
// Ends the process by `signal`'s default action, as it would have ended
// without the runner's handlers (an interruption passed on, a crash that
// has been reported). Async-signal-safe.
[[noreturn]] void end_by_signal(int signal) noexcept;
#endif

namespace detail {
// The platform's half: starts watching, once (interruption_linux.cpp,
// interruption_windows.cpp); the watch calls this.
void watch_interruptions() noexcept;
void run_interruption_handlers(int interruption) noexcept;
}  // namespace detail

}  // namespace runner
