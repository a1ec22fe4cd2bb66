/*
 * Builds the text of a failed assertion from process-wide atomics and per-thread values. A report
 * takes the name last set on the calling thread, then adds a backtrace if that is enabled.
 * Otherwise the first report in the process carries the hint, unless it was already marked as
 * shown.
 */
#include "failure_report.hpp"

#include <atomic>

#include "os/threads.hpp"
#include "runner/format.hpp"
#include "settings/env_id.hpp"

namespace runner {
namespace {

// A view of the test's name (the table outlives every worker): trivially
// destructible, since mingw-w64 may free emulated TLS before running
// thread_local destructors.
thread_local std::string_view thread_test_name;
std::atomic<bool> backtrace_enabled{false};
std::atomic<bool> hint_shown{false};
thread_local bool hint_shown_here = false;

}  // namespace

void set_reporting_thread_name(std::string_view name) { thread_test_name = name; }
std::string_view reporting_thread_name() { return thread_test_name; }
void set_backtrace_enabled(bool enabled) { backtrace_enabled = enabled; }
bool backtrace_is_enabled() { return backtrace_enabled; }
bool failure_hint_shown() { return hint_shown; }
void mark_failure_hint_shown() { hint_shown = true; }
bool failure_hint_shown_on_this_thread() { return hint_shown_here; }

std::string failure_report(std::string_view message, const std::source_location& where) {
    // An unnamed thread is reported as "main", whichever thread it is.
    const std::string_view thread = thread_test_name.empty() ? std::string_view("main") : thread_test_name;
    std::string report = format("\nthread '{}' ({}) failed at {}:{}:{}:\n{}\n", thread, os::thread_id(),
                                where.file_name(), where.line(), where.column(), message);
    if (backtrace_enabled) {
        report += os::backtrace();
    } else if (!hint_shown.exchange(true)) {
        hint_shown_here = true;
        report += format("note: run with `{}=1` environment variable to display a backtrace\n",
                         env_name(env_id::backtrace));
    }
    return report;
}
}  // namespace runner
