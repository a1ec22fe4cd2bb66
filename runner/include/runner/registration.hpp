#pragma once
// Tests written once, with their name: the compiler supplies the file, line
// and column of each record.
//
//   #include "runner/check.hpp"
//   #include "runner/registration.hpp"
//   #include "runner/run_suite.hpp"
//
//   RUNNER_TEST(adds_up) { REQUIRE_EQ(1 + 1, 2); }
//   RUNNER_TEST(talks_to_the_cli, runner::test_type::integration_test) { ... }
//   RUNNER_TEST(not_yet, runner::ignore("waits for the new parser")) { ... }
//   RUNNER_TEST(rejects_zero, runner::should_fail::with_text("zero")) { ... }
//   RUNNER_TEST(parse_speed, runner::benchmark) { ... }
//
//   int main(int argc, char** argv) {
//       runner::run_suite(runner::process_arguments(argc, argv), runner::registered_tests());
//   }
//
// Options, in any order and number: a runner::test_type (the default is
// unit_test), runner::ignore() or runner::ignore("why"),
// runner::should_fail::yes() or runner::should_fail::with_text("text"), and
// runner::benchmark, and runner::time_limit(std::chrono::seconds(3)).
//
// The record's position is where the test's name stands: write the name
// right after `RUNNER_TEST(`, and the invocation on one line with ", "
// between its arguments (as clang-format lays it out). The source path is
// the one the compiler was given; build with -fmacro-prefix-map=<root>/= to
// have it relative to the project's root.
//
// Every RUNNER_TEST of the executable is collected while the program starts;
// registered_tests() sorts them by name once. A name given twice in one
// source fails to compile (the function is defined twice); in two sources,
// registered_tests() prints "error: ..." naming both places and ends the
// process with exit status 101 before anything runs. Tests in a static
// library are only linked when something else pulls in their object file:
// keep them in the executable's sources (or an object library).
//
// A table that is built as a constant instead (generated names, one body for
// many records) is checked at compile time with runner::checked_table.

#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <source_location>
#include <string_view>

#include "runner/test_case.hpp"

namespace runner {

// Marks a test as ignored, with or without a reason.
struct ignore {
    std::optional<std::string_view> message{};
    constexpr ignore() = default;
    constexpr explicit ignore(std::string_view reason) : message(reason) {}
};

// Marks a benchmark: listed and run only with --bench.
struct benchmark_option {};
inline constexpr benchmark_option benchmark{};

// How long the test may run (out of the runner's process: in its worker,
// or in a process of its own) before it is ended, with everything it
// started, and fails; in place of the run's time-limit setting.
struct time_limit {
    std::chrono::milliseconds limit;
    template <class Rep, class Period>
    constexpr explicit time_limit(std::chrono::duration<Rep, Period> how_long)
        : limit(std::chrono::duration_cast<std::chrono::milliseconds>(how_long)) {}
};

// The tests of every RUNNER_TEST in the program, sorted by name. Ends the
// process with exit status 101 when two of them share a name.
test_table registered_tests();

namespace detail {

constexpr void apply(test_case& test, test_type type) { test.test_type = type; }
constexpr void apply(test_case& test, const ignore& option) {
    test.ignore = true;
    test.ignore_message = option.message;
}
constexpr void apply(test_case& test, const should_fail& mode) { test.should_fail = mode; }
constexpr void apply(test_case& test, benchmark_option) { test.bench = true; }
constexpr void apply(test_case& test, time_limit option) { test.time_limit = option.limit; }

struct name_position {
    const char* file;
    std::uint32_t line;
    std::uint32_t column;
};

// Where the name of a RUNNER_TEST stands, from the position the compiler
// gives the invocation: GCC gives the column of `RUNNER_TEST`, Clang that of
// the invocation's closing parenthesis (after the options, if any).
constexpr name_position locate_name([[maybe_unused]] std::string_view name,
                                    [[maybe_unused]] std::string_view options,
                                    std::source_location at = std::source_location::current()) {
#if defined(__clang__)
    const std::size_t after_name = options.empty() ? 0 : options.size() + 2;  // ", " and the options
    return {at.file_name(), at.line(), static_cast<std::uint32_t>(at.column() - after_name - name.size())};
#else
    return {at.file_name(), at.line(), static_cast<std::uint32_t>(at.column() + std::string_view("RUNNER_TEST(").size())};
#endif
}

template <class... Options>
constexpr test_case record(std::string_view name, void (*body)(), name_position where, const Options&... options) {
    test_case test = test_at(name, body, test_type::unit_test, where.file, where.line, where.column);
    (apply(test, options), ...);
    return test;
}

// Adds a test to the program's registry (at static initialisation).
struct registrar {
    explicit registrar(const test_case& test);
};

// Named so that a compile error says what is wrong with the table.
inline void table_names_must_be_unique_and_sorted_by_name() {}

}  // namespace detail

// A constant table, checked at compile time: names unique and in ascending
// byte order, as the runner requires. Use as
//   constexpr auto tests = runner::checked_table(std::array{...});
template <std::size_t N>
consteval std::array<test_case, N> checked_table(std::array<test_case, N> table) {
    for (std::size_t i = 1; i < N; ++i) {
        if (!(table[i - 1].name < table[i].name)) detail::table_names_must_be_unique_and_sorted_by_name();
    }
    return table;
}

}  // namespace runner

#define RUNNER_DETAIL_TEXT(...) #__VA_ARGS__

#define RUNNER_TEST(name, ...)                                                                                   \
    static void name();                                                                                          \
    static const ::runner::detail::registrar runner_registrar_##name(::runner::detail::record(                  \
        #name, &name, ::runner::detail::locate_name(#name, RUNNER_DETAIL_TEXT(__VA_ARGS__)) __VA_OPT__(, ) __VA_ARGS__)); \
    static void name()
