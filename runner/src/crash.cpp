#include "crash.hpp"

#include <atomic>
#include <chrono>
#include <cstdio>
#include <map>
#include <mutex>
#include <thread>
#include <utility>

#include "c_stream.hpp"
#include "capture_internal.hpp"
#include "exit_status.hpp"
#include "failure_report.hpp"
#include "os/test_thread.hpp"
#include "os/process.hpp"
#include "os/threads.hpp"
#include "sanitizer.hpp"
#include "runner/early_exit.hpp"
#include "runner/format.hpp"

namespace runner {
namespace {

// Plain values: read by fault handlers, which must not wait for a lock.
std::atomic<bool> watching{false};
std::atomic<bool> fault_claimed{false};
crash_platform::fault_record the_fault;
thread_local long worker_test = -1;

// The tests running now, by table index (for the line of an early exit).
struct running_tests {
    std::mutex lock;
    std::map<std::size_t, std::string_view> names;
};

running_tests& running() {
    static running_tests* const instance = new running_tests;  // outlives static destruction
    return *instance;
}

std::function<void(crash_report)>& crash_handler() {
    static auto* const handler = new std::function<void(crash_report)>;
    return *handler;
}

// exit() or quick_exit() while the run is under way: the run is reported as
// for a crash, and the process ends with 101, never as if it had passed.
void exit_during_run() {
    if (!watching.load()) return;
    if (crash_platform::reports_during_exit && !crash_platform::is_runner_thread() && crash_detail::claim_fault()) {
        // Reported like a crash, so that every report ends whole.
        the_fault.exit_call = true;
        the_fault.test = worker_test;
        crash_platform::hand_over();
    }
    std::string names;
    {
        const std::lock_guard guard(running().lock);
        for (const auto& [index, name] : running().names) names += format("{}{}", names.empty() ? "" : ", ", name);
    }
    const std::string line = names.empty() ? std::string("error: the process exited before the run ended\n")
                                           : format("error: the process exited while tests were running: {}\n", names);
    write_flushed(runner_error_stream(), line);
    os::exit_now(failure_exit_status);
}

// A sanitizer has reported an error (on standard error) and is about to end
// the process: on a test's thread, or one it started, that ends the run as
// a crash would, and the line after the report names the test.
void fatal_sanitizer_report() {
    if (!watching.load() || crash_platform::is_runner_thread() || !crash_detail::claim_fault()) return;
    the_fault.sanitizer_report = true;
    the_fault.test = worker_test;
    if (worker_test >= 0) {
        std::string_view name;
        {
            const std::lock_guard guard(running().lock);
            name = running().names.at(static_cast<std::size_t>(worker_test));
        }
        const std::string line = format("note: the sanitizer's report above is from test '{}'\n", name);
        write_flushed(runner_error_stream(), line);
    }
    crash_platform::hand_over();
}

void watch_for_faults() {
    crash_platform::wait_for_fault();
    const crash_platform::fault_record& fault = the_fault;
    crash_report report;
    report.exited = fault.exit_call;
    report.what = fault.sanitizer_report ? std::string("a sanitizer reported an error (its report is on standard error)")
                                         : crash_platform::describe(fault);
    if (fault.test >= 0) report.test = static_cast<std::size_t>(fault.test);
    if (fault.frame_count > 0) report.backtrace = os::describe_frames(fault.frames, fault.frame_count);
    crash_handler()(std::move(report));
}

}  // namespace

namespace crash_detail {
bool armed() { return watching.load(); }
bool claim_fault() { return !fault_claimed.exchange(true); }
crash_platform::fault_record& fault() { return the_fault; }
long current_test() { return worker_test; }
}  // namespace crash_detail

namespace crash_watch {

void arm(std::function<void(crash_report)> on_crash) {
    crash_platform::set_runner_thread();
    static const bool installed = [] {
        crash_platform::install(backtrace_is_enabled());
        crash_platform::on_exit_calls(&exit_during_run);
        sanitizer::on_fatal_report(&fatal_sanitizer_report);
        return true;
    }();
    static_cast<void>(installed);
    crash_handler() = std::move(on_crash);
    static std::once_flag watcher;
    // The watcher uses nothing that goes away; it waits until the process ends.
    std::call_once(watcher, [] { os::test_thread::launch(os::test_thread::kind::waiting, watch_for_faults); });
    watching = true;
}

worker_scope::worker_scope(std::size_t index, std::string_view name) {
    {
        const std::lock_guard guard(running().lock);
        running().names.emplace(index, name);
    }
    worker_test = static_cast<long>(index);
}

worker_scope::~worker_scope() {
    const long index = std::exchange(worker_test, -1);
    {
        const std::lock_guard guard(running().lock);
        running().names.erase(static_cast<std::size_t>(index));
    }
}

void disarm() {
    if (!fault_claimed.load()) watching = false;
}

void end_of_run() {
    if (!fault_claimed.load()) return;
    // What the tests hold (children, directories) goes before the process.
    run_early_exit_handlers();
    crash_platform::release_faulting_thread();
    // The faulting thread ends the process; nothing else may end it first.
    for (;;) std::this_thread::sleep_for(std::chrono::hours(1));
}

}  // namespace crash_watch

std::string crashed_note(std::string_view what) { return format("the test crashed: {}", what); }

std::string crash_backtrace_section(std::string_view test, std::string_view what, std::string_view backtrace) {
    return format("\nthread '{}' crashed: {}\n{}", test, what, backtrace);
}

}  // namespace runner
