#pragma once
// The events a run reports, and the interface every report format
// implements. Only the runner's thread calls a reporter.

#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "captured_output.hpp"
#include "report/output.hpp"
#include "runner/test_case.hpp"
#include "time_thresholds.hpp"

namespace runner {

enum class result_kind { passed, failed, failed_with_note, ignored, time_failed, measured };

struct test_result {
    result_kind kind = result_kind::passed;
    std::string note;  // failed_with_note: the note; measured: the measurement text;
                       // ignored: the message of a skip at run time
};

struct completed_test {
    const test_case* test = nullptr;
    test_result result;
    std::optional<std::chrono::duration<double>> exec_time;  // when timing is on
    captured_output output;                                  // captured bytes
    // Tries that failed before this one (with retries); their output comes
    // first in `output`.
    std::size_t failed_tries = 0;
};

// A test that passed only when it was tried again is flaky: it passes,
// reported with this note, unless flaky tests are to fail.
inline bool flaky(const completed_test& done) {
    return done.failed_tries > 0 && done.result.kind == result_kind::passed;
}
inline std::string flaky_note(const completed_test& done) {
    return "flaky: passed on try " + std::to_string(done.failed_tries + 1);
}


// The message an ignored test is reported with: the one its body gave when
// it skipped itself at run time, else the one in its record.
inline std::optional<std::string_view> ignore_message(const completed_test& done) {
    if (!done.result.note.empty()) return done.result.note;
    return done.test->ignore_message;
}

struct run_started_event {
    std::size_t test_count = 0;
    std::optional<std::uint64_t> shuffle_seed;
};

// What the summary needs; kept by the runner while tests run.
struct run_summary {
    std::size_t total = 0;
    std::size_t passed = 0;
    std::size_t failed = 0;
    std::size_t ignored = 0;
    std::size_t measured = 0;
    std::size_t filtered_out = 0;
    std::vector<completed_test> successes = {};      // completion order
    std::vector<completed_test> failures = {};       // failed and failed with a note
    std::vector<completed_test> time_failures = {};  // failed by time limit
    std::vector<const test_case*> ignores = {};
    std::vector<completed_test> flaky = {};  // passed on a retry, with the failed tries' output
    std::optional<std::chrono::duration<double>> elapsed = {};
    bool succeeded() const { return failed == 0; }
};

// The long-running notice names the runner's deadline, in seconds.
inline constexpr int long_running_notice_seconds = 60;

enum class listing_kind { test, benchmark };

struct listing_counts {
    std::size_t tests = 0;
    std::size_t benchmarks = 0;
    std::size_t ignored = 0;
};

// Everything a format may consult besides the events.
struct report_context {
    bool color = false;                  // colour on (after auto was resolved)
    std::size_t concurrency = 1;         // N
    bool show_output = false;            // --show-output: the output of passed tests too
    std::optional<time_options> time{};  // timing on: the thresholds of each kind of test
};

// The files that listen to a run besides the report: the log file and a
// test engine's XML file.
struct report_files {
    std::optional<std::string> logfile;
    std::optional<std::string> xml_file;
};

// A listener to the events of a run. Every event is pure: a class that
// passes events on (the fan-out) must forward each one, and a new event is
// one more function here and in reporter_base.
class reporter {
public:
    virtual ~reporter() = default;

    virtual void run_started(const run_started_event&) = 0;
    virtual void test_started(const test_case&) = 0;
    // The long-running notice: the test has run for long_running_notice_seconds.
    virtual void test_running_long(const test_case&) = 0;
    virtual void test_finished(const completed_test&) = 0;
    // Returns whether the run succeeded (no test failed).
    virtual bool run_finished(const run_summary& summary) = 0;

    virtual void listing_started() = 0;
    virtual void listing_entry(const test_case&, listing_kind) = 0;
    virtual void listing_finished(const listing_counts&) = 0;
};

// What the report formats derive from: each event does nothing unless the
// format overrides it.
class reporter_base : public reporter {
public:
    void run_started(const run_started_event&) override {}
    void test_started(const test_case&) override {}
    void test_running_long(const test_case&) override {}
    void test_finished(const completed_test&) override {}
    bool run_finished(const run_summary& summary) override { return summary.succeeded(); }

    void listing_started() override {}
    void listing_entry(const test_case&, listing_kind) override {}
    void listing_finished(const listing_counts&) override {}
};

// The reporter of the format named `format` (a row of format_table.cpp),
// writing to `out` (flushed as each event ends), with each of `files` as one
// more listener.
std::unique_ptr<reporter> make_reporter(std::string_view format, const report_context& context, output& out,
                                        const report_files& files = {});

}  // namespace runner
