#pragma once
// The process itself: its start, its arguments, a debugger, the names of
// interruptions, and its end.

#include <string>
#include <vector>

namespace runner::os {

// Once, before anything is written or opened: on Linux a closed pipe must
// give a write error rather than a signal, and a standard descriptor that
// the process started without is taken by a placeholder that fails every
// write as the closed descriptor did, so that no file the runner opens
// becomes standard output or error; on Windows standard output must not
// rewrite line breaks, and text goes out as UTF-8.
void prepare_process();

// The process's arguments as UTF-8.
std::vector<std::string> arguments(int argc, char** argv);

// Whether a debugger is attached to this process.
bool debugger_attached();

// What an interruption is called ("signal 15 (SIGTERM)", "Ctrl+C").
std::string describe_interruption(int interruption);

// Ends the process at once with `status`, after flushing the C streams and
// running the early-exit handlers (runner/early_exit.hpp); other threads and
// static objects are not waited for.
[[noreturn]] void exit_now(int status);

}  // namespace runner::os
