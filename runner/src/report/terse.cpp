// The terse console format: one character per test.

#include <optional>
#include <string>

#include "report/console_common.hpp"
#include "report/events.hpp"
#include "runner/format.hpp"

namespace runner {
namespace {

// Results per line before the line is closed with the progress count.
constexpr std::size_t line_width = 87;

// Writes a coloured mark for each test that passes, is measured or is ignored, and a full line
// with the name for each failure. Two counters drive the layout: written_ grows over the whole
// run, on_line_ counts the marks on the open line and returns to zero when it is closed.
class terse_reporter final : public reporter_base {
public:
    terse_reporter(const report_context& context, output& out) : context_(context), out_(out) {}

    void run_started(const run_started_event& event) override {
        // The denominator of the progress count, so it has to be set before the first result
        // arrives.
        total_ = event.test_count;
        write_run_start(out_, event);
    }

    void test_running_long(const test_case& test) override {
        // A line of its own, also when results are pending on the current one.
        if (on_line_ > 0) close_line();
        out_.write(format("test {} has been running for over {} seconds\n", test.name, long_running_notice_seconds));
    }

    void test_finished(const completed_test& done) override {
        switch (done.result.kind) {
            case result_kind::passed:
            case result_kind::measured: write_mark(".", color::green); break;
            case result_kind::ignored: write_mark("i", color::yellow); break;
            case result_kind::failed:
            case result_kind::failed_with_note:
            case result_kind::time_failed:
                // Closing comes before counting, so the progress count covers just the marks on
                // that line. After three marks of ten tests, a failure first ends the line with "
                // 3/10", then takes its own line and raises written_ to 4; on_line_ stays 0.
                if (on_line_ > 0) close_line();
                ++written_;
                out_.write(format("{} --- ", done.test->name));
                out_.write_colored("FAILED", color::red);
                out_.write("\n");
                break;
        }
        if (done.result.kind == result_kind::ignored) {
            last_ignored_ = done.test;
            const auto message = ignore_message(done);
            // An ignored test without a message clears the one kept from an earlier test, so that
            // pointer and message belong to the same test.
            last_ignore_message_ = message ? std::optional<std::string>(*message) : std::nullopt;
        }
    }

    bool run_finished(const run_summary& summary) override {
        if (context_.show_output) write_section(out_, "successes", summary.successes);
        // Time failures count as failures but are not listed here.
        if (!summary.succeeded()) write_section(out_, "failures", summary.failures);
        write_flaky_section(out_, summary);
        write_summary(out_, summary);
        // With a total of one, the remembered test can only be the one that was ignored.
        if (summary.total == 1 && summary.ignored == 1 && last_ignored_ != nullptr && last_ignore_message_) {
            out_.write(format("test: {}, ignore_message: {}\n\n", last_ignored_->name, *last_ignore_message_));
        }
        return summary.succeeded();
    }

    void listing_entry(const test_case& test, listing_kind kind) override { write_listing_entry(out_, test, kind); }

private:
    void write_mark(std::string_view mark, color c) {
        out_.write_colored(mark, c);
        ++written_;
        // A full line is closed at once, not at the next mark: of 100 passing tests, the 87th is
        // followed by " 87/100" and the 88th starts a new line. So on_line_ is above zero only
        // while a line is open.
        if (++on_line_ == line_width) close_line();
    }

    void close_line() {
        out_.write(format(" {}/{}\n", written_, total_));
        on_line_ = 0;
    }

    const report_context context_;  // a copy: the caller's may be a temporary
    output& out_;
    std::size_t total_ = 0;
    std::size_t written_ = 0;
    std::size_t on_line_ = 0;
    // Not a copy: the test has to stay alive until run_finished has read its name.
    const test_case* last_ignored_ = nullptr;
    std::optional<std::string> last_ignore_message_;
};

}  // namespace

std::unique_ptr<reporter> make_terse_reporter(const report_context& context, output& out) {
    return std::make_unique<terse_reporter>(context, out);
}

}  // namespace runner
