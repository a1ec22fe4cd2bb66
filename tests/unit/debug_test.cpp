// The debug form of values in failure reports: standard containers, pairs,
// tuples, optionals, variants, and types of the test's own, whose
// debug_string or operator<< may be declared after the runner's headers.

#include <gtest/gtest.h>

#include <array>
#include <filesystem>
#include <functional>
#include <map>
#include <optional>
#include <ostream>
#include <set>
#include <string>
#include <system_error>
#include <tuple>
#include <utility>
#include <variant>
#include <vector>

#include "row_name.hpp"
#include "runner/check.hpp"
#include "runner/debug.hpp"

// Declared after the runner's headers, in the namespaces of their types.
namespace shapes {
struct point {
    int x;
    int y;
    bool operator==(const point&) const = default;
};
// Declared after the runner's headers, so a template there can reach this only by
// argument-dependent lookup, through the namespace of its parameter. Moving it out of shapes would
// hide it from debug.
std::string debug_string(const point& p) { return "point(" + std::to_string(p.x) + ", " + std::to_string(p.y) + ")"; }

struct colour {
    const char* name;
    bool operator==(const colour&) const = default;
};
// The only form colour has: with no debug_string to call, debug falls back to streaming.
std::ostream& operator<<(std::ostream& out, const colour& c) { return out << "colour " << c.name; }

// Both: debug_string wins.
enum class light { red, green };
// A scoped enumeration does not convert to int, so without this operator light::green would have
// no text to show.
std::ostream& operator<<(std::ostream& out, light l) { return out << (l == light::red ? "red" : "green"); }

// Its two forms give different texts, so the row that uses it can tell which one debug chose.
struct tagged {};
std::string debug_string(const tagged&) { return "by debug_string"; }
std::ostream& operator<<(std::ostream& out, const tagged&) { return out << "by operator<<"; }
}  // namespace shapes

// Has neither debug_string nor operator<<, and so shows as "{?}" instead of failing to compile.
struct plain {};

// Not in a namespace of std::vector<std::string>: never used, before or
// after the runner's headers, so that a test cannot change how a standard
// type shows.
std::string debug_string(const std::vector<std::string>&) { return "global"; }

namespace {

struct debug_case {
    const char* name;
    // A call and not a finished string: debug runs inside the test body, not while the table is
    // being built, and rows over unrelated types fit one struct.
    std::function<std::string()> shown;
    std::string expected;
};

// GoogleTest finds this by argument-dependent lookup when it prints a parameter; without it a
// failing row would be shown as the raw bytes of the struct.
void PrintTo(const debug_case& c, std::ostream* out) { *out << c.name; }

class debug_form : public testing::TestWithParam<debug_case> {};

TEST_P(debug_form, shows_the_value) { EXPECT_EQ(GetParam().shown(), GetParam().expected); }

using runner::debug;

// Each row's name becomes part of a test name, so it must be unique and hold only letters, digits
// and underscores. Some expected texts are less obvious: the set {2, 1} shows as {1, 2} because it
// iterates in sorted order, and 'a' shows as its number, 97.
INSTANTIATE_TEST_SUITE_P(
    table, debug_form,
    testing::Values(
        debug_case{"vector_of_texts", [] { return debug(std::vector<std::string>{"a", "b\n"}); }, R"(["a", "b\n"])"},
        debug_case{"empty_vector", [] { return debug(std::vector<int>{}); }, "[]"},
        debug_case{"nested_vectors", [] { return debug(std::vector<std::vector<int>>{{1}, {2, 3}}); }, "[[1], [2, 3]]"},
        debug_case{"array", [] { return debug(std::array{1.5, 0.1}); }, "[1.5, 0.1]"},
        debug_case{"c_array", [] {
                       // A named array keeps its type, const int[2], when debug takes it. Decayed
                       // to a pointer it would lose its length and show as "{?}", like the pointer
                       // row at the end of the table.
                       const int values[] = {4, 5};
                       return debug(values);
                   },
                   "[4, 5]"},
        debug_case{"set", [] { return debug(std::set<int>{2, 1}); }, "{1, 2}"},
        debug_case{"map", [] { return debug(std::map<std::string, int>{{"b", 2}, {"a", 1}}); }, R"({"a": 1, "b": 2})"},
        debug_case{"pair", [] { return debug(std::pair{1, std::string("x")}); }, R"((1, "x"))"},
        debug_case{"tuple", [] { return debug(std::tuple{true, 'a', 2.5}); }, "(true, 97, 2.5)"},
        debug_case{"empty_tuple", [] { return debug(std::tuple<>{}); }, "()"},
        debug_case{"optional_in_a_vector", [] { return debug(std::vector<std::optional<int>>{1, std::nullopt}); },
                   "[Some(1), None]"},
        debug_case{"variant", [] { return debug(std::variant<int, std::string>("v")); }, R"("v")"},
        debug_case{"own_debug_string", [] { return debug(shapes::point{1, 2}); }, "point(1, 2)"},
        debug_case{"own_debug_string_in_a_container", [] { return debug(std::vector{shapes::point{0, 1}}); },
                   "[point(0, 1)]"},
        debug_case{"own_operator", [] { return debug(shapes::colour{"red"}); }, "colour red"},
        debug_case{"enumeration_with_its_operator", [] { return debug(shapes::light::green); }, "green"},
        debug_case{"debug_string_before_operator", [] { return debug(shapes::tagged{}); }, "by debug_string"},
        debug_case{"no_form", [] { return debug(plain{}); }, "{?}"},
        debug_case{"global_debug_string_of_a_standard_type_unused", [] { return debug(std::vector<std::string>{"a"}); },
                   R"(["a"])"},
        debug_case{"path_quoted", [] { return debug(std::filesystem::path("dir/a b.txt")); }, R"("dir/a b.txt")"},
        debug_case{"paths_in_a_vector", [] { return debug(std::vector<std::filesystem::path>{"a", "b"}); },
                   R"(["a", "b"])"},
        debug_case{"path_in_a_message", [] { return runner::format("at {}", std::filesystem::path("a/b")); }, "at a/b"},
        // A condition is not a code: it has no form of its own.
        debug_case{"error_condition_has_no_form",
                   [] { return debug(std::make_error_condition(std::errc::invalid_argument)); },
                   "{?}"},
        debug_case{"pointer_not_streamed", [] {
                       // An ostream could print the pointer as an address, but that changes from
                       // run to run, so the expected form is the fixed "{?}".
                       const int value = 0;
                       return debug(&value);
                   },
                   "{?}"}),
    row_name{});

TEST(debug_form_of_errors, an_error_code_shows_its_number_and_message) {
    const std::error_code code = std::make_error_code(std::errc::invalid_argument);
    // The expected text is built from the code itself because number and message depend on the
    // platform and its library; on Linux the number is 22.
    EXPECT_EQ(debug(code), "Os { code: " + std::to_string(code.value()) + ", message: \"" + code.message() + "\" }");
}

// A comparison of two containers shows both values.
TEST(debug_form_in_checks, container_comparison_shows_both_values) {
    // Stays empty if the check does not throw, so the comparison at the end fails in that case
    // too.
    std::string message;
    try {
        // The right-hand vector is in parentheses because the preprocessor does not treat braces
        // as grouping: the comma between "a" and "b" would otherwise split it into two macro
        // arguments.
        REQUIRE_EQ(std::vector<std::string>{"a"}, (std::vector<std::string>{"a", "b"}));
    } catch (const runner::assertion_failure& failure) {
        message = failure.message();
    }
    // The extra space before "left:" lines its value up with the one after "right:".
    EXPECT_EQ(message, "assertion `left == right` failed\n  left: [\"a\"]\n right: [\"a\", \"b\"]");
}

}  // namespace
