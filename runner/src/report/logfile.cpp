// The log file: one plain line per result, beside whatever format reports.

#include <cstdio>
#include <string>
#include <string_view>

#include "report/logfile.hpp"
#include "runner/format.hpp"

namespace runner {
namespace {

// Overrides only the finished test and the listing entry. The other events keep the empty bodies
// of reporter_base, so the file gets no header or summary and run_finished still returns the
// summary's verdict.
class logfile_reporter final : public reporter_base {
public:
    // Opening happens here, so a path that cannot be created throws output_error before any test
    // is reported.
    explicit logfile_reporter(const std::string& path) : file_("log file", path) {}

    void test_finished(const completed_test& done) override {
        std::string line = result_text(done) + " " + std::string(done.test->name);
        if (done.exec_time) {
            // As the console shows it: seconds with three decimals.
            char time[48];
            // A time of 1.5 seconds becomes " <1.500s>". snprintf is bounded by the buffer, so an
            // enormous value would be cut short rather than overrun it.
            std::snprintf(time, sizeof time, " <%.3fs>", done.exec_time->count());
            line += time;
        }
        file_.write(line + "\n");
    }

    void listing_entry(const test_case& test, listing_kind kind) override {
        file_.write(format("{} {}\n", kind == listing_kind::test ? "test" : "benchmark", test.name));
    }

private:
    // One line per result: a note's line breaks (and the indentation after
    // them) become single spaces.
    static std::string one_line(std::string_view text) {
        std::string line;
        for (std::size_t at = 0; at < text.size(); ++at) {
            const bool line_break = text[at] == '\n';
            // The break turns into one space and the inner loop skips the spaces after it, so "a\n
            // b" becomes "a b". Two breaks in a row give two spaces, and tabs are kept.
            line += line_break ? ' ' : text[at];
            while (line_break && at + 1 < text.size() && text[at + 1] == ' ') ++at;
        }
        return line;
    }

    static std::string result_text(const completed_test& done) {
        switch (done.result.kind) {
            // A retried pass reads "ok (flaky: passed on try 2)" after one failed try.
            case result_kind::passed: return flaky(done) ? format("ok ({})", flaky_note(done)) : "ok";
            case result_kind::failed: return "failed";
            case result_kind::failed_with_note: return format("failed: {}", one_line(done.result.note));
            case result_kind::time_failed: return "failed (time limit exceeded)";
            case result_kind::measured: return format("bench: {}", done.result.note);
            case result_kind::ignored:
                if (const auto message = ignore_message(done)) return format("ignored: {}", *message);
                return "ignored";
        }
        return {};
    }

    file_output file_;
};

}  // namespace

std::unique_ptr<reporter> make_logfile_reporter(const std::string& path) {
    return std::make_unique<logfile_reporter>(path);
}

}  // namespace runner
