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
// runner::should_fail::yes() or runner::should_fail::with_text("text"),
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

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <ratio>
#include <source_location>
#include <span>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>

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
    std::int64_t milliseconds;
    // A std::chrono::duration, in whole milliseconds (towards zero, as
    // duration_cast gives them).
    template <class Duration>
        requires requires(const Duration& how_long) {
            typename Duration::rep;
            typename Duration::period;
            how_long.count();
        }
    constexpr explicit time_limit(const Duration& how_long)
        : milliseconds(static_cast<std::int64_t>(how_long.count() * in_milliseconds<Duration>::num /
                                                 in_milliseconds<Duration>::den)) {}

private:
    template <class Duration>
    using in_milliseconds = std::ratio_divide<typename Duration::period, std::milli>;
};

// A group of tests: each test that names it is registered as
// "group::name", so that reports and filters show where it belongs.
//   constexpr runner::group parser{"parser"};
//   RUNNER_TEST(reads_a_line, parser) { ... }      // "parser::reads_a_line"
struct group {
    std::string_view name;
    constexpr explicit group(std::string_view group_name) : name(group_name) {}
};

// Words that a run selects tests by (HARNESS_TAGS) and that CTest labels
// the test with: runner::tags("fast", "parser").
template <std::size_t N>
struct tags {
    std::array<std::string_view, N> names;
    template <class... Texts>
    constexpr explicit tags(const Texts&... words) : names{std::string_view(words)...} {}
};
template <class... Texts>
tags(const Texts&...) -> tags<sizeof...(Texts)>;

// The types of a typed test (RUNNER_TEST_T), one test per type, named after
// the type as the compiler spells it; runner::named<"text", T> gives a type
// the name "text" instead.
template <class... Types>
struct types {};

namespace detail {

// A text as a template argument.
template <std::size_t N>
struct fixed_text {
    char text[N]{};
    constexpr fixed_text(const char (&from)[N]) {
        for (std::size_t i = 0; i < N; ++i) text[i] = from[i];
    }
    constexpr std::string_view view() const { return {text, N - 1}; }
};

}  // namespace detail

template <detail::fixed_text Name, class T>
struct named {};

// The tests of every RUNNER_TEST in the program, sorted by name. Ends the
// process with exit status 101 when two of them share a name.
test_table registered_tests();

namespace detail {

// A test on its way into the registry: its record, and the group and tags
// that the registry turns into its name and its tag list.
struct registration {
    test_case test;
    std::string_view group{};
    std::span<const std::string_view> tags{};
};

constexpr void apply(registration& entry, test_type type) { entry.test.test_type = type; }
constexpr void apply(registration& entry, const ignore& option) {
    entry.test.ignore = true;
    entry.test.ignore_message = option.message;
}
constexpr void apply(registration& entry, const should_fail& mode) { entry.test.should_fail = mode; }
constexpr void apply(registration& entry, benchmark_option) { entry.test.bench = true; }
constexpr void apply(registration& entry, time_limit option) { entry.test.time_limit_ms = option.milliseconds; }
constexpr void apply(registration& entry, const group& option) { entry.group = option.name; }
// The tags stay where the option holds them until the registrar has copied them.
template <std::size_t N>
constexpr void apply(registration& entry, const tags<N>& option) {
    entry.tags = option.names;
}

struct name_position {
    const char* file;
    std::uint32_t line;
    std::uint32_t column;
};

// Where the name of a RUNNER_TEST (or of the macro that `opening` opens,
// whose rows or types `leading` are) stands, from the position the compiler
// gives the invocation: GCC gives the column of the macro's name, Clang that
// of the invocation's closing parenthesis (after the other arguments, if any).
constexpr name_position locate_name([[maybe_unused]] std::string_view name,
                                    [[maybe_unused]] std::string_view options,
                                    [[maybe_unused]] std::string_view opening = "RUNNER_TEST(",
                                    [[maybe_unused]] std::string_view leading = {},
                                    std::source_location at = std::source_location::current()) {
#if defined(__clang__)
    // ", " before each of the arguments after the name
    const std::size_t after_name = (leading.empty() ? 0 : leading.size() + 2) + (options.empty() ? 0 : options.size() + 2);
    return {at.file_name(), at.line(), static_cast<std::uint32_t>(at.column() - after_name - name.size())};
#else
    return {at.file_name(), at.line(), static_cast<std::uint32_t>(at.column() + opening.size())};
#endif
}

template <class... Options>
constexpr registration record(std::string_view name, void (*body)(), name_position where,
                              const Options&... options) {
    registration entry{test_at(name, body, test_type::unit_test, where.file, where.line, where.column)};
    (apply(entry, options), ...);
    return entry;
}

// One test of a table of rows or of a list of types: what follows "/" in
// its name, and its body.
struct variant {
    std::string_view suffix;        // a type's name; empty for a row
    void (*body)() = nullptr;       // a type's body
    std::size_t row = 0;            // a row's index
};

// Adds tests to the program's registry (at static initialisation): one, or
// one per row (named "name/<row's name>" or "name/<index>"), or one per type.
struct registrar {
    explicit registrar(const registration& entry);
    registrar(const registration& entry, std::size_t rows, std::string (*row_name)(std::size_t),
              void (*row_body)(std::size_t));
    registrar(const registration& entry, std::span<const variant> typed);
};

// The row's name, or its index when it has none.
template <class Row>
std::string row_label(const Row& row, std::size_t index) {
    if constexpr (named_row<Row>) {
        return std::string(std::string_view(row.name));
    } else {
        return std::to_string(index);
    }
}

template <class Rows>
using row_of = std::remove_cvref_t<decltype(*std::begin(std::declval<Rows&>()))>;

template <class Rows>
const row_of<Rows>& row_at(const Rows& rows, std::size_t index) {
    auto row = std::begin(rows);
    if constexpr (requires { row += 1; }) {
        row += static_cast<std::ptrdiff_t>(index);
    } else {
        for (; index > 0; --index) ++row;
    }
    return *row;
}

// How the compiler spells T.
template <class T>
constexpr std::string_view type_name() {
#if defined(_MSC_VER) && !defined(__clang__)
    constexpr std::string_view signature = __FUNCSIG__;
    constexpr std::string_view open = "type_name<";
    const std::size_t from = signature.find(open) + open.size();
    std::string_view spelled = signature.substr(from, signature.rfind(">(void)") - from);
    for (std::string_view prefix : {"class ", "struct ", "enum ", "union "}) {
        if (spelled.starts_with(prefix)) spelled.remove_prefix(prefix.size());
    }
    return spelled;
#else
    constexpr std::string_view signature = __PRETTY_FUNCTION__;
    constexpr std::string_view open = "T = ";
    const std::size_t from = signature.find(open) + open.size();
    const std::size_t semicolon = signature.find(';', from);
    const std::size_t bracket = signature.rfind(']');
    const std::size_t to = semicolon < bracket ? semicolon : bracket;
    return signature.substr(from, to - from);
#endif
}

template <class T>
struct type_entry {
    using type = T;
    static constexpr std::string_view name = type_name<T>();
};
template <fixed_text Name, class T>
struct type_entry<named<Name, T>> {
    using type = T;
    static constexpr std::string_view name = Name.view();
};

// One variant per type, each with the body that `instantiate` gives for it.
template <class... Types, class Instantiate>
std::array<variant, sizeof...(Types)> typed_variants(types<Types...>, Instantiate instantiate) {
    return {variant{type_entry<Types>::name,
                    instantiate(std::type_identity<typename type_entry<Types>::type>{})}...};
}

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

// One test per row of `rows` (an array or a container, at namespace scope),
// named "name/<row>", the row's `name` or its index; the body sees the row
// as `row`.
#define RUNNER_TEST_P(name, rows, ...)                                                                                 \
    static void name(const ::runner::detail::row_of<decltype(rows)>& row);                                             \
    static const ::runner::detail::registrar runner_registrar_##name(                                                  \
        ::runner::detail::record(                                                                                      \
            #name, nullptr,                                                                                            \
            ::runner::detail::locate_name(#name, RUNNER_DETAIL_TEXT(__VA_ARGS__), "RUNNER_TEST_P(", #rows)             \
                __VA_OPT__(, ) __VA_ARGS__),                                                                           \
        std::size(rows),                                                                                               \
        [](std::size_t index) { return ::runner::detail::row_label(::runner::detail::row_at(rows, index), index); },   \
        [](std::size_t index) { name(::runner::detail::row_at(rows, index)); });                                       \
    static void name([[maybe_unused]] const ::runner::detail::row_of<decltype(rows)>& row)

// One test per type of `type_list`, a name for a runner::types<...> (the
// commas of a list written in place would split the macro's arguments),
// named "name/<type>"; the body is a template whose type parameter is `T`.
#define RUNNER_TEST_T(name, type_list, ...)                                                                            \
    template <class T>                                                                                                 \
    static void name();                                                                                                \
    static const ::runner::detail::registrar runner_registrar_##name(                                                  \
        ::runner::detail::record(                                                                                      \
            #name, nullptr,                                                                                            \
            ::runner::detail::locate_name(#name, RUNNER_DETAIL_TEXT(__VA_ARGS__), "RUNNER_TEST_T(", #type_list)        \
                __VA_OPT__(, ) __VA_ARGS__),                                                                           \
        ::runner::detail::typed_variants(type_list{}, [](auto type) {                                                  \
            return &name<typename decltype(type)::type>;                                                               \
        }));                                                                                                           \
    template <class T>                                                                                                 \
    static void name()
