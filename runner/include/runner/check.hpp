#pragma once
// The assertion facility of test bodies. A failed REQUIRE check throws
// runner::assertion_failure, which unwinds the body (running its clean-up)
// and is caught by the runner; the failure report (thread, position,
// message) is written to the test's captured output when the check fails.
//
//   REQUIRE(condition)                   "assertion failed: condition"
//   REQUIRE(condition, "fmt {}", x)      the formatted message
//   REQUIRE_EQ(left, right [, fmt...])   comparison report with "=="
//   REQUIRE_NE(left, right [, fmt...])   comparison report with "!="
//   REQUIRE_LT / _LE / _GT / _GE         comparison report with "<", "<=", ">", ">="
//   REQUIRE_NEAR(left, right, tolerance [, fmt...])
//       passes when |left - right| <= the absolute limit, or <= the relative
//       limit times the larger magnitude; a plain number is an absolute
//       limit, runner::relative_tolerance(r) a relative one and
//       runner::tolerance(a, r) both. NaN is near nothing.
//         "assertion `left ~= right` failed[: message]\n"
//         "     left: L\n    right: R\ntolerance: absolute A, relative R"
//   REQUIRE_THROWS(expression [, fmt...])
//         "expected `expression` to throw, nothing was thrown"
//   REQUIRE_THROWS_AS(expression, type [, fmt...])
//         "expected `expression` to throw type, nothing was thrown" or
//         "..., it threw other_type: \"what()\"" (a std::exception) or
//         "..., it threw other_type"
//   REQUIRE_THROWS_WITH(expression, text [, fmt...])
//         "expected `expression` to throw with a message containing \"text\", "
//         then what happened, as above
//   runner::require_ok(result [, msg])   the value, or fail with the error
//   runner::require_some(optional)       the value, or fail
//
// A message given to a check is appended as ": message" (REQUIRE with a
// message reports only the message); the contexts in scope on the thread
// (runner/context.hpp) follow, a line each. Values show in their debug form
// (runner/debug.hpp): floating-point numbers as the shortest text that
// reads back to the same value, "{?}" for a type that has none. A failed
// check inside the expression of a THROWS check, or a skip, is not taken
// for the exception looked for: it goes on as it would elsewhere.
//
// CHECK, CHECK_EQ, CHECK_NE, CHECK_LT, CHECK_LE, CHECK_GT, CHECK_GE,
// CHECK_NEAR, CHECK_THROWS, CHECK_THROWS_AS and CHECK_THROWS_WITH take the
// same arguments and report the same message, but do not stop the test:
// the failure report is written to the test's output at once and the test
// goes on. When the body ends, the test fails if any of its checks failed;
// the failure's message (which a `should_fail` text is looked for in) is
// every failed check's message in order, one per line, followed by the
// message that ended the body, if one did. Each report is in the test's
// output already, so nothing more is written then. A CHECK counts for the
// test that runs on its thread, or whose capture the thread joined
// (runner/capture.hpp); where no running test can take it (a thread that
// joined nothing, output capture off, a thread that outlives its test), a
// CHECK fails as REQUIRE does.
//
// runner::skip("why") ends the test, which is reported as ignored with that
// message, as a test ignored in its record is. A test whose CHECKs failed
// before it skipped is reported as failed.
//
// runner::for_each_row(rows, body) calls body(row) for each row in order;
// the message of every failure inside names the row: "row 2: ..." by its
// index from 0, or "row 2 (negative): ..." when the row has a `name`.
// A REQUIRE ends the test at the first failing row; with CHECKs every row runs.

#include <concepts>
#include <cstddef>
#include <exception>
#include <optional>
#include <source_location>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>

#include "runner/debug.hpp"
#include "runner/format.hpp"
#include "runner/test_case.hpp"

namespace runner {

class assertion_failure : public std::exception {
public:
    assertion_failure(std::string message, std::source_location where)
        : message_(std::move(message)), where_(where) {}
    const char* what() const noexcept override { return message_.c_str(); }
    const std::string& message() const noexcept { return message_; }
    const std::source_location& where() const noexcept { return where_; }

private:
    std::string message_;
    std::source_location where_;
};

// What runner::skip throws. Not a std::exception, so that a handler for
// those in the test does not take it.
class test_skipped {
public:
    explicit test_skipped(std::string message) : message_(std::move(message)) {}
    const std::string& message() const noexcept { return message_; }

private:
    std::string message_;
};

// Writes the failure report to standard error (the test's capture while a
// test runs) and throws assertion_failure.
[[noreturn]] void fail(std::string message, std::source_location where = std::source_location::current());

// Ends the running test; it is reported as ignored with `why`.
[[noreturn]] void skip(std::string_view why);

// "assertion `left OP right` failed[: message]\n  left: L\n right: R"
std::string comparison_report(std::string_view op, std::string_view left, std::string_view right,
                              std::string_view message = {});

template <class Result>
decltype(auto) require_ok(Result&& result, std::string_view message = "operation failed unexpectedly",
                          std::source_location where = std::source_location::current()) {
    if (!result.has_value()) fail(std::string(message) + ": " + debug(result.error()), where);
    if constexpr (!std::is_void_v<typename std::remove_cvref_t<Result>::value_type>) {
        return std::forward<Result>(result).value();
    }
}

template <class T>
decltype(auto) require_some(T&& optional, std::source_location where = std::source_location::current()) {
    if (!optional.has_value()) fail("required a value, found none", where);
    return *std::forward<T>(optional);
}

// How far apart two numbers may be for REQUIRE_NEAR: at most `absolute`, or
// at most `relative` times the larger of their magnitudes.
struct tolerance {
    constexpr tolerance(double absolute_limit, double relative_limit = 0.0)
        : absolute(absolute_limit), relative(relative_limit) {}
    double absolute;
    double relative;
};

constexpr tolerance relative_tolerance(double limit) { return tolerance(0.0, limit); }

namespace detail {

// A failed non-fatal check: reported at once and kept for the end of the
// running test, or, with no running test to take it, failed as by fail().
void check_failed(std::string message, std::source_location where = std::source_location::current());

// The failure paths of the checks below are out of line and marked cold, so
// that the code of a passing check is its comparison and a branch. Those of
// REQUIRE (require_*) end the test and say so to the compiler; those of
// CHECK (check_*) return. Each takes the check's position, and the message's
// pattern and arguments when one is given: the message is made only when
// the check fails.
#if defined(__GNUC__)
#define RUNNER_DETAIL_COLD __attribute__((cold, noinline))
#elif defined(_MSC_VER)
#define RUNNER_DETAIL_COLD __declspec(noinline)
#else
#define RUNNER_DETAIL_COLD
#endif

// "assertion failed: condition", or the message.
[[noreturn]] RUNNER_DETAIL_COLD void require_condition_failed(const char* condition, std::source_location where);
RUNNER_DETAIL_COLD void check_condition_failed(const char* condition, std::source_location where);

template <class... Args>
[[noreturn]] RUNNER_DETAIL_COLD void require_condition_failed(const char*, std::source_location where,
                                                              format_string<std::type_identity_t<Args>...> pattern,
                                                              const Args&... arguments) {
    fail(format(pattern, arguments...), where);
}
template <class... Args>
RUNNER_DETAIL_COLD void check_condition_failed(const char*, std::source_location where,
                                               format_string<std::type_identity_t<Args>...> pattern,
                                               const Args&... arguments) {
    check_failed(format(pattern, arguments...), where);
}

// A check's operand as its failure path takes it: a character array as the
// text it holds, so that texts of any length share one failure path, and a
// number or a pointer as a copy, so that the passing path keeps it in a
// register rather than in memory that the failure path could see.
template <class T>
constexpr decltype(auto) operand(const T& value) {
    if constexpr (std::is_scalar_v<T>) {
        return T(value);
    } else {
        return (value);
    }
}
template <std::size_t N>
constexpr const char* operand(const char (&value)[N]) {
    return value;
}

// A failed comparison: one function per pair of operand types (and of
// message arguments).
template <class Left, class Right, class... Args>
[[noreturn]] RUNNER_DETAIL_COLD void require_comparison_failed(
    const char* op, const Left& left, const Right& right, std::source_location where,
    format_string<std::type_identity_t<Args>...> pattern = "", const Args&... arguments) {
    fail(comparison_report(op, debug(left), debug(right), format(pattern, arguments...)), where);
}
template <class Left, class Right, class... Args>
RUNNER_DETAIL_COLD void check_comparison_failed(const char* op, const Left& left, const Right& right,
                                                std::source_location where,
                                                format_string<std::type_identity_t<Args>...> pattern = "",
                                                const Args&... arguments) {
    check_failed(comparison_report(op, debug(left), debug(right), format(pattern, arguments...)), where);
}

bool near_enough(long double left, long double right, tolerance limit);

template <class Left, class Right>
    requires std::is_arithmetic_v<Left> && std::is_arithmetic_v<Right>
bool near_enough(const Left& left, const Right& right, tolerance limit) {
    return near_enough(static_cast<long double>(left), static_cast<long double>(right), limit);
}

std::string near_report(std::string_view left, std::string_view right, tolerance limit, std::string_view message);

template <class Left, class Right, class... Args>
[[noreturn]] RUNNER_DETAIL_COLD void require_near_failed(const Left& left, const Right& right, tolerance limit,
                                                         std::source_location where,
                                                         format_string<std::type_identity_t<Args>...> pattern = "",
                                                         const Args&... arguments) {
    fail(near_report(debug(left), debug(right), limit, format(pattern, arguments...)), where);
}
template <class Left, class Right, class... Args>
RUNNER_DETAIL_COLD void check_near_failed(const Left& left, const Right& right, tolerance limit,
                                          std::source_location where,
                                          format_string<std::type_identity_t<Args>...> pattern = "",
                                          const Args&... arguments) {
    check_failed(near_report(debug(left), debug(right), limit, format(pattern, arguments...)), where);
}

// "expected `expression` to throw[ what], what happened[: message]"
std::string throws_report(std::string_view expression, std::string_view expected, std::string_view happened,
                          std::string_view message);

// Inside a handler: "it threw TYPE[: \"what()\"]" for the exception being
// handled. A failed check or a skip is thrown on instead.
std::string thrown_instead();

// Inside a handler: nothing when the exception being handled is a
// std::exception whose what() contains `text`, else what thrown_instead says.
std::optional<std::string> thrown_without(std::string_view text);

// Names the table row whose body runs on this thread in the messages of
// the failures inside (rows nest: the outer row comes first).
class row_scope {
public:
    row_scope(std::size_t index, std::string_view name);
    ~row_scope();
    row_scope(const row_scope&) = delete;
    row_scope& operator=(const row_scope&) = delete;

    // "row 2: " or "row 2 (name): " for every row the thread is in, outermost first.
    static std::string prefix();

private:
    std::size_t index_;
    std::string_view name_;
    const row_scope* outer_;
};

}  // namespace detail

// Calls `body(row)` for each row of `rows`, in order; a failure inside names
// the row by its index (from 0) and, when the row has a `name`, by that.
template <class Rows, class Body>
void for_each_row(const Rows& rows, Body&& body) {
    std::size_t index = 0;
    for (const auto& row : rows) {
        std::string_view name;
        if constexpr (detail::named_row<std::remove_cvref_t<decltype(row)>>) name = row.name;
        const detail::row_scope in_row(index++, name);
        body(row);
    }
}

}  // namespace runner

#define RUNNER_DETAIL_MESSAGE(...) std::string(__VA_OPT__(::runner::format(__VA_ARGS__)))

#define REQUIRE(condition, ...)                                                                      \
    ((condition) ? void(0)                                                                           \
                 : ::runner::detail::require_condition_failed(#condition, ::std::source_location::current() \
                                                                  __VA_OPT__(, ) __VA_ARGS__))

#define CHECK(condition, ...)                                                                    \
    ((condition) ? void(0)                                                                       \
                 : ::runner::detail::check_condition_failed(#condition, ::std::source_location::current() \
                                                                __VA_OPT__(, ) __VA_ARGS__))

// `failed` is one of detail's *_comparison_failed, called with the operands as their
// failure shows them.
#define RUNNER_DETAIL_COMPARE(failed, op, left, right, ...)                                             \
    do {                                                                                                \
        const auto& runner_left_ = (left);                                                              \
        const auto& runner_right_ = (right);                                                            \
        if (!(runner_left_ op runner_right_)) [[unlikely]]                                              \
            failed(#op, ::runner::detail::operand(runner_left_), ::runner::detail::operand(runner_right_), \
                   ::std::source_location::current() __VA_OPT__(, ) __VA_ARGS__);                       \
    } while (false)

#define REQUIRE_EQ(left, right, ...) \
    RUNNER_DETAIL_COMPARE(::runner::detail::require_comparison_failed, ==, left, right __VA_OPT__(, ) __VA_ARGS__)
#define REQUIRE_NE(left, right, ...) \
    RUNNER_DETAIL_COMPARE(::runner::detail::require_comparison_failed, !=, left, right __VA_OPT__(, ) __VA_ARGS__)
#define REQUIRE_LT(left, right, ...) \
    RUNNER_DETAIL_COMPARE(::runner::detail::require_comparison_failed, <, left, right __VA_OPT__(, ) __VA_ARGS__)
#define REQUIRE_LE(left, right, ...) \
    RUNNER_DETAIL_COMPARE(::runner::detail::require_comparison_failed, <=, left, right __VA_OPT__(, ) __VA_ARGS__)
#define REQUIRE_GT(left, right, ...) \
    RUNNER_DETAIL_COMPARE(::runner::detail::require_comparison_failed, >, left, right __VA_OPT__(, ) __VA_ARGS__)
#define REQUIRE_GE(left, right, ...) \
    RUNNER_DETAIL_COMPARE(::runner::detail::require_comparison_failed, >=, left, right __VA_OPT__(, ) __VA_ARGS__)

#define CHECK_EQ(left, right, ...) \
    RUNNER_DETAIL_COMPARE(::runner::detail::check_comparison_failed, ==, left, right __VA_OPT__(, ) __VA_ARGS__)
#define CHECK_NE(left, right, ...) \
    RUNNER_DETAIL_COMPARE(::runner::detail::check_comparison_failed, !=, left, right __VA_OPT__(, ) __VA_ARGS__)
#define CHECK_LT(left, right, ...) \
    RUNNER_DETAIL_COMPARE(::runner::detail::check_comparison_failed, <, left, right __VA_OPT__(, ) __VA_ARGS__)
#define CHECK_LE(left, right, ...) \
    RUNNER_DETAIL_COMPARE(::runner::detail::check_comparison_failed, <=, left, right __VA_OPT__(, ) __VA_ARGS__)
#define CHECK_GT(left, right, ...) \
    RUNNER_DETAIL_COMPARE(::runner::detail::check_comparison_failed, >, left, right __VA_OPT__(, ) __VA_ARGS__)
#define CHECK_GE(left, right, ...) \
    RUNNER_DETAIL_COMPARE(::runner::detail::check_comparison_failed, >=, left, right __VA_OPT__(, ) __VA_ARGS__)

// `failed` is detail's require_near_failed or check_near_failed.
#define RUNNER_DETAIL_NEAR(failed, left, right, limit, ...)                                                    \
    do {                                                                                                       \
        const auto& runner_left_ = (left);                                                                     \
        const auto& runner_right_ = (right);                                                                   \
        const ::runner::tolerance runner_limit_(limit);                                                        \
        if (!::runner::detail::near_enough(runner_left_, runner_right_, runner_limit_)) [[unlikely]]           \
            failed(::runner::detail::operand(runner_left_), ::runner::detail::operand(runner_right_), runner_limit_, \
                   ::std::source_location::current() __VA_OPT__(, ) __VA_ARGS__);                              \
    } while (false)

#define REQUIRE_NEAR(left, right, limit, ...) \
    RUNNER_DETAIL_NEAR(::runner::detail::require_near_failed, left, right, limit __VA_OPT__(, ) __VA_ARGS__)
#define CHECK_NEAR(left, right, limit, ...) \
    RUNNER_DETAIL_NEAR(::runner::detail::check_near_failed, left, right, limit __VA_OPT__(, ) __VA_ARGS__)

#define RUNNER_DETAIL_THROWS(failed, expression, ...)                                                        \
    do {                                                                                                     \
        std::optional<std::string> runner_instead_;                                                          \
        try {                                                                                                \
            static_cast<void>(expression);                                                                   \
            runner_instead_ = "nothing was thrown";                                                          \
        } catch (...) {                                                                                      \
            static_cast<void>(::runner::detail::thrown_instead());                                           \
        }                                                                                                    \
        if (runner_instead_)                                                                                 \
            failed(::runner::detail::throws_report(#expression, "", *runner_instead_,                        \
                                                   RUNNER_DETAIL_MESSAGE(__VA_ARGS__)));                     \
    } while (false)

#define RUNNER_DETAIL_THROWS_AS(failed, expression, type, ...)                                              \
    do {                                                                                                     \
        std::optional<std::string> runner_instead_;                                                          \
        try {                                                                                                \
            static_cast<void>(expression);                                                                   \
            runner_instead_ = "nothing was thrown";                                                          \
        } catch (const type&) {                                                                              \
        } catch (...) {                                                                                      \
            runner_instead_ = ::runner::detail::thrown_instead();                                            \
        }                                                                                                    \
        if (runner_instead_)                                                                                 \
            failed(::runner::detail::throws_report(#expression, #type, *runner_instead_,                     \
                                                   RUNNER_DETAIL_MESSAGE(__VA_ARGS__)));                     \
    } while (false)

#define RUNNER_DETAIL_THROWS_WITH(failed, expression, text, ...)                                            \
    do {                                                                                                     \
        const std::string runner_text_(text);                                                                \
        std::optional<std::string> runner_instead_;                                                          \
        try {                                                                                                \
            static_cast<void>(expression);                                                                   \
            runner_instead_ = "nothing was thrown";                                                          \
        } catch (...) {                                                                                      \
            runner_instead_ = ::runner::detail::thrown_without(runner_text_);                                \
        }                                                                                                    \
        if (runner_instead_)                                                                                 \
            failed(::runner::detail::throws_report(                                                          \
                #expression, "with a message containing " + ::runner::debug(runner_text_), *runner_instead_, \
                RUNNER_DETAIL_MESSAGE(__VA_ARGS__)));                                                        \
    } while (false)

#define REQUIRE_THROWS(expression, ...) RUNNER_DETAIL_THROWS(::runner::fail, expression __VA_OPT__(, ) __VA_ARGS__)
#define REQUIRE_THROWS_AS(expression, type, ...) \
    RUNNER_DETAIL_THROWS_AS(::runner::fail, expression, type __VA_OPT__(, ) __VA_ARGS__)
#define REQUIRE_THROWS_WITH(expression, text, ...) \
    RUNNER_DETAIL_THROWS_WITH(::runner::fail, expression, text __VA_OPT__(, ) __VA_ARGS__)
#define CHECK_THROWS(expression, ...) \
    RUNNER_DETAIL_THROWS(::runner::detail::check_failed, expression __VA_OPT__(, ) __VA_ARGS__)
#define CHECK_THROWS_AS(expression, type, ...) \
    RUNNER_DETAIL_THROWS_AS(::runner::detail::check_failed, expression, type __VA_OPT__(, ) __VA_ARGS__)
#define CHECK_THROWS_WITH(expression, text, ...) \
    RUNNER_DETAIL_THROWS_WITH(::runner::detail::check_failed, expression, text __VA_OPT__(, ) __VA_ARGS__)
