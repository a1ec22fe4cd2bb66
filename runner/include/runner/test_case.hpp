#pragma once
// One entry of a test table, and the table itself.

#include <concepts>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string_view>

namespace runner {

enum class test_type : std::uint8_t { unit_test, integration_test, doc_test, unknown };

// Whether the body is expected to fail, and with what.
struct should_fail {
    enum class kind : std::uint8_t { no, yes, yes_with_text };
    kind mode = kind::no;
    std::string_view expected_text{};  // with yes_with_text: the failure's message must contain it

    static constexpr should_fail yes() { return {kind::yes, {}}; }
    static constexpr should_fail with_text(std::string_view text) { return {kind::yes_with_text, text}; }
    constexpr bool expected() const { return mode != kind::no; }
};

struct test_case {
    std::string_view name;
    bool ignore = false;
    std::optional<std::string_view> ignore_message{};
    // As the compiler names the file (a build that maps its source folder
    // away, as this project's does, gives the path relative to the project),
    // with the platform's separator.
    std::string_view source_path{};
    std::uint32_t start_line = 0;
    std::uint32_t start_col = 0;
    std::uint32_t end_line = 0;
    std::uint32_t end_col = 0;
    runner::should_fail should_fail{};
    bool compile_fail = false;
    bool no_run = false;
    runner::test_type test_type = runner::test_type::unknown;
    // Passes by returning; fails by throwing (runner::assertion_failure from
    // the checks, or any other exception); runner::skip() ends it ignored.
    void (*body)() = nullptr;
    // A benchmark rather than a test (listed and run only with --bench).
    bool bench = false;
    // Words that select the test (HARNESS_TAGS) and label it in CTest.
    std::span<const std::string_view> tags{};
    // One row of a table of rows: the test runs row_body(row) instead of body.
    void (*row_body)(std::size_t) = nullptr;
    std::size_t row = 0;
    // How long it may run out of the runner's process before it is ended
    // and fails, in milliseconds; unset: the run's time-limit setting, if
    // any. A count, so that a test's source needs no <chrono>.
    std::optional<std::int64_t> time_limit_ms{};
};

using test_table = std::span<const test_case>;

// Gives `test` its name, body, and the position of the name: it starts at
// `line`, `column` of `source_path` (its end follows from its length).
constexpr void place(test_case& test, std::string_view name, void (*body)(), std::string_view source_path,
                     std::uint32_t line, std::uint32_t column) {
    test.name = name;
    test.source_path = source_path;
    test.start_line = line;
    test.start_col = column;
    test.end_line = line;
    test.end_col = column + static_cast<std::uint32_t>(name.size());
    test.body = body;
}

// A record for a test function whose name starts at `line`, `column` of
// `source_path`. A template, as the other functions of the runner's headers
// that make or copy a record are: a source that calls none of them compiles
// none of what they take of the standard library's templates.
template <class = void>
constexpr test_case test_at(std::string_view name, void (*body)(), test_type type, std::string_view source_path,
                            std::uint32_t line, std::uint32_t column) {
    test_case test;
    place(test, name, body, source_path, line, column);
    test.test_type = type;
    return test;
}

namespace detail {

// Runs the test's body: its own, or the one shared by its table's rows.
inline void call_body(const test_case& test) {
    if (test.row_body != nullptr) {
        test.row_body(test.row);
    } else if (test.body != nullptr) {
        test.body();
    }
}

// A row that names itself: its tests and its failures carry the name.
template <class Row>
concept named_row = requires(const Row& row) {
    { row.name } -> std::convertible_to<std::string_view>;
};

}  // namespace detail

}  // namespace runner
