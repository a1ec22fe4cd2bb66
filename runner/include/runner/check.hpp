#pragma once
// The assertion facility of test bodies. A failed check throws
// runner::assertion_failure, which unwinds the body (running its clean-up)
// and is caught by the runner; the failure report (thread, position,
// message) is written to the test's captured output when the check fails.
//
//   REQUIRE(condition)                  "assertion failed: condition"
//   REQUIRE(condition, "fmt {}", x)     the formatted message
//   REQUIRE_EQ(left, right [, fmt...])  comparison report with "=="
//   REQUIRE_NE(left, right [, fmt...])  comparison report with "!="
//   runner::require_ok(result [, msg])  the value, or fail with the error
//   runner::require_some(optional)      the value, or fail

#include <exception>
#include <optional>
#include <source_location>
#include <string>
#include <string_view>
#include <utility>

#include "runner/debug.hpp"
#include "runner/format.hpp"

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

// Writes the failure report to standard error (the test's capture while a
// test runs) and throws assertion_failure.
[[noreturn]] void fail(std::string message, std::source_location where = std::source_location::current());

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

namespace detail {

[[noreturn]] inline void condition_failed(const char* condition,
                                          std::source_location where = std::source_location::current()) {
    fail(std::string("assertion failed: ") + condition, where);
}
[[noreturn]] inline void condition_failed(const char*, std::string message,
                                          std::source_location where = std::source_location::current()) {
    fail(std::move(message), where);
}
[[noreturn]] inline void comparison_failed(const char* op, const std::string& left, const std::string& right,
                                           const std::string& message,
                                           std::source_location where = std::source_location::current()) {
    fail(comparison_report(op, left, right, message), where);
}

}  // namespace detail
}  // namespace runner

#define REQUIRE(condition, ...)                                                                            \
    ((condition) ? void(0)                                                                                 \
                 : ::runner::detail::condition_failed(#condition __VA_OPT__(, ::runner::format(__VA_ARGS__))))

#define RUNNER_DETAIL_COMPARE(op, left, right, ...)                                                            \
    do {                                                                                                       \
        const auto& runner_left_ = (left);                                                                     \
        const auto& runner_right_ = (right);                                                                   \
        if (!(runner_left_ op runner_right_))                                                                  \
            ::runner::detail::comparison_failed(#op, ::runner::debug(runner_left_), ::runner::debug(runner_right_), \
                                                std::string(__VA_OPT__(::runner::format(__VA_ARGS__))));       \
    } while (false)

#define REQUIRE_EQ(left, right, ...) RUNNER_DETAIL_COMPARE(==, left, right __VA_OPT__(, ) __VA_ARGS__)
#define REQUIRE_NE(left, right, ...) RUNNER_DETAIL_COMPARE(!=, left, right __VA_OPT__(, ) __VA_ARGS__)
