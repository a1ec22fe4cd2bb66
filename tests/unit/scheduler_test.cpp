// The scheduler with a recording reporter: notices, order and fail-fast.

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <initializer_list>
#include <mutex>
#include <string>
#include <string_view>
#include <system_error>
#include <thread>
#include <vector>

#include "runner/check.hpp"
#include "runner/debug.hpp"
#include "executor.hpp"
#include "scheduler.hpp"

namespace {

using namespace std::chrono_literals;

// What the scheduler has reported so far, for a test body to wait on: a test
// can then outlast exactly what it must, whatever the machine's speed.
class milestones {
public:
    // Adds to the record and wakes the waiters. Entries stay until clear(), so a milestone reached
    // before anyone waits for it still counts.
    void mark(std::string what) {
        {
            std::lock_guard lock(mutex_);
            seen_.push_back(std::move(what));
        }
        // Notified after the lock is released, so a woken waiter does not at once block on the
        // mutex again.
        changed_.notify_all();
    }
    // Waits until every one of `wanted` is seen; the limit only matters when
    // the scheduler is broken.
    bool wait_for(std::initializer_list<std::string_view> wanted) {
        std::unique_lock lock(mutex_);
        // The predicate is tested before the first sleep and after each wake-up, so neither an
        // early mark nor a spurious wake-up matters. The order of the milestones is ignored, and
        // the result is false if the limit passes first.
        return changed_.wait_for(lock, 60s, [&] {
            return std::all_of(wanted.begin(), wanted.end(), [&](std::string_view one) {
                return std::find(seen_.begin(), seen_.end(), one) != seen_.end();
            });
        });
    }
    // The record outlives a single test and names such as "result quick" are used by several, so a
    // test that waits has to clear it first or an old entry would let it go too early.
    void clear() {
        std::lock_guard lock(mutex_);
        seen_.clear();
    }

private:
    std::mutex mutex_;
    std::condition_variable changed_;
    std::vector<std::string> seen_;
};

// Global because test bodies are plain function pointers and cannot capture anything: this is how
// a body running on its own thread learns what the reporter was told.
milestones progress;

class recording_reporter final : public runner::reporter_base {
public:
    std::vector<std::string> events;

    void test_started(const runner::test_case& test) override { events.push_back("start " + std::string(test.name)); }
    void test_running_long(const runner::test_case& test) override {
        events.push_back("timeout " + std::string(test.name));
        progress.mark("timeout " + std::string(test.name));
    }
    void test_finished(const runner::completed_test& done) override {
        events.push_back("result " + std::string(done.test->name));
        progress.mark("result " + std::string(done.test->name));
    }
};

// Six times the 50ms notice limit of the serial test, so a notice would be due if serial runs gave
// any.
void slow() { std::this_thread::sleep_for(300ms); }
// Runs until it has been reported as long-running and the other test's result is in.
void outlasts_its_notice() { progress.wait_for({"timeout outlasts_its_notice", "result quick"}); }
void quick() {}
void failing() { REQUIRE(false, "fails"); }

runner::test_case make_test(std::string_view name, void (*body)()) {
    runner::test_case test;
    test.name = name;
    test.body = body;
    return test;
}

// One run of the scheduler: set `plan` up, then run the tests; the events
// and the summary are then in `report` and `summary`.
struct scheduler : testing::Test {
    runner::schedule plan;
    recording_reporter report;
    runner::run_summary summary;

    void run(std::initializer_list<runner::test_case> tests) {
        // An executor made here ends here, as the run ends its own.
        const struct finish_at_end {
            const runner::schedule& plan;
            ~finish_at_end() {
                if (plan.executor) static_cast<void>(plan.executor->finish());
            }
        } finish{plan};
        runner::run_tests(std::make_shared<const std::vector<runner::test_case>>(tests), plan, report, summary);
    }
};

TEST_F(scheduler, long_running_test_gets_one_notice_and_is_still_waited_for) {
    progress.clear();
    plan.concurrency = 2;
    // Long enough that an empty test never reaches it, however busy the machine.
    plan.long_running = 1s;
    run({make_test("outlasts_its_notice", outlasts_its_notice), make_test("quick", quick)});
    EXPECT_EQ(std::count(report.events.begin(), report.events.end(), "timeout outlasts_its_notice"), 1);
    EXPECT_EQ(std::count(report.events.begin(), report.events.end(), "timeout quick"), 0);
    EXPECT_EQ(report.events.back(), "result outlasts_its_notice");
    EXPECT_EQ(summary.passed, 2u);
}

TEST_F(scheduler, serial_runs_give_no_notice_and_keep_table_order) {
    plan.concurrency = 1;
    plan.long_running = 50ms;
    run({make_test("slow", slow), make_test("quick", quick)});
    EXPECT_EQ(report.events, (std::vector<std::string>{"start slow", "result slow", "start quick", "result quick"}));
}

TEST_F(scheduler, fail_fast_starts_nothing_after_the_first_failure) {
    plan.concurrency = 1;
    plan.fail_fast = true;
    run({make_test("failing", failing), make_test("quick", quick)});
    EXPECT_EQ(report.events, (std::vector<std::string>{"start failing", "result failing"}));
    EXPECT_EQ(summary.failed, 1u);
}

// Stands in for the system's thread start: the starts numbered in `refused`
// (0-based) fail as the system fails when it has no thread to spare.
class refusing_starts {
public:
    explicit refusing_starts(std::vector<int> refused) : refused_(std::move(refused)) {}
    runner::os::test_thread operator()(runner::os::test_thread::kind kind, std::function<void()> body) {
        const int attempt = attempts_++;
        if (std::find(refused_.begin(), refused_.end(), attempt) != refused_.end()) {
            throw std::system_error(std::make_error_code(std::errc::resource_unavailable_try_again));
        }
        return runner::os::test_thread(kind, std::move(body));
    }
    int attempts() const { return attempts_; }

private:
    std::vector<int> refused_;
    int attempts_ = 0;
};

TEST_F(scheduler, thread_start_refused_while_a_test_runs_is_tried_again_after_it_ends) {
    refusing_starts starts({1});
    plan.concurrency = 2;
    plan.executor = runner::make_executor(std::nullopt, true, std::ref(starts));
    run({make_test("first", quick), make_test("second", quick)});
    EXPECT_EQ(report.events, (std::vector<std::string>{"start first", "start second", "result first", "result second"}));
    EXPECT_EQ(starts.attempts(), 3);
    EXPECT_EQ(summary.passed, 2u);
}

TEST_F(scheduler, thread_start_refused_with_no_test_running_ends_the_run) {
    // The second test's start is refused before and after the first test ends.
    refusing_starts starts({1, 2});
    plan.concurrency = 2;
    plan.executor = runner::make_executor(std::nullopt, true, std::ref(starts));
    try {
        run({make_test("first", quick), make_test("second", quick), make_test("third", quick)});
        ADD_FAILURE() << "the run went on without a thread";
    } catch (const runner::fatal_runner_error& error) {
        EXPECT_EQ(std::string(error.what()), "failed to spawn thread: " +
                                                 runner::debug(std::make_error_code(std::errc::resource_unavailable_try_again)));
    }
    EXPECT_EQ(report.events, (std::vector<std::string>{"start first", "start second", "result first"}));
    EXPECT_EQ(starts.attempts(), 3);
}

}  // namespace
