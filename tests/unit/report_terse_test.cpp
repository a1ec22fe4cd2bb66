// The terse format's long-running notice, fed events directly.

#include <gtest/gtest.h>

#include "report/formats.hpp"
#include "report/output.hpp"

namespace {

// The first result leaves a bare dot on an unfinished line, so the notice first ends that line
// with the count so far, ` 1/3`, from the 3 given to run_started. The next result's dot then
// starts a line of its own.
TEST(terse_report, long_running_notice_closes_the_pending_line_first) {
    runner::run_options options;
    runner::report_context context{&options, 2, false};
    runner::string_output out;
    auto report = runner::make_terse_reporter(context, out);
    const runner::test_case quick{.name = "quick"};
    const runner::test_case slow{.name = "slow"};
    runner::completed_test done;
    done.test = &quick;
    done.result.kind = runner::result_kind::passed;
    report->run_started({3, std::nullopt});
    report->test_finished(done);
    report->test_timeout(slow);
    report->test_finished(done);
    EXPECT_EQ(out.text(), "\nrunning 3 tests\n. 1/3\ntest slow has been running for over 60 seconds\n.");
}

}  // namespace
