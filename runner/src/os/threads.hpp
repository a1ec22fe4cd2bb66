#pragma once
// Threads as the operating system sees them: names, identifiers and
// backtraces, of the calling thread and of another one.

#include <cstdint>
#include <string>
#include <string_view>

namespace runner::os {

// Names the calling thread (as debuggers and failure reports show it).
void set_thread_name(std::string_view name);

// The system's identifier of the calling thread.
std::uint64_t thread_id();

// A symbolised backtrace of the calling thread, one frame per line.
std::string backtrace();
// The same for `count` return addresses taken earlier (of another thread).
std::string describe_frames(void* const* frames, int count);

// Another thread of this process, as backtrace_of_thread takes it.
using thread_token = std::uintptr_t;
// The calling thread's token.
thread_token this_thread_token();
// The backtrace of thread `thread`, taken while it runs on (a test past its
// time limit), as backtrace() gives one; empty where the platform cannot
// take it or the thread does not answer within a second.
std::string backtrace_of_thread(thread_token thread);

}  // namespace runner::os
