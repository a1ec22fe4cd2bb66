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
            Duration::period::num;
            Duration::period::den;
            how_long.count();
        }
    constexpr explicit time_limit(const Duration& how_long)
        : milliseconds(static_cast<std::int64_t>(how_long.count() * in_milliseconds<Duration>::num /
                                                 in_milliseconds<Duration>::den)) {}

private:
    static constexpr std::intmax_t common_divisor(std::intmax_t a, std::intmax_t b) {
        return b == 0 ? a : common_divisor(b, a % b);
    }
    // The duration's period in milliseconds, as a reduced fraction (what
    // std::ratio_divide<period, std::milli> gives, without <ratio>).
    template <class Duration>
    struct in_milliseconds {
        static constexpr std::intmax_t divisor = common_divisor(Duration::period::num * 1000, Duration::period::den);
        static constexpr std::intmax_t num = Duration::period::num * 1000 / divisor;
        static constexpr std::intmax_t den = Duration::period::den / divisor;
    };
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
// that the registry turns into its name and its tag list. Its functions are
// templates, as test_at is, so that a source whose tests have no options
// compiles none of them.
struct registration {
    test_case test;
    std::string_view group{};
    std::span<const std::string_view> tags{};
};

template <class = void>
constexpr void apply(registration& entry, test_type type) { entry.test.test_type = type; }
template <class = void>
constexpr void apply(registration& entry, const ignore& option) {
    entry.test.ignore = true;
    entry.test.ignore_message = option.message;
}
template <class = void>
constexpr void apply(registration& entry, const should_fail& mode) { entry.test.should_fail = mode; }
template <class = void>
constexpr void apply(registration& entry, benchmark_option) { entry.test.bench = true; }
template <class = void>
constexpr void apply(registration& entry, time_limit option) { entry.test.time_limit_ms = option.milliseconds; }
template <class = void>
constexpr void apply(registration& entry, const group& option) { entry.group = option.name; }
// The tags stay where the option holds them until register_test has copied them.
template <std::size_t N>
constexpr void apply(registration& entry, const tags<N>& option) {
    entry.tags = option.names;
}

// The options of a test, applied to a record with neither name, body nor
// position, which register_test adds.
template <class... Options>
constexpr registration with_options(const Options&... options) {
    registration entry{};
    entry.test.test_type = test_type::unit_test;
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

// Add tests to the program's registry (at static initialisation) and return
// true: one, or one per row (named "name/<row's name>" or "name/<index>"),
// or one per type. Each takes the test's name and line in one literal,
// separated by a NUL character ("name\0line"), its body (none for rows or
// types), its source file and the column of its name; a test without
// options takes the first, the others what with_options made of the options
// given. A plain test is thus registered by a call with four constants: the
// compiler does little for it, the loader has nothing to relocate, and the
// file's name is kept once for all the tests of a source.
bool register_test(const char* name_and_line, void (*body)(), const char* file, std::uint32_t column);
bool register_test(const char* name_and_line, void (*body)(), const char* file, std::uint32_t column,
                   const registration& options);
bool register_test(const char* name_and_line, void (*body)(), const char* file, std::uint32_t column,
                   const registration& options, std::size_t rows, std::string (*row_name)(std::size_t),
                   void (*row_body)(std::size_t));
bool register_test(const char* name_and_line, void (*body)(), const char* file, std::uint32_t column,
                   const registration& options, std::span<const variant> typed);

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

// The size that the text of a macro argument takes after the one before it
// (its ", " included), or 0 for an empty one.
#define RUNNER_DETAIL_ARGUMENT_SIZE(text) (sizeof(text) > 1 ? sizeof(text) + 1 : 0)

// The column where a test's name stands, from the one the compiler gives the
// invocation. GCC gives that of the macro's name: the test's name follows
// `opening` and the argument text `before` (a fixture's name). Clang gives
// that of the closing parenthesis: the name comes before the argument texts
// `after` (rows, a type list) and `options`.
#if defined(__clang__)
#define RUNNER_DETAIL_NAME_COLUMN(opening, before, name, after, options)                                   \
    static_cast<std::uint32_t>(::std::source_location::current().column() -                                \
                               RUNNER_DETAIL_ARGUMENT_SIZE(after) - RUNNER_DETAIL_ARGUMENT_SIZE(options) - \
                               (sizeof(name) - 1))
#else
#define RUNNER_DETAIL_NAME_COLUMN(opening, before, name, after, options)                            \
    static_cast<std::uint32_t>(::std::source_location::current().column() + (sizeof(opening) - 1) + \
                               RUNNER_DETAIL_ARGUMENT_SIZE(before))
#endif

#define RUNNER_DETAIL_STRINGIZE2(x) #x
#define RUNNER_DETAIL_STRINGIZE(x) RUNNER_DETAIL_STRINGIZE2(x)

// register_test's first arguments for the test `name`, whose body is
// `body`: `opening`, `before`, `after` and `options` are
// RUNNER_DETAIL_NAME_COLUMN's.
#define RUNNER_DETAIL_SITE(name, body, opening, before, after, options) \
    #name "\0" RUNNER_DETAIL_STRINGIZE(__LINE__), body, __FILE__,       \
        RUNNER_DETAIL_NAME_COLUMN(opening, before, #name, after, options)

#define RUNNER_TEST(name, ...)                                                                     \
    static void name();                                                                            \
    [[maybe_unused]] static const bool runner_registered_##name = ::runner::detail::register_test( \
        RUNNER_DETAIL_SITE(name, &name, "RUNNER_TEST(", "", "", RUNNER_DETAIL_TEXT(__VA_ARGS__))   \
            __VA_OPT__(, ::runner::detail::with_options(__VA_ARGS__)));                            \
    static void name()

// One test per row of `rows` (an array or a container, at namespace scope),
// named "name/<row>", the row's `name` or its index; the body sees the row
// as `row`.
#define RUNNER_TEST_P(name, rows, ...)                                                                               \
    static void name(const ::runner::detail::row_of<decltype(rows)>& row);                                           \
    [[maybe_unused]] static const bool runner_registered_##name = ::runner::detail::register_test(                   \
        RUNNER_DETAIL_SITE(name, nullptr, "RUNNER_TEST_P(", "", #rows, RUNNER_DETAIL_TEXT(__VA_ARGS__)),             \
        ::runner::detail::with_options(__VA_ARGS__), std::size(rows),                                                \
        [](std::size_t index) { return ::runner::detail::row_label(::runner::detail::row_at(rows, index), index); }, \
        [](std::size_t index) { name(::runner::detail::row_at(rows, index)); });                                     \
    static void name([[maybe_unused]] const ::runner::detail::row_of<decltype(rows)>& row)

// One test per type of `type_list`, a name for a runner::types<...> (the
// commas of a list written in place would split the macro's arguments),
// named "name/<type>"; the body is a template whose type parameter is `T`.
#define RUNNER_TEST_T(name, type_list, ...)                                                                   \
    template <class T>                                                                                        \
    static void name();                                                                                       \
    [[maybe_unused]] static const bool runner_registered_##name = ::runner::detail::register_test(            \
        RUNNER_DETAIL_SITE(name, nullptr, "RUNNER_TEST_T(", "", #type_list, RUNNER_DETAIL_TEXT(__VA_ARGS__)), \
        ::runner::detail::with_options(__VA_ARGS__),                                                          \
        ::runner::detail::typed_variants(type_list{},                                                         \
                                         [](auto type) { return &name<typename decltype(type)::type>; }));    \
    template <class T>                                                                                        \
    static void name()
