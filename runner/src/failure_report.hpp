#pragma once
// The report of an assertion failure, as it appears in a test's output.

#include <source_location>
#include <string>
#include <string_view>

namespace runner {

// Names the thread for failure reports (the test's name on a worker).
void set_reporting_thread_name(std::string_view name);
// The name of the test that runs on this thread; empty on any other.
std::string_view reporting_thread_name();

// Whether failures show a backtrace instead of the one-time hint.
void set_backtrace_enabled(bool enabled);
bool backtrace_is_enabled();

// An empty line, "thread '{}' ({}) failed at {}:{}:{}:", the message, then
// the hint (first failure of the process only) or a backtrace.
std::string failure_report(std::string_view message, const std::source_location& where);

// Whether a failure report of this process has shown the hint; marking it
// shown keeps it out of later reports (an isolated child whose parent has
// shown it already).
bool failure_hint_shown();
void mark_failure_hint_shown();
// Whether the report that showed it was made on the calling thread.
bool failure_hint_shown_on_this_thread();

}  // namespace runner
