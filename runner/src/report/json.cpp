// The json format: one object per event, each on a line of its own, written
// the moment the event arrives.
//
// Benchmarks (not part of the fixed event tables) report as
// { "type": "bench", "name": ..., "event": "measured", ... } followed by the
// usual optional members, the measurement text as "message".

#include <cstdint>
#include <span>
#include <vector>

#include "report/events.hpp"
#include "report/json_text.hpp"
#include "report/seconds_text.hpp"
#include "report/text_blocks.hpp"
#include "runner/format.hpp"
#include "runner/text.hpp"

namespace runner {
namespace {

// Members in the order they are added: "{ " key ": " value, ... " }".
class json_line {
public:
    // Returns the line itself so that calls chain; the order of the calls is the order of the
    // members in the output.
    json_line& text(std::string_view key, std::string_view value) {
        open(key);
        quote(value);
        return *this;
    }
    // A text too large to copy (captured output): decoded and escaped block by
    // block as the line is written. `value` must outlive the line.
    json_line& large_text(std::string_view key, const captured_output& value) {
        open(key);
        members_ += '"';
        // The text so far, up to and including the opening quote, becomes the prefix of this
        // value. Only the address of the value is kept, not its bytes.
        large_.push_back({std::move(members_), &value});
        // The closing quote starts the text that follows the value. The assignment also gives the
        // moved-from string a known content again, which the next member is appended to.
        members_ = "\"";
        return *this;
    }
    json_line& texts(std::string_view key, std::span<const std::string_view> values) {
        open(key);
        members_ += '[';
        for (std::size_t i = 0; i < values.size(); ++i) {
            if (i > 0) members_ += ", ";
            quote(values[i]);
        }
        members_ += ']';
        return *this;
    }
    // Numbers and flags go through raw, so they appear without quotes.
    json_line& number(std::string_view key, std::uint64_t value) { return raw(key, std::to_string(value)); }
    json_line& flag(std::string_view key, bool value) { return raw(key, value ? "true" : "false"); }
    json_line& seconds(std::string_view key, std::chrono::duration<double> value) {
        // The text of format_seconds goes in unquoted, so it has to be a valid JSON number by
        // itself.
        return raw(key, format_seconds(value.count()));
    }

    void write(output& out) const {
        // Without a large text the whole line is one string and goes out in a single write.
        if (large_.empty()) return out.write("{ " + members_ + " }\n");
        out.write("{ ");
        // Each prefix ends with an opening quote, its value follows in escaped blocks, and the
        // next prefix or the remaining members begin with the closing quote. A line with one large
        // text is thus written as "{ ", prefix, value, rest.
        for (const auto& [before, value] : large_) {
            out.write(before);
            write_blocks(out, *value, append_json_escaped);
        }
        out.write(members_ + " }\n");
    }

private:
    struct large_member {
        std::string before;  // everything since the previous large text
        const captured_output* value;
    };

    // Names, notes and output may carry stray bytes; a JSON text must not.
    void quote(std::string_view value) {
        members_ += '"';
        // Decoding comes before escaping, so the escaper sees only valid UTF-8 and the bytes it
        // passes through unchanged cannot break the document.
        append_json_escaped(decode_utf8_lossy(value), members_);
        members_ += '"';
    }
    void open(std::string_view key) {
        // The first member gets no comma. After a large text members_ holds at least the closing
        // quote, so the next member is separated from it as usual.
        if (!members_.empty() || !large_.empty()) members_ += ", ";
        // The key is not escaped, so callers must pass plain names without quotes, backslashes or
        // control characters.
        members_ += format("\"{}\": ", key);
    }
    // Copies `value` as it stands, so it must already be JSON. The copy also lets callers pass a
    // temporary string.
    json_line& raw(std::string_view key, std::string_view value) {
        open(key);
        members_ += value;
        return *this;
    }

    // In the order added; write sends these before members_.
    std::vector<large_member> large_;
    // The members since the last large text, or all of them when there is none. The outer braces
    // are added only by write.
    std::string members_;
};

// Keeps no state between events: each override builds its own json_line and writes it before
// returning, so lines appear in the order the events arrive.
class json_reporter final : public reporter_base {
public:
    json_reporter(const report_context& context, output& out) : context_(context), out_(out) {}

    void run_started(const run_started_event& event) override {
        json_line line;
        line.text("type", "suite").text("event", "started").number("test_count", event.test_count);
        // The seed is a member only when the run is shuffled; a reader must accept a line without
        // it.
        if (event.shuffle_seed) line.number("shuffle_seed", *event.shuffle_seed);
        line.write(out_);
    }

    void test_started(const test_case& test) override {
        // The temporary line lives until the end of the full expression, so the chained references
        // stay valid through write.
        json_line().text("type", "test").text("event", "started").text("name", test.name).write(out_);
    }

    void test_running_long(const test_case& test) override {
        json_line().text("type", "test").text("event", "timeout").text("name", test.name).write(out_);
    }

    void test_finished(const completed_test& done) override {
        const result_kind kind = done.result.kind;
        json_line line;
        line.text("type", kind == result_kind::measured ? "bench" : "test").text("name", done.test->name);
        line.text("event", event_word(kind));
        if (done.exec_time) line.seconds("exec_time", *done.exec_time);
        // Output of a plain pass is left out unless it was asked for. A flaky test has the kind
        // passed too, but its output holds the failed tries, so it is always included when not
        // empty.
        if (!done.output.empty() && (kind != result_kind::passed || context_.show_output || flaky(done))) {
            // Only a pointer to done.output is stored; the caller's `done` outlives the write at
            // the end of this function.
            line.large_text("stdout", done.output);
        }
        // The event word is "failed" for three kinds, and the member added here tells them apart:
        // "message" for a note, "reason" for the time limit, and neither for a plain failure.
        switch (kind) {
            case result_kind::failed_with_note: line.text("message", done.result.note); break;
            case result_kind::time_failed: line.text("reason", "time limit exceeded"); break;
            case result_kind::ignored:
                // No member is added when neither the run nor the test's record gave a message.
                if (const auto message = ignore_message(done)) line.text("message", *message);
                break;
            case result_kind::measured:
                if (!done.result.note.empty()) line.text("message", done.result.note);
                break;
            case result_kind::passed:
                // The event stays "ok". With failed_tries = 2 the line gains "flaky": true and the
                // message "flaky: passed on try 3".
                if (flaky(done)) line.flag("flaky", true).text("message", flaky_note(done));
                break;
            case result_kind::failed: break;
        }
        line.write(out_);
    }

    bool run_finished(const run_summary& summary) override {
        json_line line;
        line.text("type", "suite").text("event", summary.succeeded() ? "ok" : "failed");
        line.number("passed", summary.passed)
            .number("failed", summary.failed)
            .number("ignored", summary.ignored)
            .number("measured", summary.measured)
            .number("filtered_out", summary.filtered_out);
        // Absent when the summary carries no elapsed time, rather than written as zero.
        if (summary.elapsed) line.seconds("exec_time", *summary.elapsed);
        line.write(out_);
        return summary.succeeded();
    }

    void listing_started() override { json_line().text("type", "suite").text("event", "discovery").write(out_); }

    void listing_entry(const test_case& test, listing_kind kind) override {
        json_line line;
        // Unlike a finished test, a listed one has an "ignore_message" member even without a
        // message; it is then an empty string.
        line.text("type", kind == listing_kind::test ? "test" : "benchmark")
            .text("event", "discovered")
            .text("name", test.name)
            .flag("ignore", test.ignore)
            .text("ignore_message", test.ignore_message.value_or(""))
            .text("source_path", test.source_path)
            .number("start_line", test.start_line)
            .number("start_col", test.start_col)
            .number("end_line", test.end_line)
            .number("end_col", test.end_col);
        // Only a test with tags has the member, so a listing without any is as it always was.
        if (!test.tags.empty()) line.texts("tags", test.tags);
        line.write(out_);
    }

    void listing_finished(const listing_counts& counts) override {
        json_line line;
        // The total is the sum of tests and benchmarks, and the ignored count is not added to it:
        // 5 tests, 2 benchmarks and 3 ignored give a total of 7.
        line.text("type", "suite")
            .text("event", "completed")
            .number("tests", counts.tests)
            .number("benchmarks", counts.benchmarks)
            .number("total", counts.tests + counts.benchmarks)
            .number("ignored", counts.ignored);
        line.write(out_);
    }

private:
    static std::string_view event_word(result_kind kind) {
        // The failing kinds leave the switch and share the return below it. With no default case,
        // a compiler that warns about unhandled enumerators will point here when a kind is added.
        switch (kind) {
            case result_kind::passed: return "ok";
            case result_kind::ignored: return "ignored";
            case result_kind::measured: return "measured";
            case result_kind::failed:
            case result_kind::failed_with_note:
            case result_kind::time_failed: break;
        }
        return "failed";
    }

    const report_context context_;  // a copy: the caller's may be a temporary
    output& out_;
};

}  // namespace

std::unique_ptr<reporter> make_json_reporter(const report_context& context, output& out) {
    return std::make_unique<json_reporter>(context, out);
}

}  // namespace runner
