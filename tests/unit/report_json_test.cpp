/*
 * Checks the JSON reporter's output, one object to a line, and the two text helpers for it,
 * escape_json and format_seconds. Events are sent to a reporter made by make_reporter("json"),
 * which writes into a string_output, and the text is compared byte by byte, spaces and key order
 * included. A separate test parses the lines with nlohmann::ordered_json to show that keys, texts
 * and times survive the round trip. Tables of named rows drive the result lines, the escapes and
 * the number formats.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <limits>
#include <memory>
#include <nlohmann/json.hpp>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "row_name.hpp"
#include "report/events.hpp"
#include "report/seconds_text.hpp"
#include "report/json_text.hpp"

namespace {

using runner::completed_test;
using runner::result_kind;
using runner::test_case;
using runner::test_type;
using seconds = std::chrono::duration<double>;

// Splits at line breaks and drops them. A final line break adds no empty line, so the size is the
// number of lines written.
std::vector<std::string> lines_of(const std::string& text) {
    std::vector<std::string> lines;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    return lines;
}

// Members are destroyed in reverse order, so the reporter goes before the output and the context
// it was made with. GoogleTest builds a new fixture for each test, so no text carries over from
// one test to the next.
class json_report : public testing::Test {
protected:
    runner::report_context context{.concurrency = 1};
    runner::string_output out;
    std::unique_ptr<runner::reporter> made;
    // Made on first use, so that a test sets the context first.
    runner::reporter& report() {
        if (!made) made = runner::make_reporter("json", context, out);
        return *made;
    }
};

TEST_F(json_report, run_start_names_the_seed_only_when_shuffling) {
    report().run_started({15, std::nullopt});
    // The largest 64-bit value has to appear with all its digits; passed through a double it would
    // be rounded to 18446744073709551616.
    report().run_started({2, std::uint64_t{18446744073709551615u}});
    EXPECT_EQ(out.text(),
              R"({ "type": "suite", "event": "started", "test_count": 15 })"
              "\n"
              R"({ "type": "suite", "event": "started", "test_count": 2, "shuffle_seed": 18446744073709551615 })"
              "\n");
}

TEST_F(json_report, start_and_timeout_lines) {
    const test_case test{.name = "slow_one", .test_type = test_type::integration_test};
    report().test_started(test);
    // A test that runs long gets a "timeout" event, which is a notice and not a result: the line
    // carries neither an outcome nor a time.
    report().test_running_long(test);
    EXPECT_EQ(out.text(),
              R"({ "type": "test", "event": "started", "name": "slow_one" })"
              "\n"
              R"({ "type": "test", "event": "timeout", "name": "slow_one" })"
              "\n");
}

// The return value and the "ok" or "failed" event both follow the number of failed tests. The
// total is set but does not appear in the line.
TEST_F(json_report, run_end_counts_and_elapsed_time) {
    runner::run_summary summary;
    summary.total = 6;
    summary.passed = 3;
    summary.ignored = 2;
    summary.measured = 1;
    summary.filtered_out = 9;
    summary.elapsed = seconds(1.5);
    EXPECT_TRUE(report().run_finished(summary));
    summary.failed = 1;
    // Without an elapsed time the exec_time member is left out, not written as 0 or null.
    summary.elapsed.reset();
    EXPECT_FALSE(report().run_finished(summary));
    EXPECT_EQ(out.text(),
              R"({ "type": "suite", "event": "ok", "passed": 3, "failed": 0, "ignored": 2, "measured": 1, )"
              R"("filtered_out": 9, "exec_time": 1.5 })"
              "\n"
              R"({ "type": "suite", "event": "failed", "passed": 3, "failed": 1, "ignored": 2, "measured": 1, )"
              R"("filtered_out": 9 })"
              "\n");
}

// One finished test as the reporter is told of it, and the line it has to write. An empty optional
// or an empty text stands for something that was not given, and its member is then missing from
// the line.
struct result_row {
    const char* name;
    result_kind kind;
    // Text that came with the result, such as a failure message, a reason for skipping or a
    // measurement. It ends up in the "message" member.
    std::string note;
    std::optional<double> exec_time;
    std::string output;
    bool show_output;
    // The message the test was registered with. It is written for an ignored test only when the
    // result has no note of its own.
    std::optional<std::string_view> ignore_message;
    std::string line;  // without the line break
};

class json_result : public testing::TestWithParam<result_row> {};

// The optional members follow the event in a fixed order: exec_time, stdout, then message or
// reason. A row compares the whole line, so a member in another place fails even though the JSON
// would mean the same.
TEST_P(json_result, writes_optional_members_in_order) {
    const result_row& row = GetParam();
    // Each row makes its own reporter because show_output differs between rows.
    const runner::report_context context{.concurrency = 1, .show_output = row.show_output};
    runner::string_output out;
    const test_case test{.name = "t", .ignore_message = row.ignore_message, .test_type = test_type::integration_test};
    // The record points at the test and does not own it, so the test has to live until
    // test_finished returns.
    completed_test done{&test, {row.kind, row.note}, std::nullopt, row.output};
    if (row.exec_time) done.exec_time = seconds(*row.exec_time);

    runner::make_reporter("json", context, out)->test_finished(done);

    EXPECT_EQ(out.text(), row.line + "\n");
    // Checks the syntax of the expected line itself, so that a slip in the table is found as well.
    EXPECT_TRUE(nlohmann::ordered_json::accept(row.line)) << "not one JSON value: " << row.line;
}

// U+FFFD in UTF-8, which stands in the output for a byte that is not valid UTF-8.
const std::string replacement = "\xEF\xBF\xBD";

// The output of a failed test is written even when show_output is false, that of a passed test
// only when it is true. A test over its time limit is an ordinary "failed" event with a reason
// added, and a measured one changes the type to "bench". In the last row the literal is split
// after \xFF because the letter b would otherwise be read as another hex digit.
INSTANTIATE_TEST_SUITE_P(
    table, json_result,
    testing::Values(
        result_row{"passed", result_kind::passed, "", {}, "", false, {},
                   R"({ "type": "test", "name": "t", "event": "ok" })"},
        result_row{"passed_output_hidden", result_kind::passed, "", {}, "chatter\n", false, {},
                   R"({ "type": "test", "name": "t", "event": "ok" })"},
        result_row{"passed_output_shown", result_kind::passed, "", {}, "chatter\n", true, {},
                   R"({ "type": "test", "name": "t", "event": "ok", "stdout": "chatter\n" })"},
        result_row{"passed_timed", result_kind::passed, "", 0.5, "", false, {},
                   R"({ "type": "test", "name": "t", "event": "ok", "exec_time": 0.5 })"},
        result_row{"failed_without_output", result_kind::failed, "", {}, "", false, {},
                   R"({ "type": "test", "name": "t", "event": "failed" })"},
        result_row{"failed_timed_with_output", result_kind::failed, "", 2.0, "line 1\nline 2\n", false, {},
                   R"({ "type": "test", "name": "t", "event": "failed", "exec_time": 2, )"
                   R"("stdout": "line 1\nline 2\n" })"},
        result_row{"failed_with_note", result_kind::failed_with_note, "expected \"x\"", {}, "out", false, {},
                   R"({ "type": "test", "name": "t", "event": "failed", "stdout": "out", )"
                   R"("message": "expected \"x\"" })"},
        result_row{"time_limit", result_kind::time_failed, "", 1.25, "slow\n", false, {},
                   R"({ "type": "test", "name": "t", "event": "failed", "exec_time": 1.25, "stdout": "slow\n", )"
                   R"("reason": "time limit exceeded" })"},
        result_row{"ignored", result_kind::ignored, "", {}, "", false, {},
                   R"({ "type": "test", "name": "t", "event": "ignored" })"},
        result_row{"ignored_with_message", result_kind::ignored, "", {}, "", false, "not on\tFridays",
                   R"({ "type": "test", "name": "t", "event": "ignored", "message": "not on\tFridays" })"},
        // A skip at run time gives its own message.
        result_row{"skipped_at_run_time", result_kind::ignored, "no network here", {}, "", false, "not on Fridays",
                   R"({ "type": "test", "name": "t", "event": "ignored", "message": "no network here" })"},
        result_row{"measured", result_kind::measured, "12 ns/iter", {}, "", false, {},
                   R"({ "type": "bench", "name": "t", "event": "measured", "message": "12 ns/iter" })"},
        result_row{"invalid_utf8_output", result_kind::failed, "", {}, "a\xFF" "b", false, {},
                   R"({ "type": "test", "name": "t", "event": "failed", "stdout": "a)" + replacement + R"(b" })"}),
    row_name{});

// Listing lines have no optional members, unlike result lines: a missing ignore message is written
// as an empty string and an unset position as 0.
TEST_F(json_report, listing_lines) {
    // The path has a single backslash, which must come out doubled in the JSON text.
    const test_case plain{.name = "alpha",
                          .source_path = R"(tests\handoff_integration.cpp)",
                          .start_line = 97,
                          .start_col = 4,
                          .end_line = 97,
                          .end_col = 9,
                          .test_type = test_type::integration_test};
    const test_case ignored{.name = "beta", .ignore = true, .ignore_message = "flaky", .source_path = "b.cpp"};
    const test_case bench{.name = "gamma", .source_path = "c.cpp", .bench = true};
    report().listing_started();
    report().listing_entry(plain, runner::listing_kind::test);
    report().listing_entry(ignored, runner::listing_kind::test);
    // The listing kind gives the line its type, so the same call writes "benchmark" here and
    // "test" above.
    report().listing_entry(bench, runner::listing_kind::benchmark);
    // The total is tests plus benchmarks, 2 + 1 = 3. The ignored test is already among the tests
    // and is not added again.
    report().listing_finished({.tests = 2, .benchmarks = 1, .ignored = 1});
    EXPECT_EQ(out.text(),
              R"({ "type": "suite", "event": "discovery" })"
              "\n"
              R"({ "type": "test", "event": "discovered", "name": "alpha", "ignore": false, "ignore_message": "", )"
              R"("source_path": "tests\\handoff_integration.cpp", "start_line": 97, "start_col": 4, )"
              R"("end_line": 97, "end_col": 9 })"
              "\n"
              R"({ "type": "test", "event": "discovered", "name": "beta", "ignore": true, "ignore_message": "flaky", )"
              R"("source_path": "b.cpp", "start_line": 0, "start_col": 0, "end_line": 0, "end_col": 0 })"
              "\n"
              R"({ "type": "benchmark", "event": "discovered", "name": "gamma", "ignore": false, "ignore_message": "", )"
              R"("source_path": "c.cpp", "start_line": 0, "start_col": 0, "end_line": 0, "end_col": 0 })"
              "\n"
              R"({ "type": "suite", "event": "completed", "tests": 2, "benchmarks": 1, "total": 3, "ignored": 1 })"
              "\n");
}

// What a JSON reader makes of the lines: the same keys in the same order, the
// original text back, and times that read back to the measured double.
TEST_F(json_report, every_line_reads_back_with_keys_in_order) {
    // Mixes quotes, backslashes, control characters and UTF-8 sequences of two, three and four
    // bytes. The NUL is added as a separate string because a conversion from a literal would stop
    // at it.
    const std::string awkward = std::string("q\"b\\s/\x01\x1f\x7f\t\r\n\b\f \xC3\xA9\xE2\x82\xAC\xF0\x9F\x98\x80 ") +
                                std::string(1, '\0') + "end";
    const test_case test{.name = awkward, .ignore_message = awkward, .test_type = test_type::unit_test};
    // The sum is 0.30000000000000004 and not 0.3, so it reads back equal only if all 17 digits are
    // written.
    const double exec_time = 0.1 + 0.2;
    // Has to come before the first report() call, which makes the reporter from this context.
    context.show_output = true;

    // The order of these calls decides the order of the lines: the checks below count on the
    // result at index 2, the listing entry at 4 and the end of the run at 5.
    report().run_started({1, 42});
    report().test_started(test);
    // The byte 0xFE occurs in no valid UTF-8 text, so the output must come back with the
    // replacement character at its end.
    report().test_finished({&test, {result_kind::failed_with_note, awkward}, seconds(exec_time), awkward + "\xFE"});
    report().test_running_long(test);
    report().listing_entry(test, runner::listing_kind::test);
    runner::run_summary summary;
    summary.total = 1;
    summary.failed = 1;
    summary.elapsed = seconds(1e-9);
    report().run_finished(summary);

    // One list of keys for each call above, in the same order.
    const std::vector<std::vector<std::string>> keys{
        {"type", "event", "test_count", "shuffle_seed"},
        {"type", "event", "name"},
        {"type", "name", "event", "exec_time", "stdout", "message"},
        {"type", "event", "name"},
        {"type", "event", "name", "ignore", "ignore_message", "source_path", "start_line", "start_col", "end_line",
         "end_col"},
        {"type", "event", "passed", "failed", "ignored", "measured", "filtered_out", "exec_time"}};
    const std::vector<std::string> lines = lines_of(out.text());
    // This also shows that line breaks inside the texts were escaped, since a raw one would split
    // its line and raise the count.
    ASSERT_EQ(lines.size(), keys.size()) << out.text();
    for (std::size_t i = 0; i < lines.size(); ++i) {
        SCOPED_TRACE(lines[i]);
        // ordered_json keeps the keys in the order of the text; plain nlohmann::json would sort
        // them and hide a wrong order.
        const auto parsed = nlohmann::ordered_json::parse(lines[i]);
        std::vector<std::string> got;
        for (const auto& item : parsed.items()) got.push_back(item.key());
        EXPECT_EQ(got, keys[i]);
    }
    const auto result = nlohmann::ordered_json::parse(lines[2]);
    EXPECT_EQ(result["name"], awkward);
    EXPECT_EQ(result["message"], awkward);
    EXPECT_EQ(result["stdout"], awkward + replacement);
    // An exact comparison is meant here: the written digits must give back the very same double.
    EXPECT_EQ(result["exec_time"].get<double>(), exec_time);
    EXPECT_EQ(nlohmann::ordered_json::parse(lines[4])["ignore_message"], awkward);
    EXPECT_EQ(nlohmann::ordered_json::parse(lines[5])["exec_time"].get<double>(), 1e-9);
}

// The texts are std::string so that a row can hold a NUL byte, at which a plain C string would
// end.
struct escape_row {
    const char* name;
    std::string text;
    std::string escaped;
};

class json_escape : public testing::TestWithParam<escape_row> {};

// DEL, byte 0x7F, counts as a control and is escaped too. Bytes above it pass unchanged, even the
// pair C2 80, which encodes the control character U+0080.
TEST_P(json_escape, escapes_quotes_backslashes_and_controls_only) {
    EXPECT_EQ(runner::escape_json(GetParam().text), GetParam().escaped);
}

INSTANTIATE_TEST_SUITE_P(
    table, json_escape,
    testing::Values(escape_row{"plain", "name_1 ok", "name_1 ok"}, escape_row{"empty", "", ""},
                    escape_row{"quote", R"(say "hi")", R"(say \"hi\")"},
                    escape_row{"backslash", R"(a\b\\)", R"(a\\b\\\\)"},
                    escape_row{"short_escapes", "\b\t\n\f\r", R"(\b\t\n\f\r)"},
                    escape_row{"nul", std::string(1, '\0'), R"(\u0000)"},
                    escape_row{"other_controls", "\x01\x0b\x0e\x1b\x1f", R"(\u0001\u000b\u000e\u001b\u001f)"},
                    escape_row{"del", "\x7f", R"(\u007f)"},
                    escape_row{"slash_and_space", "a/b ~", "a/b ~"},
                    escape_row{"non_ascii_unchanged", "\xC3\xA9\xE2\x82\xAC\xF0\x9F\x98\x80\xC2\x80",
                               "\xC3\xA9\xE2\x82\xAC\xF0\x9F\x98\x80\xC2\x80"}),
    row_name{});

// Long plain runs are skipped many bytes at a time: a byte that needs
// escaping is found wherever it stands among them.
TEST(json_escape_scan, finds_every_byte_at_every_position) {
    constexpr std::size_t length = 48;
    // The counter is an int because an 8-bit one could never reach 256 and the loop would not end.
    for (int byte = 0; byte < 256; ++byte) {
        const std::string alone(1, static_cast<char>(byte));
        for (std::size_t at = 0; at < length; ++at) {
            const std::string before(at, 'x');
            const std::string after(length - at - 1, 'x');
            // The byte escaped alone is the reference, so this tests that its surroundings make no
            // difference, not which escape is right. For a line feed at position 5 the result must
            // be 5 plain letters, \n as two characters, and 42 more letters.
            ASSERT_EQ(runner::escape_json(before + alone + after), before + runner::escape_json(alone) + after)
                << "byte " << byte << " at " << at;
        }
    }
}

struct seconds_row {
    const char* name;
    double value;
    std::string text;
};

class json_seconds : public testing::TestWithParam<seconds_row> {};

// The text has just as many digits as are needed to read back the same double, so 0.1 stays "0.1"
// while 0.1 + 0.2 needs 17 digits.
TEST_P(json_seconds, shortest_fixed_notation) {
    EXPECT_EQ(runner::format_seconds(GetParam().value), GetParam().text);
}

// Infinity and NaN have no JSON number and are written as 0, and negative zero loses its sign. The
// literal 9007199254740993 is 2^53 + 1, which no double can hold, so it is already rounded to
// 9007199254740992 before it is formatted.
INSTANTIATE_TEST_SUITE_P(
    table, json_seconds,
    testing::Values(seconds_row{"whole", 2.0, "2"}, seconds_row{"zero", 0.0, "0"},
                    seconds_row{"negative_zero", -0.0, "0"}, seconds_row{"small", 0.0123456, "0.0123456"},
                    seconds_row{"tenth", 0.1, "0.1"},
                    seconds_row{"sum_with_rounding", 0.1 + 0.2, "0.30000000000000004"},
                    seconds_row{"third", 1.0 / 3.0, "0.3333333333333333"}, seconds_row{"mixed", 123.456, "123.456"},
                    seconds_row{"micro", 1e-6, "0.000001"}, seconds_row{"nano", 2.5e-9, "0.0000000025"},
                    seconds_row{"large", 1e21, "1000000000000000000000"},
                    seconds_row{"max_exact_integer", 9007199254740993.0, "9007199254740992"},
                    seconds_row{"infinity", std::numeric_limits<double>::infinity(), "0"},
                    seconds_row{"nan", std::numeric_limits<double>::quiet_NaN(), "0"}),
    row_name{});

// The smallest and largest doubles need the longest texts, more than 300 digits without an
// exponent, so a buffer or precision that is too small would show here.
TEST(json_seconds_extremes, never_use_an_exponent_and_read_back_exactly) {
    for (const double value : {std::numeric_limits<double>::denorm_min(), std::numeric_limits<double>::min(),
                               std::numeric_limits<double>::epsilon(), 1e-300, 1.7e300,
                               std::numeric_limits<double>::max()}) {
        const std::string text = runner::format_seconds(value);
        SCOPED_TRACE(text);
        EXPECT_EQ(text.find_first_of("eE"), std::string::npos);
        EXPECT_EQ(std::strtod(text.c_str(), nullptr), value);  // stod rejects subnormals
        // A JSON reader has to arrive at the same double as the C library does.
        EXPECT_EQ(nlohmann::json::parse(text).get<double>(), value);
    }
    // The smallest subnormal is about 4.94e-324, but the single digit 5 is enough to identify it.
    // It stands at the 324th decimal place, after 323 zeros.
    EXPECT_EQ(runner::format_seconds(std::numeric_limits<double>::denorm_min()),
              "0." + std::string(323, '0') + "5");
}

}  // namespace
