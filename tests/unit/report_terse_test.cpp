// The terse format's long-running notice, fed events directly.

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

}  // namespace
