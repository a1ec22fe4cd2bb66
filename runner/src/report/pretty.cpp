// The pretty console format: one line per test.

#include <cstdio>

#include "report/console_common.hpp"
#include "report/events.hpp"
#include "runner/format.hpp"

namespace runner {
namespace {

// Prints each test as a head, a result word and, when one was measured, a time, all to one output.
// With a concurrency of 1, test_started writes the head and test_finished completes that line;
// otherwise test_finished writes the whole line, so that tests running at once cannot mix their
// lines. After the last test, run_finished writes the collected sections and the summary, and
// returns the summary's verdict.
class pretty_reporter final : public reporter_base {
public:
    pretty_reporter(const report_context& context, output& out) : context_(context), out_(out) {}

    void run_started(const run_started_event& event) override { write_run_start(out_, event); }

    void test_started(const test_case& test) override {
        // Serially, the name shows while the test runs, so a hang is visible.
        if (context_.concurrency == 1) out_.write(test_line_head(test));
    }

    void test_running_long(const test_case& test) override {
        out_.write(format("test {} has been running for over {} seconds\n", test.name, long_running_notice_seconds));
    }

    void test_finished(const completed_test& done) override {
        // The exact complement of the condition in test_started: if the two drift apart, a head
        // comes out twice or not at all.
        if (context_.concurrency != 1) out_.write(test_line_head(*done.test));
        write_result_word(done);
        // write_time dereferences exec_time unchecked, so this test is its precondition.
        if (done.exec_time) write_time(done);
        out_.write("\n");
    }

    // When this is the first listener of the fanout reporter, the value returned here becomes the
    // result of the whole run.
    bool run_finished(const run_summary& summary) override {
        if (context_.show_output) write_section(out_, "successes", summary.successes);
        if (!summary.failures.empty()) write_section(out_, "failures", summary.failures);
        if (!summary.time_failures.empty()) {
            write_section(out_, "failures (time limit exceeded)", summary.time_failures);
        }
        write_flaky_section(out_, summary);
        write_summary(out_, summary);
        return summary.succeeded();
    }

    void listing_entry(const test_case& test, listing_kind kind) override { write_listing_entry(out_, test, kind); }
    void listing_finished(const listing_counts& counts) override { write_listing_counts(out_, counts); }

private:
    static std::string test_line_head(const test_case& test) {
        // The first match wins, so an ignored test shows no mode even if it is also expected to
        // fail. A test "a::b" that should fail gives "test a::b - should fail ... ".
        const std::string_view mode = test.ignore                    ? ""
                                      : test.should_fail.expected() ? "should fail"
                                      : test.compile_fail           ? "compile fail"
                                      : test.no_run                 ? "compile"
                                                                    : "";
        return mode.empty() ? format("test {} ... ", test.name) : format("test {} - {} ... ", test.name, mode);
    }

    void write_result_word(const completed_test& done) {
        switch (done.result.kind) {
            case result_kind::passed:
                out_.write_colored("ok", color::green);
                if (flaky(done)) out_.write(format(" ({})", flaky_note(done)));
                break;
            case result_kind::failed:
            case result_kind::failed_with_note: out_.write_colored("FAILED", color::red); break;
            case result_kind::time_failed: out_.write_colored("FAILED (time limit exceeded)", color::red); break;
            case result_kind::ignored: {
                // Without a message the word is a bare "ignored"; with the message "slow" it is
                // "ignored, slow".
                const auto message = ignore_message(done);
                out_.write_colored(message ? format("ignored, {}", *message) : "ignored", color::yellow);
                break;
            }
            case result_kind::measured:
                out_.write_colored("bench", color::cyan);
                out_.write(format(": {}", done.result.note));
                break;
        }
    }

    void write_time(const completed_test& done) {
        char text[48];
        std::snprintf(text, sizeof text, "<%.3fs>", done.exec_time->count());
        out_.write(" ");
        // The limits depend on the test's type, and context_.time has to be set whenever a test
        // arrives with an exec_time.
        const time_threshold& limits = context_.time->for_type(done.test->test_type);
        const auto elapsed = *done.exec_time;
        // Both limits are inclusive and compared with the unrounded time. With warn at 0.5 s and
        // critical at 1 s, 0.5 s is yellow and 1 s is red, while 0.4996 s stays plain although it
        // prints as "<0.500s>". The critical limit counts only once the warn limit is reached.
        if (elapsed >= limits.warn) {
            out_.write_colored(text, elapsed >= limits.critical ? color::red : color::yellow);
        } else {
            out_.write(text);
        }
    }

    const report_context context_;  // a copy: the caller's may be a temporary
    output& out_;
};

}  // namespace

std::unique_ptr<reporter> make_pretty_reporter(const report_context& context, output& out) {
    return std::make_unique<pretty_reporter>(context, out);
}

}  // namespace runner
