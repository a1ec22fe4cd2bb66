// The terse format, fed events directly: its marks and lines, the
// long-running notice, and the ignore message of a lone ignored test.

#include <gtest/gtest.h>

#include "report/events.hpp"
#include "report/output.hpp"

namespace {

TEST(terse_report, long_running_notice_closes_the_pending_line_first) {
    const runner::report_context context{.concurrency = 2};
    runner::string_output out;
    auto report = runner::make_reporter("terse", context, out);
    const runner::test_case quick{.name = "quick"};
    const runner::test_case slow{.name = "slow"};
    runner::completed_test done;
    done.test = &quick;
    done.result.kind = runner::result_kind::passed;
    report->run_started({3, std::nullopt});
    report->test_finished(done);
    report->test_running_long(slow);
    report->test_finished(done);
    EXPECT_EQ(out.text(), "\nrunning 3 tests\n. 1/3\ntest slow has been running for over 60 seconds\n.");
}

// A line holds 87 marks and then the progress; a failure closes the line
// it interrupts and stands on one of its own.
TEST(terse_report, marks_fill_lines_and_failures_stand_alone) {
    runner::string_output out;
    auto report = runner::make_reporter("terse", {}, out);
    const runner::test_case ok{.name = "ok"};
    const runner::test_case bad{.name = "bad"};
    runner::completed_test passed;
    passed.test = &ok;
    runner::completed_test ignored = passed;
    ignored.result.kind = runner::result_kind::ignored;
    runner::completed_test failed;
    failed.test = &bad;
    failed.result.kind = runner::result_kind::failed;
    report->run_started({90, std::nullopt});
    for (int i = 0; i < 86; ++i) report->test_finished(passed);
    report->test_finished(ignored);
    report->test_finished(passed);
    report->test_finished(failed);
    report->test_finished(passed);
    EXPECT_EQ(out.text(), "\nrunning 90 tests\n" + std::string(86, '.') + "i 87/90\n. 88/90\nbad --- FAILED\n.");
}

// A run of one ignored test ends with that test's ignore message.
TEST(terse_report, lone_ignored_test_names_its_message) {
    runner::string_output out;
    auto report = runner::make_reporter("terse", {}, out);
    const runner::test_case skipped{.name = "later", .ignore = true, .ignore_message = "not yet"};
    runner::completed_test done;
    done.test = &skipped;
    done.result.kind = runner::result_kind::ignored;
    report->test_finished(done);
    runner::run_summary summary;
    summary.total = summary.ignored = 1;
    EXPECT_TRUE(report->run_finished(summary));
    EXPECT_TRUE(out.text().ends_with("test: later, ignore_message: not yet\n\n")) << out.text();
}

}  // namespace
