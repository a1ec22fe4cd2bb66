#pragma once
// The runner's options: one table feeds both the parser and the help. An
// option that needs -Z unstable-options says so in its row, and the parser
// refuses it without, in table order.

#include <algorithm>
#include <array>
#include <cstddef>
#include <string_view>

#include "settings/env_table.hpp"

namespace runner {

// In help order; the table below holds one row per value, in this order.
enum class option_id : std::size_t {
    include_ignored,
    ignored,
    force_run_in_process,
    exclude_should_fail,
    test,
    bench,
    list,
    fail_fast,
    help,
    logfile,
    no_capture,
    test_threads,
    skip,
    quiet,
    exact,
    color,
    format,
    show_output,
    unstable,
    report_time,
    ensure_time,
    shuffle,
    shuffle_seed,
    nocapture,
    count
};

struct option_def {
    option_id id;
    char short_name;             // '\0': none
    std::string_view long_name;  // empty: none
    std::string_view argument;   // the argument's name in the help; empty: a flag
    std::string_view help;       // lines separated by '\n'; an empty line separates paragraphs
    bool unstable = false;       // accepted only with -Z unstable-options
    bool listed = true;          // shown by the help
    bool repeatable = false;

    constexpr bool takes_argument() const { return !argument.empty(); }
    // How error messages name the option when it is not as typed.
    constexpr std::string_view name() const { return long_name.empty() ? std::string_view(&short_name, 1) : long_name; }
};

// Shared by --report-time and --ensure-time.
#define RUNNER_TIME_THRESHOLDS_HELP                                                                     \
    "Warn and critical times for colored output are set per kind of test by the environment variables " \
    "${time_unit} (unit tests), ${time_integration} (integration tests) and "                            \
    "${time_doctest} (documentation tests).\n"                                                          \
    "\n"                                                                                                \
    "Each takes the form `VARIABLE=WARN_TIME,CRITICAL_TIME`, durations in milliseconds: `500,2000` "    \
    "means a warn time of 0.5 seconds and a critical time of 2 seconds."

inline constexpr std::array<option_def, static_cast<std::size_t>(option_id::count)> option_table{{
    {option_id::include_ignored, '\0', "include-ignored", "", "Run ignored and not ignored tests"},
    {option_id::ignored, '\0', "ignored", "", "Run only ignored tests"},
    {option_id::force_run_in_process, '\0', "force-run-in-process", "",
     "Forces tests to run in-process even when the build ends the process on a failed assertion", true},
    {option_id::exclude_should_fail, '\0', "exclude-should-fail", "", "Excludes tests marked as should_fail", true},
    {option_id::test, '\0', "test", "", "Run tests and not benchmarks"},
    {option_id::bench, '\0', "bench", "", "Run benchmarks instead of tests"},
    {option_id::list, '\0', "list", "", "List all tests and benchmarks"},
    {option_id::fail_fast, '\0', "fail-fast", "", "Don't start new tests after the first failure", true},
    {option_id::help, 'h', "help", "", "Display this message"},
    {option_id::logfile, '\0', "logfile", "PATH", "Write logs to the specified file (deprecated)"},
    {option_id::no_capture, '\0', "no-capture", "",
     "don't capture stdout/stderr of each task, allow printing directly"},
    {option_id::test_threads, '\0', "test-threads", "n_threads",
     "Number of threads used for running tests in parallel"},
    {option_id::skip, '\0', "skip", "FILTER",
     "Skip tests whose names contain FILTER (this flag can be used multiple times)", false, true, true},
    {option_id::quiet, 'q', "quiet", "", "Display one character per test instead of one line. Alias to --format=terse"},
    {option_id::exact, '\0', "exact", "", "Exactly match filters rather than by substring"},
    {option_id::color, '\0', "color", "auto|always|never",
     "Configure coloring of output:\n"
     "auto   = colorize if stdout is a tty and tests are run on serially (default);\n"
     "always = always colorize output;\n"
     "never  = never colorize output;"},
    {option_id::format, '\0', "format", "${format_names}", "${format_help}"},
    {option_id::show_output, '\0', "show-output", "", "Show captured stdout of successful tests"},
    {option_id::unstable, 'Z', "", "unstable-options",
     "Enable nightly-only flags:\n"
     "unstable-options = Allow use of experimental features"},
    {option_id::report_time, '\0', "report-time", "",
     "Show execution time of each test.\n"
     "\n" RUNNER_TIME_THRESHOLDS_HELP "\n"
     "\n"
     "Not available for --format=terse",
     true},
    {option_id::ensure_time, '\0', "ensure-time", "",
     "Treat excess of the test execution time limit as error.\n"
     "\n" RUNNER_TIME_THRESHOLDS_HELP "\n"
     "\n"
     "`CRITICAL_TIME` here means the limit that should not be exceeded by test.",
     true},
    {option_id::shuffle, '\0', "shuffle", "", "Run tests in random order", true},
    {option_id::shuffle_seed, '\0', "shuffle-seed", "SEED",
     "Run tests in random order; seed the random number generator with SEED", true},
    {option_id::nocapture, '\0', "nocapture", "", "Deprecated, use `--no-capture`", false, false},
}};

#undef RUNNER_TIME_THRESHOLDS_HELP

// Keys of the --format row's argument and help, which the format rows fill
// in (help.cpp); every other key of a help text names an environment setting
// (env_table.hpp).
inline constexpr std::string_view format_names_key = "format_names";
inline constexpr std::string_view format_help_key = "format_help";
constexpr bool help_key_known(std::string_view key) {
    return key == format_names_key || key == format_help_key || env_row(key) < env_table.size();
}
static_assert(std::ranges::all_of(option_table, [](const option_def& def) {
    return keys_known(def.argument, help_key_known) && keys_known(def.help, help_key_known);
}));

constexpr const option_def& option(option_id id) { return option_table[static_cast<std::size_t>(id)]; }
static_assert(rows_in_id_order(option_table));

}  // namespace runner
