#pragma once
// Runs the selected tests through the run's executor, at most N at once, and
// hands every event to the reporter from the runner's own thread.

#include <chrono>
#include <memory>
#include <optional>
#include <stdexcept>
#include <vector>

#include "settings/options.hpp"
#include "report/events.hpp"

namespace runner {

// The tests of a run. Every worker thread holds them, so they stay valid for
// a test that is still running however the run ends; results point into them.
using shared_tests = std::shared_ptr<const std::vector<test_case>>;

struct schedule {
    std::size_t concurrency = 1;  // N
    bool capture = true;
    bool fail_fast = false;
    bool show_output = false;  // --show-output: passed results show their output
    bool run_tests = true;
    bool run_benchmarks = false;
    const time_options* time = nullptr;  // timing on when set
    // The tests run out of process when set (the time limit applies then).
    std::optional<isolation_options> isolation;
    // How each test runs (in this process, on threads of its own, when null).
    std::shared_ptr<class executor> executor;
    // A failed test is tried again up to this many times; one that passes on
    // a retry is flaky, and fails with flaky_fails.
    std::size_t retries = 0;
    bool flaky_fails = false;
    // With a repeated run, `tests` holds the selection once per round: a
    // round starts when the one before has ended, and with
    // until_failure none starts after a round in which a test failed.
    std::size_t round_size = 0;
    bool until_failure = false;
    // With N > 1, a test still running after this long is reported once.
    std::chrono::milliseconds long_running = std::chrono::seconds(long_running_notice_seconds);
};

// A failure of the runner's own thread that ends the run (what() says why).
class fatal_runner_error : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// Runs `tests` in order, filling `summary`. With fail-fast, returns as soon
// as a test failed; tests still running keep what they use alive themselves.
// Throws output_error when a report write fails and fatal_runner_error when
// no worker thread can be started.
void run_tests(const shared_tests& tests, const schedule& plan, reporter& report, run_summary& summary);

}  // namespace runner
