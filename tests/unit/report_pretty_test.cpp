// The pretty format on events fed directly: where a test's line starts,
// how times are coloured, and which sections the summary writes.

#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <vector>

#include "report/events.hpp"
#include "report/output.hpp"
#include "row_name.hpp"

namespace {

using runner::completed_test;
using runner::result_kind;
using runner::test_case;
using std::chrono::milliseconds;

// Shows each coloured piece as "[colour:text]".
class marked_output final : public runner::output {
public:
    void write(std::string_view text) override { text_ += text; }
    void write_colored(std::string_view text, runner::color c) override {
        text_ += "[" + std::to_string(static_cast<int>(c)) + ":" + std::string(text) + "]";
    }
    // What went out at each flush that sent anything.
    void flush() override {
        if (text_.size() > flushed_) sent_.push_back(text_.substr(flushed_));
        flushed_ = text_.size();
    }
    const std::string& text() const { return text_; }
    const std::vector<std::string>& sent() const { return sent_; }

private:
    std::string text_;
    std::size_t flushed_ = 0;
    std::vector<std::string> sent_;
};

const test_case a{.name = "a", .test_type = runner::test_type::unit_test};
const test_case b{.name = "b", .test_type = runner::test_type::unit_test};

completed_test done(const test_case& test, result_kind kind, std::string output = {}) {
    completed_test result;
    result.test = &test;
    result.result.kind = kind;
    result.output = std::move(output);
    return result;
}

// Serially the name shows while the test runs; in parallel it waits for the
// result, so that lines do not interleave.
TEST(pretty_report, test_line_starts_when_the_name_can_stand_alone) {
    for (const std::size_t concurrency : {1u, 2u}) {
        marked_output out;
        auto report = runner::make_reporter("pretty", {.concurrency = concurrency}, out);
        report->test_started(a);
        report->test_started(b);
        report->test_finished(done(b, result_kind::failed));
        report->test_finished(done(a, result_kind::passed));
        EXPECT_EQ(out.text(), concurrency == 1 ? "test a ... test b ... [1:FAILED]\n[2:ok]\n"
                                               : "test b ... [1:FAILED]\ntest a ... [2:ok]\n");
    }
}

// Each event's text goes out whole when the event ends: serially the name
// while the test runs, in parallel the whole line at once.
TEST(pretty_report, each_event_goes_out_when_it_ends) {
    for (const std::size_t concurrency : {1u, 2u}) {
        marked_output out;
        auto report = runner::make_reporter("pretty", {.concurrency = concurrency}, out);
        using sent = std::vector<std::string>;
        report->test_started(a);
        EXPECT_EQ(out.sent(), (concurrency == 1 ? sent{"test a ... "} : sent{}));
        report->test_finished(done(a, result_kind::passed));
        EXPECT_EQ(out.sent(), (concurrency == 1 ? sent{"test a ... ", "[2:ok]\n"} : sent{"test a ... [2:ok]\n"}));
    }
}

struct time_row {
    const char* name;
    int elapsed_ms;
    std::string shown;
};

class pretty_time : public testing::TestWithParam<time_row> {};

// A time at or above the warn threshold of the test's kind is yellow, at or
// above the critical one red.
TEST_P(pretty_time, colours_by_the_thresholds_of_the_kind) {
    runner::time_options time;
    time.thresholds[static_cast<std::size_t>(runner::test_type::unit_test)] = {milliseconds(50), milliseconds(100)};
    marked_output out;
    auto report = runner::make_reporter("pretty", {.concurrency = 2, .time = time}, out);
    completed_test result = done(a, result_kind::passed);
    result.exec_time = milliseconds(GetParam().elapsed_ms);
    report->test_finished(result);
    EXPECT_EQ(out.text(), "test a ... [2:ok] " + GetParam().shown + "\n");
}

INSTANTIATE_TEST_SUITE_P(table, pretty_time,
                         testing::Values(time_row{"below_warn", 49, "<0.049s>"},
                                         time_row{"at_warn", 50, "[3:<0.050s>]"},
                                         time_row{"at_critical", 100, "[1:<0.100s>]"}),
                         row_name{});

// The successes only with show-output; the failures, then the time
// failures, each with the output of its tests, then the result line.
TEST(pretty_report, summary_sections_in_order) {
    runner::run_summary summary;
    summary.total = summary.passed = summary.failed = 2;
    summary.total = 4;
    summary.successes = {done(a, result_kind::passed, "hi\n")};
    summary.failures = {done(b, result_kind::failed, "boom\n")};
    summary.time_failures = {done(a, result_kind::time_failed)};
    for (const bool show_output : {false, true}) {
        marked_output out;
        auto report = runner::make_reporter("pretty", {.show_output = show_output}, out);
        EXPECT_FALSE(report->run_finished(summary));
        const std::string successes = "\nsuccesses:\n\n---- a stdout ----\nhi\n\n\nsuccesses:\n    a\n";
        EXPECT_EQ(out.text(), (show_output ? successes : "") +
                                  "\nfailures:\n\n---- b stdout ----\nboom\n\n\nfailures:\n    b\n"
                                  "\nfailures (time limit exceeded):\n\nfailures (time limit exceeded):\n    a\n"
                                  "\ntest result: [1:FAILED]. 2 passed; 2 failed; 0 ignored; 0 measured; "
                                  "0 filtered out\n\n");
    }
}

}  // namespace
