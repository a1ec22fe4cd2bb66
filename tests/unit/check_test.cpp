// The checks of test bodies, in process: each case's exact failure message
// (or that it passes), floating-point values, rows, matchers and run-time
// skips.

#include <gtest/gtest.h>

#include <array>
#include <cstdint>
#include <functional>
#include <iostream>
#include <limits>
#include <list>
#include <memory>
#include <optional>
#include <regex>
#include <set>
#include <source_location>
#include <sstream>
#include <stdexcept>
#include <string>
#include <string_view>
#include <thread>
#include <utility>
#include <vector>

#include "row_name.hpp"
#include "runner/capture.hpp"
#include "runner/check.hpp"
#include "runner/context.hpp"
#include "runner/matchers.hpp"
#include "scheduler.hpp"

namespace {

using namespace std::string_literals;

// NaN compares unequal even to itself, so an equality check of `nan` with `nan` fails although
// both sides print the same.
constexpr double nan = std::numeric_limits<double>::quiet_NaN();
constexpr double inf = std::numeric_limits<double>::infinity();

// A type with a comparison but no debug form.
struct opaque {
    int value;
    // The comparison lets `REQUIRE_EQ` compile for this type. Its report shows `{?}` on both
    // sides, so the differing values 1 and 2 cannot be told apart there.
    bool operator==(const opaque&) const = default;
};

// The numbers are written out because the expected message for a failed comparison shows them:
// `left: 1` and `right: 2`.
enum class colour { red = 1, green = 2 };

void no_throw() {}
// Calls to these helpers are quoted in the expected messages exactly as written, for example
// `throw_runtime("bad index")`, so renaming one means changing the texts in the table too.
void throw_runtime(const char* what) { throw std::runtime_error(what); }
// An `int` carries no message, so the reports can name only its type, and a check for a message
// containing "42" fails.
void throw_int() { throw 42; }
// Throws the runner's own failure from inside an expression, which a `THROWS` check has to let
// through instead of counting it as the exception it waits for.
void inner_require() { REQUIRE(false, "inner check"); }

// A matcher of a test's own.
struct even {
    // A matcher needs just these two members: `matches` gives the verdict, and `describe`
    // completes the sentence "expected `3` to be even", so its text starts with a verb.
    bool matches(int value) const { return value % 2 == 0; }
    std::string describe() const { return "be even"; }
};

// The variable's name appears in the expected messages as the quoted expression, and its value
// appears after `value:`.
const std::string greeting = "hello, world";

struct check_case {
    const char* name;
    std::function<void()> check;
    std::string message;  // empty: the check passes
};

// gtest finds this overload through the parameter's namespace and prints the row's name instead of
// the raw bytes of the struct. It has to stay in the same namespace as the type.
void PrintTo(const check_case& c, std::ostream* out) { *out << c.name; }

// A table of checks whose failure reports, written to standard error, are
// kept in report_.
template <class Case>
class keeps_reports : public testing::TestWithParam<Case> {
protected:
    // The buffer of `std::cerr` is shared by the whole process, so the old one is remembered here
    // and put back in `TearDown`. Without that, `std::cerr` would go on writing into `report_`
    // after the fixture is destroyed.
    void SetUp() override { previous_ = std::cerr.rdbuf(report_.rdbuf()); }
    void TearDown() override { std::cerr.rdbuf(previous_); }

    std::ostringstream report_;
    std::streambuf* previous_ = nullptr;
};

// A check outside a running test: a CHECK fails as REQUIRE does, so both
// families show their message here.
class check_message : public keeps_reports<check_case> {};

TEST_P(check_message, exact_failure_message) {
    const check_case& c = GetParam();
    // The message stays empty when nothing is thrown, which is also how a row says that its check
    // passes, so one comparison serves both outcomes. An exception of another type is not caught
    // here and fails the gtest test.
    std::string message;
    try {
        c.check();
    } catch (const runner::assertion_failure& failure) {
        message = failure.message();
    }
    EXPECT_EQ(message, c.message);
    // The report is written when the check fails.
    if (!c.message.empty()) {
        // The line breaks on both sides require the message to stand on lines of its own in the
        // report, not as part of a longer line.
        EXPECT_NE(report_.str().find("\n" + c.message + "\n"), std::string::npos) << report_.str();
    }
}

const std::string nothing_thrown = "nothing was thrown";

// Failing expressions are quoted as they stand in the source, so even a change of spacing inside a
// lambda can change the expected text. Expressions with commas between braces are wrapped in
// parentheses, because the preprocessor would split them into several macro arguments; those
// parentheses then show up in the quoted text, as in `(std::list{1, 3})`.
INSTANTIATE_TEST_SUITE_P(
    table, check_message,
    testing::Values(
        // The texts of the first checks stay as they are.
        check_case{"eq_integers", [] { REQUIRE_EQ(3, 0); }, "assertion `left == right` failed\n  left: 3\n right: 0"},
        check_case{"condition", [] { REQUIRE(1 > 2); }, "assertion failed: 1 > 2"},
        check_case{"condition_with_message", [] { REQUIRE(false, "got {}", 7); }, "got 7"},
        check_case{"ne_with_message", [] { REQUIRE_NE("a"s, "a"s, "must differ"); },
                   "assertion `left != right` failed: must differ\n  left: \"a\"\n right: \"a\""},

        // Ordering.
        check_case{"lt_passes", [] { REQUIRE_LT(1, 2); }, ""},
        check_case{"lt_fails", [] { REQUIRE_LT(2, 1); }, "assertion `left < right` failed\n  left: 2\n right: 1"},
        check_case{"le_passes_on_equal", [] { REQUIRE_LE(2, 2); }, ""},
        check_case{"le_fails_with_message", [] { REQUIRE_LE(3, 2, "at step {}", 4); },
                   "assertion `left <= right` failed: at step 4\n  left: 3\n right: 2"},
        check_case{"gt_fails_on_equal", [] { REQUIRE_GT(1, 1); }, "assertion `left > right` failed\n  left: 1\n right: 1"},
        check_case{"ge_fails_on_texts", [] { REQUIRE_GE("a"s, "b"s); },
                   "assertion `left >= right` failed\n  left: \"a\"\n right: \"b\""},
        check_case{"ge_passes", [] { REQUIRE_GE(2.5, 2.5); }, ""},

        // Floating-point values: the shortest text that reads back, never a boolean.
        check_case{"eq_doubles_shortest", [] { REQUIRE_EQ(0.1 + 0.2, 0.3); },
                   "assertion `left == right` failed\n  left: 0.30000000000000004\n right: 0.3"},
        check_case{"eq_floats", [] { REQUIRE_EQ(0.1f, 0.2f); }, "assertion `left == right` failed\n  left: 0.1\n right: 0.2"},
        check_case{"eq_long_doubles", [] { REQUIRE_EQ(0.5L, 0.25L); },
                   "assertion `left == right` failed\n  left: 0.5\n right: 0.25"},
        check_case{"eq_nan", [] { REQUIRE_EQ(nan, nan); }, "assertion `left == right` failed\n  left: nan\n right: nan"},
        check_case{"eq_infinities", [] { REQUIRE_EQ(-inf, inf); },
                   "assertion `left == right` failed\n  left: -inf\n right: inf"},
        check_case{"ne_large_and_small", [] { REQUIRE_NE(1e300, 1e300 * 1.0); },
                   "assertion `left != right` failed\n  left: 1e+300\n right: 1e+300"},
        check_case{"lt_zero_and_negative", [] { REQUIRE_LT(0.0, -2.5e-7); },
                   "assertion `left < right` failed\n  left: 0\n right: -2.5e-07"},

        // Values without a debug form, and forms that a conversion used to pick.
        check_case{"no_debug_form", [] { REQUIRE_EQ(opaque{1}, opaque{2}); },
                   "assertion `left == right` failed\n  left: {?}\n right: {?}"},
        check_case{"optional_without_debug_form", [] { REQUIRE_EQ(std::optional<opaque>(), std::optional(opaque{2})); },
                   "assertion `left == right` failed\n  left: None\n right: Some({?})"},
        check_case{"enumeration_as_its_number", [] { REQUIRE_EQ(colour::red, colour::green); },
                   "assertion `left == right` failed\n  left: 1\n right: 2"},
        check_case{"null_text_pointer", [] { REQUIRE_EQ(static_cast<const char*>(nullptr), "x"); },
                   "assertion `left == right` failed\n  left: nullptr\n right: \"x\""},
        // Character arrays of any length show as the text they hold.
        check_case{"text_against_arrays",
                   [] {
                       // The array has eight elements but holds three characters followed by
                       // zeros. The expected `"a\tb"` shows that the text ends at the first zero
                       // and that the tab is escaped.
                       const char word[8] = "a\tb";
                       REQUIRE_EQ("ab"s, word);
                   },
                   "assertion `left == right` failed\n  left: \"ab\"\n right: \"a\\tb\""},

        // Tolerances.
        check_case{"near_absolute_passes", [] { REQUIRE_NEAR(0.1 + 0.2, 0.3, 1e-12); }, ""},
        check_case{"near_absolute_fails", [] { REQUIRE_NEAR(1.0, 1.1, 0.01); },
                   "assertion `left ~= right` failed\n     left: 1\n    right: 1.1\ntolerance: absolute 0.01"},
        // Exact comparison: the report still says what the limit was.
        check_case{"near_zero_tolerance_fails", [] { REQUIRE_NEAR(1.0, 1.5, 0.0); },
                   "assertion `left ~= right` failed\n     left: 1\n    right: 1.5\ntolerance: absolute 0"},
        check_case{"near_relative_passes", [] { REQUIRE_NEAR(1000.0, 1000.5, runner::relative_tolerance(1e-3)); }, ""},
        check_case{"near_relative_fails", [] { REQUIRE_NEAR(100.0f, 101.0f, runner::relative_tolerance(1e-3)); },
                   "assertion `left ~= right` failed\n     left: 100\n    right: 101\ntolerance: relative 0.001"},
        check_case{"near_both_fails_with_message", [] { REQUIRE_NEAR(1.0, 2.0, runner::tolerance(0.5, 0.1), "step {}", 3); },
                   "assertion `left ~= right` failed: step 3\n     left: 1\n    right: 2\n"
                   "tolerance: absolute 0.5, relative 0.1"},
        check_case{"near_either_limit_passes", [] { REQUIRE_NEAR(1.0, 2.0, runner::tolerance(0.5, 0.5)); }, ""},
        check_case{"near_nan_is_near_nothing", [] { REQUIRE_NEAR(nan, nan, 1.0); },
                   "assertion `left ~= right` failed\n     left: nan\n    right: nan\ntolerance: absolute 1"},
        check_case{"near_equal_infinities_pass", [] { REQUIRE_NEAR(inf, inf, 0.0); }, ""},
        check_case{"near_infinity_and_a_number_fail", [] { REQUIRE_NEAR(inf, 1e308, runner::relative_tolerance(1.0)); },
                   "assertion `left ~= right` failed\n     left: inf\n    right: 1e+308\ntolerance: relative 1"},
        check_case{"near_integers", [] { REQUIRE_NEAR(10, 13, 2); },
                   "assertion `left ~= right` failed\n     left: 10\n    right: 13\ntolerance: absolute 2"},

        // Exceptions.
        check_case{"throws_passes", [] { REQUIRE_THROWS(throw_int()); }, ""},
        check_case{"throws_nothing", [] { REQUIRE_THROWS(no_throw()); },
                   "expected `no_throw()` to throw, nothing was thrown"},
        check_case{"throws_nothing_with_message", [] { REQUIRE_THROWS(no_throw(), "for {}", "x"); },
                   "expected `no_throw()` to throw, nothing was thrown: for x"},
        check_case{"throws_as_passes", [] { REQUIRE_THROWS_AS(throw_runtime("bad"), std::runtime_error); }, ""},
        check_case{"throws_as_base_passes", [] { REQUIRE_THROWS_AS(throw_runtime("bad"), std::exception); }, ""},
        check_case{"throws_as_nothing", [] { REQUIRE_THROWS_AS(no_throw(), std::out_of_range); },
                   "expected `no_throw()` to throw std::out_of_range, nothing was thrown"},
        check_case{"throws_as_other_type", [] { REQUIRE_THROWS_AS(throw_runtime("bad index"), std::out_of_range); },
                   "expected `throw_runtime(\"bad index\")` to throw std::out_of_range, it threw std::runtime_error: "
                   "\"bad index\""},
        check_case{"throws_as_not_an_exception_class", [] { REQUIRE_THROWS_AS(throw_int(), std::logic_error); },
                   "expected `throw_int()` to throw std::logic_error, it threw int"},
        check_case{"throws_with_passes", [] { REQUIRE_THROWS_WITH(throw_runtime("bad index 7"), "index"); }, ""},
        check_case{"throws_with_other_message", [] { REQUIRE_THROWS_WITH(throw_runtime("bad\nindex"), "range"); },
                   "expected `throw_runtime(\"bad\\nindex\")` to throw with a message containing \"range\", it threw "
                   "std::runtime_error: \"bad\\nindex\""},
        check_case{"throws_with_nothing", [] { REQUIRE_THROWS_WITH(no_throw(), "range"s); },
                   "expected `no_throw()` to throw with a message containing \"range\", nothing was thrown"},
        check_case{"throws_with_no_message_at_all", [] { REQUIRE_THROWS_WITH(throw_int(), "42"); },
                   "expected `throw_int()` to throw with a message containing \"42\", it threw int"},
        // A failed check inside is not the exception looked for: it fails the test.
        check_case{"throws_lets_a_failed_check_through", [] { REQUIRE_THROWS(inner_require()); }, "inner check"},
        check_case{"throws_with_lets_a_failed_check_through", [] { REQUIRE_THROWS_WITH(inner_require(), "inner"); },
                   "inner check"},

        // The CHECK family reports the same messages.
        check_case{"check_condition", [] { CHECK(1 > 2); }, "assertion failed: 1 > 2"},
        check_case{"check_condition_with_message", [] { CHECK(false, "got {}", 7); }, "got 7"},
        check_case{"check_eq_passes", [] { CHECK_EQ(1, 1); }, ""},
        check_case{"check_ge", [] { CHECK_GE(1, 2); }, "assertion `left >= right` failed\n  left: 1\n right: 2"},
        check_case{"check_eq_with_message", [] { CHECK_EQ("x"s, "y", "at {} of {}", 1, 2); },
                   "assertion `left == right` failed: at 1 of 2\n  left: \"x\"\n right: \"y\""},
        check_case{"check_near_with_message", [] { CHECK_NEAR(1, 3, 1, "step {}", 'b'); },
                   "assertion `left ~= right` failed: step b\n     left: 1\n    right: 3\ntolerance: absolute 1"},
        check_case{"check_near", [] { CHECK_NEAR(1.0, 1.5, 0.25); },
                   "assertion `left ~= right` failed\n     left: 1\n    right: 1.5\ntolerance: absolute 0.25"},
        check_case{"check_throws_as", [] { CHECK_THROWS_AS(no_throw(), std::out_of_range); },
                   "expected `no_throw()` to throw std::out_of_range, nothing was thrown"},

        // Rows: the failure names the row by index, or by its name too.
        check_case{"row_by_index",
                   [] {
                       // Rows count from 0: row 0 holds 1 and passes, row 1 holds 2 and fails
                       // since 2 is not less than 2. The failure is thrown, so row 2 is not
                       // reached.
                       const std::array rows{1, 2, 3};
                       runner::for_each_row(rows, [](int row) { REQUIRE_LT(row, 2); });
                   },
                   "row 1: assertion `left < right` failed\n  left: 2\n right: 2"},
        check_case{"row_by_name",
                   [] {
                       struct row {
                           // A row type with a `name` member gets that name in parentheses after
                           // its index; the plain integers of the case above have none and show
                           // the index alone.
                           const char* name;
                           int in;
                           int out;
                       };
                       // Row 0 compares 0 with 0 and passes; row 1 compares -2 with 2 and gives
                       // `row 1 (negative)`. The check's own message, `for -2`, still follows the
                       // assertion text.
                       const row rows[] = {{"zero", 0, 0}, {"negative", -2, 2}, {"positive", 3, 3}};
                       runner::for_each_row(rows, [](const row& r) { REQUIRE_EQ(r.in, r.out, "for {}", r.in); });
                   },
                   "row 1 (negative): assertion `left == right` failed: for -2\n  left: -2\n right: 2"},
        check_case{"rows_nest",
                   [] {
                       // Outer row 0 passes with its single 0. In outer row 1 the inner values at
                       // 0 and 1 pass and the 1 at index 2 fails, which gives `row 1: row 2:`.
                       const std::vector<std::vector<int>> rows{{0}, {0, 0, 1}};
                       runner::for_each_row(rows, [](const std::vector<int>& inner) {
                           runner::for_each_row(inner, [](int value) { REQUIRE(value == 0, "not zero"); });
                       });
                   },
                   // The outer row first.
                   "row 1: row 2: not zero"},
        check_case{"rows_all_pass",
                   [] {
                       // Both rows pass, so the failure after the loop is the one reported. A row
                       // prefix left behind by the loop would show in front of `after`.
                       const std::array rows{1, 2};
                       runner::for_each_row(rows, [](int row) { REQUIRE_GT(row, 0); });
                       // Outside the rows nothing is prefixed any more.
                       REQUIRE(false, "after");
                   },
                   "after"},

        // Contexts in scope end the message, outermost first, after the rows.
        check_case{"context",
                   [] {
                       // The context is tied to the enclosing scope, so it has to be declared
                       // before the check and still be alive when the check fails.
                       RUNNER_INFO("reading {}", "a.txt");
                       REQUIRE_EQ(1, 2);
                   },
                   "assertion `left == right` failed\n  left: 1\n right: 2\ncontext: reading a.txt"},
        check_case{"contexts_nest_with_captured_values",
                   [] {
                       const int x = 3;
                       const std::string name = "b";
                       // The object needs a name: an unnamed temporary would be destroyed at the
                       // end of this statement, before the check below runs.
                       const runner::context outer("outer");
                       // All captured values share one context line, each as its source text and
                       // its value. The comma in `std::pair(1, 2)` does not split the argument,
                       // because it stands inside parentheses.
                       RUNNER_CAPTURE(x, name, std::pair(1, 2));
                       CHECK(false, "inner");
                   },
                   "inner\ncontext: outer\ncontext: x = 3, name = \"b\", std::pair(1, 2) = (1, 2)"},
        check_case{"context_ends_with_its_scope",
                   [] {
                       { RUNNER_INFO("gone"); }
                       // The inner block has closed by now, so the expected message has no
                       // `context:` line.
                       REQUIRE(1 > 2);
                   },
                   "assertion failed: 1 > 2"},
        check_case{"context_in_a_row",
                   [] {
                       const std::array rows{1, 2};
                       // The two kinds of position end up at opposite ends of the message: the
                       // row's index in front of the assertion, the captured value after the
                       // compared sides.
                       runner::for_each_row(rows, [](int row) {
                           RUNNER_CAPTURE(row);
                           REQUIRE_LT(row, 2);
                       });
                   },
                   "row 1: assertion `left < right` failed\n  left: 2\n right: 2\ncontext: row = 2"},

        // Matchers.
        check_case{"contains_text", [] { REQUIRE_THAT(greeting, runner::contains("lo, w")); }, ""},
        check_case{"contains_text_fails", [] { REQUIRE_THAT(greeting, runner::contains("bye")); },
                     "expected `greeting` to contain \"bye\"\n  value: \"hello, world\""},
        check_case{"contains_element", [] { REQUIRE_THAT((std::vector{1, 2, 3}), runner::contains(2)); }, ""},
        check_case{"contains_element_fails_with_message",
                     [] { REQUIRE_THAT((std::list{1, 3}), runner::contains(2), "step {}", 4); },
                     "expected `(std::list{1, 3})` to contain 2: step 4\n  value: [1, 3]"},
        check_case{"contains_text_element", [] { REQUIRE_THAT((std::set<std::string>{"a"}), runner::contains("b")); },
                     "expected `(std::set<std::string>{\"a\"})` to contain \"b\"\n  value: {\"a\"}"},
        check_case{"starts_with", [] { REQUIRE_THAT(greeting, runner::starts_with("hello")); }, ""},
        check_case{"starts_with_fails", [] { REQUIRE_THAT("abc", runner::starts_with("b")); },
                     "expected `\"abc\"` to start with \"b\"\n  value: \"abc\""},
        check_case{"ends_with_fails", [] { REQUIRE_THAT(greeting, runner::ends_with("hello")); },
                     "expected `greeting` to end with \"hello\"\n  value: \"hello, world\""},
        check_case{"regex_whole_text", [] { REQUIRE_THAT(greeting, runner::matches_regex("h.*d")); }, ""},
        check_case{"regex_part_is_not_enough", [] { REQUIRE_THAT(greeting, runner::matches_regex("world")); },
                     "expected `greeting` to match the regular expression \"world\"\n  value: \"hello, world\""},
        check_case{"regex_invalid", [] { REQUIRE_THAT(greeting, runner::matches_regex("(")); },
                     "\"(\" is not a regular expression: "s + [] {
                         // The wording of a regex error differs between standard libraries, so the
                         // expected text is taken from the same library by compiling the same bad
                         // pattern.
                         try {
                             std::regex bad("(");
                         } catch (const std::regex_error& error) {
                             return std::string(error.what());
                         }
                         // Needed so that the lambda returns on every path; the pattern `(` makes
                         // the constructor above throw first.
                         return std::string();
                     }()},
        check_case{"any_order", [] { REQUIRE_THAT((std::vector{3, 1, 2}), runner::elements_in_any_order(1, 2, 3)); },
                     ""},
        check_case{"any_order_counts_repeats",
                     [] { REQUIRE_THAT((std::vector{1, 1, 2}), runner::elements_in_any_order(1, 2, 2)); },
                     "expected `(std::vector{1, 1, 2})` to hold the elements [1, 2, 2] in any order\n  value: [1, 1, 2]"},
        check_case{"any_order_too_many",
                     [] { REQUIRE_THAT((std::array{"b"s, "a"s, "c"s}), runner::elements_in_any_order("a", "b")); },
                     "expected `(std::array{\"b\"s, \"a\"s, \"c\"s})` to hold the elements [\"a\", \"b\"] in any "
                     "order\n  value: [\"b\", \"a\", \"c\"]"},
        check_case{"own_matcher", [] { REQUIRE_THAT(3, even{}); }, "expected `3` to be even\n  value: 3"},
        check_case{"check_that_reports_the_same", [] { CHECK_THAT(greeting, runner::contains("bye")); },
                     "expected `greeting` to contain \"bye\"\n  value: \"hello, world\""}),
    row_name{});

// Runs `body` as the only test of a run and gives its completed result. The
// failure reports go to standard error, which is set aside meanwhile.
runner::completed_test run_as_test(void (*body)(), runner::should_fail expected = {}) {
    // `body` is a plain function pointer, so callers can pass only lambdas without captures.
    // Whatever a body has to hand back beyond its result goes through a variable at namespace
    // scope, such as `went_on`.
    runner::test_case test;
    test.name = "t";
    test.body = body;
    test.should_fail = expected;
    std::ostringstream reports;
    // The old buffer is put back below, before `reports` is destroyed, since `std::cerr` must not
    // keep pointing at a dead stream.
    std::streambuf* const previous = std::cerr.rdbuf(reports.rdbuf());
    const auto tests = std::make_shared<const std::vector<runner::test_case>>(std::vector{test});

    // Keeps a copy of each finished test, so the result can still be read after the run has ended.
    class keeping_reporter final : public runner::reporter_base {
    public:
        std::vector<runner::completed_test> results;
        void test_finished(const runner::completed_test& done) override { results.push_back(done); }
    } report;
    runner::schedule plan;
    runner::run_summary summary;
    runner::run_tests(tests, plan, report, summary);
    std::cerr.rdbuf(previous);
    // This check does not stop the function, so the return below handles an empty list itself:
    // calling `front()` on an empty vector would be undefined behaviour.
    EXPECT_EQ(report.results.size(), 1u);
    return report.results.empty() ? runner::completed_test{} : report.results.front();
}

std::string went_on;

// Each kind of check, failing on the line that `line` is set on.
struct positioned_case {
    const char* name;
    // The line is handed out through a reference because a failing check leaves the function by an
    // exception, so a return value would be lost.
    void (*check)(std::uint_least32_t& line);
};

void PrintTo(const positioned_case& c, std::ostream* out) { *out << c.name; }

class check_position : public keeps_reports<positioned_case> {};

// The report names the check's own line, not the runner's code it calls.
TEST_P(check_position, failure_names_the_line_of_the_check) {
    std::uint_least32_t line = 0;
    // Stays empty when the check does not throw. The assertion below then stops the test before
    // the position is dereferenced.
    std::optional<std::source_location> where;
    try {
        GetParam().check(line);
    } catch (const runner::assertion_failure& failure) {
        where = failure.where();
    }
    ASSERT_TRUE(where.has_value());
    EXPECT_EQ(where->line(), line);
    // Only the end of the file name is compared, because the compiler may record it with a
    // directory in front.
    EXPECT_TRUE(std::string_view(where->file_name()).ends_with("check_test.cpp")) << where->file_name();
    EXPECT_NE(report_.str().find(std::string("check_test.cpp:") + std::to_string(line) + ":"), std::string::npos)
        << report_.str();
}

// Outside any macro's arguments, which would give every check the position
// of the macro.
// clang-format off
const positioned_case positioned_cases[] = {
    {"require", [](std::uint_least32_t& line) { line = __LINE__; REQUIRE(1 > 2); }},
    {"require_with_message", [](std::uint_least32_t& line) { line = __LINE__; REQUIRE(false, "{}", 1); }},
    {"require_eq", [](std::uint_least32_t& line) { line = __LINE__; REQUIRE_EQ(1, 2); }},
    {"require_ne_with_message", [](std::uint_least32_t& line) { line = __LINE__; REQUIRE_NE(1, 1, "m"); }},
    {"require_near", [](std::uint_least32_t& line) { line = __LINE__; REQUIRE_NEAR(1.0, 2.0, 0.5); }},
    // Outside a running test a CHECK fails as REQUIRE does.
    {"check", [](std::uint_least32_t& line) { line = __LINE__; CHECK(1 > 2); }},
    {"check_lt", [](std::uint_least32_t& line) { line = __LINE__; CHECK_LT(2, 1); }},
    {"check_near_with_message", [](std::uint_least32_t& line) { line = __LINE__; CHECK_NEAR(1, 5, 1, "{}", 2); }},
};
// clang-format on

INSTANTIATE_TEST_SUITE_P(table, check_position, testing::ValuesIn(positioned_cases), row_name{});

// A message's arguments are evaluated only when the check fails.
TEST(check_message_arguments, are_evaluated_only_on_failure) {
    // Each evaluation of `counted()` would raise this counter, so one check that formats its
    // message too early leaves it above 0. All five checks below pass, so it has to stay at 0.
    int evaluated = 0;
    const auto counted = [&evaluated] { return ++evaluated; };
    REQUIRE(true, "{}", counted());
    CHECK(true, "{}", counted());
    REQUIRE_EQ(1, 1, "{}", counted());
    CHECK_NE(1, 2, "{}", counted());
    // Equal values are near each other even with a tolerance of 0, so this check passes and leaves
    // its message argument alone.
    REQUIRE_NEAR(1.0, 1.0, 0.0, "{}", counted());
    EXPECT_EQ(evaluated, 0);
}

TEST(non_fatal_checks, test_goes_on_and_fails_at_its_end) {
    // The variable outlives the test, so a `yes` from an earlier repetition in the same process
    // would hide a body that stopped early.
    went_on.clear();
    const auto done = run_as_test([] {
        CHECK_EQ(1, 2);
        // `current_capture()` is evaluated in the lambda's initialiser, on the test's own thread.
        // Calling it inside the worker would ask a thread that has not joined the test yet.
        std::thread worker([capture = runner::current_capture()] {
            // While this scope lives, the worker's failed `CHECK` belongs to the test. Without it
            // the check would fail as outside a test, and an exception leaving a thread's function
            // ends the process.
            runner::capture_scope joined(capture);
            CHECK(false, "from a thread of the test");
        });
        worker.join();
        // Runs only if neither failed check ended the body. The test must still be reported as
        // failed although its body returns normally.
        went_on = "yes";
    });
    EXPECT_EQ(done.result.kind, runner::result_kind::failed);
    EXPECT_EQ(went_on, "yes");
}

// The test's failure message holds every failed check's message, in order,
// then the one that ended the body.
TEST(non_fatal_checks, failure_message_holds_every_failure) {
    // The verdict is turned round here: the test is expected to fail with the given text, so
    // `passed` means that it failed and that its message was accepted. The three messages are
    // joined by line breaks in the order in which the checks ran.
    const auto done = run_as_test(
        [] {
            CHECK_EQ(1, 2);
            CHECK(false, "second");
            // Unlike the two checks before it, this one ends the body; its message has to come
            // last.
            REQUIRE(false, "third ends it");
        },
        runner::should_fail::with_text("assertion `left == right` failed\n  left: 1\n right: 2\nsecond\nthird ends it"));
    EXPECT_EQ(done.result.kind, runner::result_kind::passed);
}

// A thread that joined a test's capture and checks after the test has
// ended: no test can take the failure any more, so it fails as REQUIRE
// would, never silently.
runner::capture ended_tests_capture;

TEST(non_fatal_checks, after_its_test_ended_fails_as_require) {
    // The body only stores its capture in the variable above, so the capture is still at hand
    // after the run has finished and the test has passed.
    const auto done = run_as_test([] { ended_tests_capture = runner::current_capture(); });
    EXPECT_EQ(done.result.kind, runner::result_kind::passed);
    // Stops here if no capture was stored, before `std::cerr` is redirected, so nothing is left to
    // restore.
    ASSERT_TRUE(ended_tests_capture);
    std::ostringstream reports;
    std::streambuf* const previous = std::cerr.rdbuf(reports.rdbuf());
    // Being optional, it tells a check that raised nothing from one that raised an empty message;
    // only the first stays without a value.
    std::optional<std::string> raised;
    {
        // The inner block ends the scope before the stream is restored and the stored capture is
        // cleared.
        runner::capture_scope joined(ended_tests_capture);
        try {
            CHECK(false, "too late");
        } catch (const runner::assertion_failure& failure) {
            raised = failure.message();
        }
    }
    std::cerr.rdbuf(previous);
    // Clears the variable, so that the ended test's capture is not held on to for the rest of the
    // process.
    ended_tests_capture = {};
    EXPECT_EQ(raised, "too late");
}

TEST(non_fatal_checks, passing_checks_pass) {
    const auto done = run_as_test([] {
        CHECK(true);
        // The sum is not exactly 0.3 in binary floating point, but the difference, about 5.6e-17,
        // is well inside the tolerance of 1e-15. `CHECK_EQ` would fail on the same values.
        CHECK_NEAR(0.1 + 0.2, 0.3, 1e-15);
        CHECK_THROWS(throw_int());
    });
    EXPECT_EQ(done.result.kind, runner::result_kind::passed);
}

// A context holds on its own thread: another thread's failure does not show it.
TEST(context, holds_on_its_own_thread) {
    std::ostringstream reports;
    // The buffer is swapped before the second thread starts and restored after it is joined, so no
    // thread writes to `std::cerr` during a swap.
    std::streambuf* const previous = std::cerr.rdbuf(reports.rdbuf());
    RUNNER_INFO("on the first thread");
    std::string message;
    std::thread other([&message] {
        // The failure has to be caught on the thread that raised it, since an exception that
        // leaves a thread's function terminates the process.
        try {
            REQUIRE(false, "on another");
        } catch (const runner::assertion_failure& failure) {
            message = failure.message();
        }
    });
    other.join();
    std::cerr.rdbuf(previous);
    // The exact comparison shows that no `context:` line was added, although the context of the
    // first thread is still alive. Reading `message` is free of a data race because the thread has
    // been joined.
    EXPECT_EQ(message, "on another");
}

TEST(run_time_skip, reported_as_ignored_with_its_message) {
    // The body does no more than skip. Its text arrives as the result's note, and a skipped test
    // carries no execution time.
    const auto done = run_as_test([] { runner::skip("no network here"); });
    EXPECT_EQ(done.result.kind, runner::result_kind::ignored);
    EXPECT_EQ(done.result.note, "no network here");
    EXPECT_FALSE(done.exec_time.has_value());
}

// Skipping does not hide a check that failed before.
TEST(run_time_skip, after_a_failed_check_the_test_fails) {
    const auto done = run_as_test([] {
        // Inside a running test this failure is recorded and the body goes on, so the skip below
        // is reached. The recorded failure outweighs the skip, and the result is `failed`, not
        // `ignored`.
        CHECK(false, "wrong before the skip");
        runner::skip("no network here");
    });
    EXPECT_EQ(done.result.kind, runner::result_kind::failed);
}

// A skip inside the expression of a THROWS check is no exception that the
// check looks for: the test is skipped.
TEST(run_time_skip, inside_a_throws_check_skips_the_test) {
    // Each lambda has a type of its own; the unary plus turns it into a function pointer, so that
    // the three can share one braced list. In the last body the wanted text `network` does occur
    // in the skip's message, so a check that mistook the skip for an exception would be satisfied
    // and the test would pass instead of being ignored.
    for (void (*body)() : {+[] { REQUIRE_THROWS(runner::skip("no network here")); },
                           +[] { REQUIRE_THROWS_AS(runner::skip("no network here"), std::runtime_error); },
                           +[] { CHECK_THROWS_WITH(runner::skip("no network here"), "network"); }}) {
        const auto done = run_as_test(body);
        EXPECT_EQ(done.result.kind, runner::result_kind::ignored);
        EXPECT_EQ(done.result.note, "no network here");
    }
}

// A handler for std::exception in the test does not take the skip.
TEST(run_time_skip, passes_handlers_for_std_exceptions) {
    const auto done = run_as_test([] {
        try {
            runner::skip("no network here");
        } catch (const std::exception&) {
            // Reached only if the handler takes the skip; the result would then be `failed`, and
            // the comparison with `ignored` below would show it.
            REQUIRE(false, "the skip was caught");
        }
    });
    EXPECT_EQ(done.result.kind, runner::result_kind::ignored);
}

}  // namespace
