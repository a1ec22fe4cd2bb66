#pragma once
// The runner's parsed command line and environment settings: what the
// settings module (settings/) gives the run.
//
// parse_command_line only parses and checks; it writes nothing. Its caller
// prints the help, the "error: {}" line of a parse failure, and, when
// run_options::logfile is set, "warning: `--logfile` is deprecated" (no line
// break) on standard output before anything else of the run.

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "runner/expected.hpp"
#include "time_thresholds.hpp"

namespace runner {

enum class color_choice { auto_, always, never };
enum class ignored_handling { no, also, only };

// One shard of a sharded run: the tests at positions index, index + total,
// index + 2 * total, ... of the selection.
struct shard_spec {
    std::size_t total = 1;
    std::size_t index = 0;
};

// A malformed environment setting: reported as an assertion failure on the
// runner's thread (failure report on stderr, exit 101).
struct setting_failure {
    std::string message;
};

// The tests run out of this process: by default in a worker process that
// this one starts and feeds, with the isolation setting each in a child
// process of its own (neither with --force-run-in-process, nor with the
// isolation setting 0).
struct isolation_options {
    bool process_per_test = false;
    std::optional<std::chrono::seconds> time_limit;  // the time-limit setting
};

// What a worker process is to do: run the tests sent on the channel named
// `commands`, and send each result on the one named `results`.
struct worker_request {
    std::string commands;
    std::string results;
    bool capture = true;
    bool hint_shown = false;
};

// What an isolated child is to do: run the test named `test`, and write how
// it ended on the channel named `verdict`; `hint_shown` when an earlier
// failure report of the run has shown the backtrace hint.
struct isolated_child_request {
    std::string test;
    std::string verdict;
    bool hint_shown = false;
    // Set for an exit check's child: which of the test's exit checks it is.
    std::optional<std::string> exit_check;
};

// Tests run at once when neither --test-threads nor the setting says: one
// per logical processor.
std::size_t machine_thread_count();

// The format of a run without --format or -q: the first row of the formats.
std::string_view default_report_format();

// Tests selected by their tags (the tags setting): a test runs when it has
// one of `wanted` (or `wanted` is empty) and none of `unwanted`.
struct tag_selection {
    std::vector<std::string> wanted;
    std::vector<std::string> unwanted;
};

// The selection run several times (the repeat setting): `rounds` times, or
// up to that and no more after a round in which a test failed.
struct repeat_options {
    std::size_t rounds = 1;
    bool until_failure = false;
};

struct run_options {
    std::vector<std::string> filters;
    bool exact = false;
    std::vector<std::string> skip;
    ignored_handling ignored = ignored_handling::no;
    bool list = false;
    bool run_tests = true;
    bool run_benchmarks = false;
    bool capture_off = false;
    bool show_output = false;
    // --test-threads, or else the test-threads setting (not read for a
    // listing), or else the machine's count. A malformed setting fails the
    // run only once its report is set up, when the run needs the number.
    expected<std::size_t, setting_failure> test_threads = machine_thread_count();
    color_choice color = color_choice::auto_;
    std::string_view format = default_report_format();  // the name of a row of the formats
    std::optional<std::string> logfile;
    bool unstable = false;
    bool force_run_in_process = false;
    bool exclude_should_fail = false;
    bool fail_fast = false;
    std::optional<time_options> time;
    bool shuffle = false;
    std::optional<std::uint64_t> shuffle_seed;

    // Set by a distributed test engine through the environment.
    std::optional<shard_spec> shard;
    std::optional<std::string> shard_status_file;    // touched: sharding is supported
    std::optional<std::string> xml_output_file;      // a JUnit report, whatever the format
    std::optional<std::string> premature_exit_file;  // present while the run has not ended normally

    std::optional<tag_selection> tags;
    // A failed test is tried again up to `retries` times; with flaky_fails a
    // test that passed only on a retry fails.
    std::size_t retries = 0;
    bool flaky_fails = false;
    repeat_options repeat;

    std::optional<isolation_options> isolation;
    // Set only in an isolated child or a worker process, which then ignore
    // everything else.
    std::optional<isolated_child_request> isolated_child;
    std::optional<worker_request> worker;
};

// What the command line asks for.
struct help_request {
    std::string text;  // the whole help, ready to print
};
struct parse_failure {
    std::string message;  // printed as "error: {}"
};

using parse_result = std::variant<run_options, help_request, parse_failure, setting_failure>;

// Reads the environment through `getenv`-like lookups; a value that is not
// valid text counts as absent.
using env_lookup = std::optional<std::string> (*)(const char* name);

// `arguments` starts with the program path.
parse_result parse_command_line(const std::vector<std::string>& arguments, env_lookup env);

// Whether failure reports show a backtrace (the backtrace setting). Read
// before the command line is parsed: the report of a malformed setting
// depends on it.
bool backtrace_wanted(env_lookup env);

// The process environment, as parse_command_line reads it.
std::optional<std::string> process_env(const char* name);

}  // namespace runner
