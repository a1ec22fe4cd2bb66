#pragma once
// How a worker thread of the scheduler runs one test: here, on the thread
// itself; in the run's worker process; or in a child process of its own.
// The scheduler, its order, its notices and its reports are the same for
// all three.

#include <cstddef>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "capture_internal.hpp"
#include "isolation.hpp"
#include "settings/options.hpp"
#include "report/events.hpp"

namespace runner {

// What the shared tear-downs of another process wrote, and the messages of
// those that failed.
struct shared_tear_down {
    std::string output;
    std::vector<std::string> failures;
    bool leaked = false;  // the sanitizer found leaks there (its report is on standard error)
};

// What an executor that takes tests ahead tells the scheduler: that tests[index]
// has started (a test only starts once the ones given before it have), or
// how it ended.
struct test_event {
    std::size_t index = 0;
    std::optional<completed_test> done;  // nothing: it has started
};

class test_events {
public:
    virtual ~test_events() = default;
    // From any thread; several at once, in the order they happened, wake
    // the scheduler once.
    virtual void tell(std::vector<test_event> events) = 0;
};

// A test handed to an executor that takes tests ahead: tests[index], where
// its output goes with capture on, and how the runner's thread stops it.
struct queued_test {
    std::size_t index = 0;
    const test_case* test = nullptr;
    std::shared_ptr<detail::capture_buffer> buffer;
    std::shared_ptr<isolated_test_control> control;
};

class executor {
public:
    virtual ~executor() = default;

    // Whether the executor takes tests through submit() and runs them on
    // threads of its own; otherwise the scheduler runs each test on a
    // thread of its own through run().
    virtual bool takes_queue() const { return false; }
    // With a queue: how many tests it may hold beyond the `concurrency`
    // that run, so that the next starts as soon as one ends, without a word
    // from the scheduler.
    virtual std::size_t lookahead(std::size_t /*concurrency*/) const { return 0; }

    // Runs tests[index] (`test`) and says how it ended; with capture on, its
    // output goes into `buffer` or straight into the result. From any worker
    // thread, several at once. `control` stops a test out of process.
    virtual completed_test run(const test_case& test, std::size_t index,
                               const std::shared_ptr<detail::capture_buffer>& buffer,
                               isolated_test_control& control);
    // Whether start() is how this executor runs a test: then it needs no
    // thread per test from the scheduler.
    virtual bool starts_tests() const noexcept { return false; }
    // Starts tests[index] (`test`) and returns; `done` gets how it ended,
    // from another thread (or this one, when it cannot start). From the
    // runner's thread; `test` and `control` stay valid until `done`.
    virtual void start(const test_case& test, std::size_t index,
                       const std::shared_ptr<detail::capture_buffer>& buffer,
                       const std::shared_ptr<isolated_test_control>& control,
                       std::function<void(completed_test)> done);

    // With a queue, from the runner's thread: takes `tests`, to run in the
    // order given, at most `concurrency` at once, and tells `events` as
    // each starts and ends.
    virtual void submit(std::vector<queued_test> tests, std::size_t concurrency,
                        const std::shared_ptr<test_events>& events);
    // With a queue, from the runner's thread: waits (a bounded time) until
    // `events` has been told of every test that has started or ended so far.
    virtual void catch_up() {}

    // When the run stops sending tests: what the executor keeps running for
    // them ends (a worker process, with its shared fixtures, and what it
    // left running). A test still running or waiting then is not reported.
    virtual shared_tear_down finish() { return {}; }
    // Whether run() runs the body on the calling thread (which then needs
    // what a test's thread has), rather than waiting while it runs elsewhere.
    virtual bool runs_bodies_here() const { return false; }
};

// In this process without `isolation`; otherwise in a worker process, or
// each test in a process of its own.
std::shared_ptr<executor> make_executor(const std::optional<isolation_options>& isolation, bool capture);

// The worker process's part: runs the tests that the run sends on the
// request's channel, each on a thread of its own, and sends back how each
// ended; ends the process when the run closes the channel.
[[noreturn]] void run_as_worker(const worker_request& request, const test_table& table);

}  // namespace runner
