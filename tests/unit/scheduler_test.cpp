// The scheduler with a recording reporter: notices, order and fail-fast.

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "runner/check.hpp"
#include "scheduler.hpp"

namespace {

using namespace std::chrono_literals;

class recording_reporter final : public runner::reporter {
public:
    std::vector<std::string> events;

    void run_started(const runner::run_started_event&) override {}
    void test_started(const runner::test_case& test) override { events.push_back("start " + std::string(test.name)); }
    void test_timeout(const runner::test_case& test) override { events.push_back("timeout " + std::string(test.name)); }
    void test_finished(const runner::completed_test& done) override {
        events.push_back("result " + std::string(done.test->name));
    }
    bool run_finished(const runner::run_summary& summary) override { return summary.succeeded(); }
    void listing_started() override {}
    void listing_entry(const runner::test_case&, runner::listing_kind) override {}
    void listing_finished(const runner::listing_counts&) override {}
};

void slow() { std::this_thread::sleep_for(300ms); }
void quick() {}
void failing() { REQUIRE(false, "fails"); }

runner::test_case make_test(std::string_view name, void (*body)()) {
    runner::test_case test;
    test.name = name;
    test.body = body;
    return test;
}

TEST(scheduler, long_running_test_gets_one_notice_and_is_still_waited_for) {
    const std::vector<runner::test_case> tests = {make_test("slow", slow), make_test("quick", quick)};
    runner::schedule plan;
    plan.concurrency = 2;
    plan.long_running = 50ms;
    recording_reporter report;
    runner::run_summary summary;
    runner::run_tests(tests, plan, report, summary);
    EXPECT_EQ(std::count(report.events.begin(), report.events.end(), "timeout slow"), 1);
    EXPECT_EQ(std::count(report.events.begin(), report.events.end(), "timeout quick"), 0);
    EXPECT_EQ(report.events.back(), "result slow");
    EXPECT_EQ(summary.passed, 2u);
}

TEST(scheduler, serial_runs_give_no_notice_and_keep_table_order) {
    const std::vector<runner::test_case> tests = {make_test("slow", slow), make_test("quick", quick)};
    runner::schedule plan;
    plan.concurrency = 1;
    plan.long_running = 50ms;
    recording_reporter report;
    runner::run_summary summary;
    runner::run_tests(tests, plan, report, summary);
    EXPECT_EQ(report.events, (std::vector<std::string>{"start slow", "result slow", "start quick", "result quick"}));
}

TEST(scheduler, fail_fast_starts_nothing_after_the_first_failure) {
    const std::vector<runner::test_case> tests = {make_test("failing", failing), make_test("quick", quick)};
    runner::schedule plan;
    plan.concurrency = 1;
    plan.fail_fast = true;
    recording_reporter report;
    runner::run_summary summary;
    runner::run_tests(tests, plan, report, summary);
    EXPECT_EQ(report.events, (std::vector<std::string>{"start failing", "result failing"}));
    EXPECT_EQ(summary.failed, 1u);
}

}  // namespace
