#pragma once
// When a test brings the whole process down. A fatal fault in any thread
// (on POSIX SIGSEGV, SIGBUS, SIGILL, SIGFPE, SIGABRT; on Windows an
// unhandled access violation, stack overflow, illegal or privileged
// instruction, integer division by zero or in-page error, and abort()) is
// handed to the runner's thread, which
// reports the tests that were running and ends the report; then the process
// dies of the fault after all, so that its exit status, core dump and
// debugger see the real crash. A call of exit() (or quick_exit) while tests
// run is reported the same way; then the process ends with status 101 and a
// line that names the tests still running. So is an error that a sanitizer
// reports (on standard error) and ends the process for: then the sanitizer
// ends it, with its exit status. A fault in the runner's own thread ends the
// process at once, unreported.
//
// The faulting thread does as little as it can in a damaged process: it
// notes the fault, wakes a watcher thread through a channel made in
// advance, and waits (a bounded time) until the report is written. A second
// fault while that goes on, or a fault in the runner's own thread or the
// watcher, ends the process at once with the first fault.

#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

namespace runner {

// A fault as the runner's thread learns of it.
struct crash_report {
    bool exited = false;              // exit() rather than a fault
    std::string what;                 // "signal 11 (SIGSEGV)", "exception 0xC0000005 (access violation)"
    std::optional<std::size_t> test;  // the test whose worker thread faulted
    std::string backtrace;            // of the faulting thread, when backtraces are on
};

// The note of the test whose thread or process faulted: "the test crashed:
// <what>".
std::string crashed_note(std::string_view what);

// What the output of the test whose thread faulted ends with, when the
// fault came with a backtrace: "thread '<test>' crashed: <what>" and the
// frames.
std::string crash_backtrace_section(std::string_view test, std::string_view what, std::string_view backtrace);

namespace crash_watch {

// Starts watching for the rest of the run, from the runner's thread:
// `on_crash` is called, on the watcher thread, with the first fault.
// Throws std::system_error when the watch cannot be set up.
void arm(std::function<void(crash_report)> on_crash);

// While alive on a worker thread: a fault of that thread is test `index`'s,
// and an exit of the process names `name` among the tests still running.
// (What the thread needs to report a stack overflow, a test_thread has.)
class worker_scope {
public:
    worker_scope(std::size_t index, std::string_view name);
    ~worker_scope();
    worker_scope(const worker_scope&) = delete;
    worker_scope& operator=(const worker_scope&) = delete;
};

// When the runner stops waiting for tests, on its thread. Without a fault,
// the watch ends: later faults and exits take their course as without the
// runner.
void disarm();

// After the run-end report, on the runner's thread. After a fault, the
// faulting thread is let go to end the process by its fault, and this never
// returns; otherwise it does nothing.
void end_of_run();

}  // namespace crash_watch

// What the platform provides (crash_linux.cpp, crash_windows.cpp).
namespace crash_platform {

// What the faulting thread leaves for the watcher: written once, by the
// thread that claimed the fault, before it wakes the watcher.
struct fault_record {
    std::uint32_t code = 0;  // signal number, or exception code
    bool abort_signal = false;  // Windows: abort()'s SIGABRT rather than an exception
    bool exit_call = false;     // not a fault: exit() or quick_exit() while tests ran
    bool sanitizer_report = false;  // a sanitizer reported an error and ends the process
    long test = -1;          // index of the faulting worker's test, -1 for another thread
    int frame_count = 0;
    void* frames[64] = {};
};

// Once: the channel, the handlers, and a first backtrace (which may load
// what it needs, as a faulting thread must not). The handlers call
// claim_fault() and, when it succeeds, fill the record and wake the watcher.
void install(bool take_frames);
// The thread that owns the runner (its faults end the process at once).
void set_runner_thread();
// Wakes the watcher and waits (a bounded time) until the report is written.
void hand_over();
// Whether the calling thread is the runner's or the watcher.
bool is_runner_thread();
// Blocks the watcher until a fault is handed over.
void wait_for_fault();
// Lets the faulting thread end the process.
void release_faulting_thread();
// What the record's code is called ("signal 6 (SIGABRT)").
std::string describe(const fault_record& fault);
// Calls `handler` on exit() and, where the C library has it, quick_exit().
void on_exit_calls(void (*handler)());
// Whether the runner's thread can still write the report while another
// thread is inside exit().
extern const bool reports_during_exit;

}  // namespace crash_platform

namespace crash_detail {
// Shared by the portable and the platform half.
bool armed();
// The first faulting thread gets true; every later one false.
bool claim_fault();
crash_platform::fault_record& fault();
// The calling worker's test index, or -1.
long current_test();
}  // namespace crash_detail

}  // namespace runner
