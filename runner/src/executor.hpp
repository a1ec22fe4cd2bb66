#pragma once
// How the scheduler's tests run: here, each on a thread of its own; in the
// run's worker process; or each in a child process of its own. The
// scheduler, its order, its notices and its reports are the same for all
// three.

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
#include "os/test_thread.hpp"

namespace runner {

// What the shared tear-downs of another process wrote, and the messages of
// those that failed.
struct shared_tear_down {
    std::string output;
    std::vector<std::string> failures;
    bool leaked = false;  // the sanitizer found leaks there (its report is on standard error)
};

// What an executor tells the scheduler: that tests[index] has started (a
// test only starts once the ones given before it have), or how it ended.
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

// A test handed to an executor: tests[index], where its output goes with
// capture on, and how the runner's thread stops it.
struct queued_test {
    std::size_t index = 0;
    const test_case* test = nullptr;
    std::shared_ptr<detail::capture_buffer> buffer;
    std::shared_ptr<isolated_test_control> control;
};

// Every executor takes its tests through one queue: the scheduler hands
// them over in order, and the executor tells how each ended. One that runs
// a test as soon as it takes it (lookahead 0, no start told) is handed a
// test only when a slot is free; one that holds tests ahead starts each
// as a slot frees there, and tells so.
class executor {
public:
    virtual ~executor() = default;

    // How many tests it may hold beyond the `concurrency` that run, so that
    // the next starts as soon as one ends, without a word from the scheduler.
    virtual std::size_t lookahead(std::size_t /*concurrency*/) const { return 0; }
    // Whether it tells `events` when each test starts; otherwise a test
    // starts as submit() takes it.
    virtual bool tells_starts() const { return false; }

    // From the runner's thread: takes `tests`, to run in the order given, at
    // most `concurrency` at once, and tells `events` as each ends (and, with
    // tells_starts(), as each starts). `events` holds what the tests use
    // until they have ended. Throws std::system_error when the system has no
    // thread to spare for the next test: that one and those after it were
    // not taken.
    virtual void submit(std::vector<queued_test> tests, std::size_t concurrency,
                        const std::shared_ptr<test_events>& events) = 0;
    // From the runner's thread: waits (a bounded time) until `events` has
    // been told of every test that has started or ended so far.
    virtual void catch_up() {}

    // When the run stops sending tests (whoever made the executor calls
    // it): what the executor keeps running for them ends (a worker process,
    // with its shared fixtures, and what it left running; the threads of
    // tests that have ended are joined). A test still running or waiting
    // then is not reported.
    virtual shared_tear_down finish() { return {}; }
};

// Starts a thread of the runner; throws std::system_error when the system
// cannot.
using thread_start = std::function<os::test_thread(os::test_thread::kind, std::function<void()>)>;
os::test_thread start_test_thread(os::test_thread::kind kind, std::function<void()> body);

// In this process without `isolation`; otherwise in a worker process, or
// each test in a process of its own. The threads of the runner that run or
// wait for a test each start through `start_thread`.
std::shared_ptr<executor> make_executor(const std::optional<isolation_options>& isolation, bool capture,
                                        thread_start start_thread = start_test_thread);

// The worker process's part: runs the tests that the run sends on the
// request's channel, each on a thread of its own, and sends back how each
// ended; ends the process when the run closes the channel.
[[noreturn]] void run_as_worker(const worker_request& request, const test_table& table);

}  // namespace runner
