#pragma once
// Each test in a child process of its own, on request: this executable
// started again for one test (on Linux, forked from the fork server as such). The child runs the body and tells how it
// ended; the parent judges and reports it exactly as a test run in-process,
// so that a crash, an exit or a hang of one test fails that test alone.

#include <atomic>
#include <chrono>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>

#include "capture_internal.hpp"
#include "isolated_child.hpp"
#include "settings/options.hpp"
#include "report/events.hpp"
#include "test_body.hpp"
#include "runner/test_case.hpp"
#include "test_body.hpp"

namespace runner {

// What the runner's thread and the worker thread that runs a test out of
// process share: the runner's thread stops a test that has run past its
// time limit.
class isolated_test_control {
public:
    // From the runner's thread: ends the test's process and everything it
    // started, now or as soon as it has started.
    void stop_for_time_limit();
    bool stopped_for_time_limit() const { return stopped_.load(); }

    // From the runner's thread: what the test has written so far, where
    // only its process holds it; nothing when the test runs elsewhere.
    std::optional<captured_output> output_so_far();

    // From the worker thread: how to stop the test, and to read its output
    // so far, while it runs.
    void attach(std::function<void()> stop, std::function<std::optional<captured_output>()> so_far = nullptr);
    void attach(os::isolated_child* child);
    void detach();

private:
    std::mutex lock_;
    std::function<void()> stop_;
    std::function<std::optional<captured_output>()> so_far_;
    std::atomic<bool> stopped_{false};
};

// How a process that runs tests for this one starts: this executable, with
// the settings that the run applies once left out, and `capture` as asked.
os::isolated_child::settings test_process_settings(bool capture);

// How long `test` may run out of process: its own limit, or else the run's.
std::optional<std::chrono::milliseconds> time_limit_of(const test_case& test, const isolation_options& isolation);

// The note of a test ended for its time limit.
std::string time_limit_note(std::chrono::milliseconds limit);

// The verdict that a process tells the run of a test it ran: how the body
// ended, and whether its failure report showed the backtrace hint.
std::string encode_verdict(const body_outcome& outcome, bool hint_shown);
// The outcome a whole verdict tells, or nothing for another verdict.
std::optional<body_outcome> decode_verdict(std::string_view verdict);

// Whether a failure report of this run, in any process, has shown the hint;
// and that one has, in another process.
bool hint_shown_in_the_run();
void note_hint_shown();

// Runs `test` in a child process and waits for it; the child's output goes
// into `buffer` (with capture on) or to this process's standard streams.
completed_test run_isolated(const test_case& test, const std::shared_ptr<detail::capture_buffer>& buffer,
                            const isolation_options& isolation, isolated_test_control& control);

// Whether start_isolated() follows its children without a thread per
// test (Linux, with the fork server); run_isolated() is the way otherwise.
bool isolated_runs_need_no_thread() noexcept;
// Starts `test` in a child process and returns; `done` is called with its
// result once the child has ended, from another thread (or from this one,
// when it could not start). `test` and `control` stay valid until then.
void start_isolated(const test_case& test, const std::shared_ptr<detail::capture_buffer>& buffer,
                    const isolation_options& isolation, const std::shared_ptr<isolated_test_control>& control,
                    std::function<void(completed_test)> done);

// What a child started from this executable is given: its environment
// less the run's settings, the test it is to run, and its verdict channel.
os::isolated_child::settings isolated_child_settings(std::string_view test, bool capture);

// How a child ended: what it wrote on its verdict channel, and its exit;
// `unwatched` when no thread could be started to watch it (it was stopped).
struct child_ending {
    std::string verdict;
    os::child_exit how;
    std::optional<std::error_code> unwatched;
};

// Reads the child's output into `buffer` (when there is one) beside its
// verdict, until it has ended; then what is left of its group or job is
// ended. A failed read stops the child and is thrown on.
child_ending watch_to_the_end(os::isolated_child& child, detail::capture_buffer* buffer);

// The crash that ended the child ("signal 11 (SIGSEGV)", or what its
// verdict says of an abort()), or nothing when it ended by an exit.
std::optional<std::string> crash_of(const child_ending& ending);

// In the child: runs the one test that `request` names and ends the
// process: 0 once its verdict has been written, 101 when it cannot be.
[[noreturn]] void run_as_isolated_child(const isolated_child_request& request, const test_table& table);

}  // namespace runner
