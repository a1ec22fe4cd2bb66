#pragma once
// What the runner needs from the operating system, one file per platform.

#include <cstdint>
#include <cstdio>
#include <string>
#include <string_view>
#include <vector>

namespace runner::platform {

// Once, before anything is written: on POSIX a closed pipe must give a write
// error rather than a signal; on Windows standard output must not rewrite
// line breaks, and text goes out as UTF-8.
void prepare_process();

// The process's arguments as UTF-8.
std::vector<std::string> arguments(int argc, char** argv);

// Names the calling thread (as debuggers and failure reports show it).
void set_thread_name(std::string_view name);

// The system's identifier of the calling thread.
std::uint64_t thread_id();

// A symbolised backtrace of the calling thread, one frame per line.
std::string backtrace();

// Whether standard output is a terminal (or a Windows console).
bool stdout_is_terminal();

// Switches the terminal's foreground colour for what follows on standard
// output (`color` 1..7), or resets it (`color` < 0). On a terminal this is
// an escape sequence written to `out`; on a Windows console without
// escape-sequence support, the console's text attributes.
// Returns false when the write failed.
bool set_stdout_color(std::FILE* out, int color);

// Writes the escape sequence that set_stdout_color stands for on a
// terminal: foreground colour (setaf) or reset of all attributes (sgr0).
bool write_color_escape(std::FILE* out, int color);

// Ends the process at once with `status`, after flushing the C streams and
// running the early-exit handlers (runner/early_exit.hpp); other threads and
// static objects are not waited for.
[[noreturn]] void exit_now(int status);

}  // namespace runner::platform
