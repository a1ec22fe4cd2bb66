// The runner's command line and environment settings end to end: each case
// runs runner_fixture (or the real suite) with arguments and environment
// and pins the exit status, the exact standard error and the report.

#include <gtest/gtest.h>

#include <algorithm>
#include <optional>
#include <regex>
#include <string>
#include <vector>

#include "runner_e2e_support.hpp"
#include "platform/files.hpp"
#include "platform/json_reader.hpp"
#include "test_support/process.hpp"
#include "test_support/temp_dir.hpp"
#include "sanitizer.hpp"

namespace {

using runner_e2e::env_list;
using runner_e2e::failure_status;
using runner_e2e::fixture_many_tests;
using runner_e2e::fixture_size;
using runner_e2e::hint;
using runner_e2e::lines_of;
using runner_e2e::masked;
using runner_e2e::reported_names;
using runner_e2e::run_fixture;
using runner_e2e::summary;
using runner_e2e::unstable_gate;

// Runs the runner's programs as child processes and pins what they leave behind: exit status,
// standard error, report and log file. Most cases are rows of `cli_cases`, whose expected texts
// come from the small builders at the top; one parameterised test turns a row into a process and
// compares the result. The tests after it cover what a row cannot say: several runs compared with
// one another, results that depend on timing, and log files, which `logfile_test` keeps in a
// directory of their own. Expected texts hold placeholders such as TID, L:C and T, so output goes
// through `masked` before an exact comparison.
std::string error(const std::string& message) { return "error: " + message + "\n"; }

// A malformed setting fails the runner's own thread like a failed check.
std::string setting_failure(const std::string& message) {
    // `hint` ends with its own line break, so none is added here. File and message are pinned,
    // while the line and column are masked and may move.
    return "\nthread 'main' (TID) failed at runner/src/run_suite.cpp:L:C:\n" + message + "\n" + hint;
}

// The whole report of a run of one fixture test that passes.
std::string one_ok(const std::string& name) {
    // Shows the pretty format. All other tests of the fixture count as filtered out, so the text
    // stays right when the fixture grows and `fixture_size` with it.
    return "\nrunning 1 test\ntest " + name + " ... ok\n" + summary(1, 0, 0, 0, fixture_size - 1);
}

// A selection that matches nothing is still a successful run: the rows that use this text keep
// status 0.
std::string nothing_run(int filtered_out) { return "\nrunning 0 tests\n" + summary(0, 0, 0, 0, filtered_out); }

// A report written to a standard output that the process started without.
const std::string report_to_closed_stdout =
    error(R"(io error when listing tests: Os { code: 9, message: "Bad file descriptor" })");

// Must stay above `cli_cases`, which copies it: objects at namespace scope are initialised in the
// order in which the file defines them.
const std::vector<std::string> json_passes = {"-Z", "unstable-options", "--format", "json", "passes", "--exact"};
const std::vector<std::string> junit_passes = {"-Z", "unstable-options", "--format", "junit", "passes", "--exact"};

// The defaults describe a successful run of the fixture with both streams open and nothing on
// either of them, so a row names just what differs. Rows use designated initialisers, which must
// follow the order of these members.
struct cli_case {
    std::string label;
    std::vector<std::string> args{};
    env_list env{};
    int status = 0;
    // Compared for every row: left empty, it demands that standard error is empty too.
    std::string err{};                 // exact standard error, masked
    // For long reports whose other lines do not matter. Used when `out` is empty; if a row had
    // both, `out` would decide.
    std::vector<std::string> lines{};  // whole lines of stdout, in this order
    std::string out{};                 // exact stdout, masked; neither: stdout empty
    bool real_suite = false;         // run handoff_integration instead
    bool stdout_closed = false;      // the runner starts without standard output
    bool stderr_closed = false;      // ... without standard error
    bool xml_file = false;           // XML_OUTPUT_FILE names a new file: it never gets the console report
};

// Whether `wanted` are whole lines of `report`, in this order.
bool has_lines_in_order(const std::string& report, const std::vector<std::string>& wanted) {
    // The search for a wanted line starts where the last match ended. Other lines may lie between,
    // but the order must hold: for a report of a, b, c, wanting a and c succeeds and wanting c and
    // a fails.
    const auto lines = lines_of(report);
    auto at = lines.begin();
    for (const auto& line : wanted) {
        at = std::find(at, lines.end(), line);
        if (at == lines.end()) return false;
        // Steps past the match, so a line wanted twice must be in the report twice.
        ++at;
    }
    return true;
}

// A label becomes part of a test's name, so labels must be unique and consist of letters, digits
// and underscores. Rows that run several tests and pin their order use one thread. Counts are
// derived from the fixture's sizes: in `bench_reports_tests_ignored` the one benchmark is
// measured, the other named tests are ignored and the `many_` tests are filtered out. With
// `HARNESS_NOCAPTURE` set to 1, a test's output lands between "... " and its result, which is why
// "ok" then starts a line.
const std::vector<cli_case> cli_cases = {
    // Command-line errors: nothing runs, nothing on stdout. options_test
    // pins every parser error; these show that the error reaches stderr as
    // one line with status 101, from arguments and from the environment.
    {.label = "unrecognized_long", .args = {"--bogus"}, .status = 101, .err = error("Unrecognized option: 'bogus'")},
    {.label = "argument_missing", .args = {"passes", "--test-threads"}, .status = 101,
     .err = error("Argument to option 'test-threads' missing")},
    {.label = "junit_needs_z", .args = {"--format", "junit"}, .env = {unstable_gate}, .status = 101,
     .err = error("The \"junit\" format is only accepted on the nightly compiler with -Z unstable-options")},
    {.label = "shuffle_seed_not_a_number", .args = {"-Z", "unstable-options", "--shuffle-seed", "x"},
     .env = {unstable_gate}, .status = 101,
     .err = error("argument for --shuffle-seed must be a number (error: invalid digit found in string)")},

    // Accepted command lines.
    {.label = "threads_with_plus_sign", .args = {"passes", "--exact", "--test-threads", "+3"}, .out = one_ok("passes")},
    {.label = "repeated_filter", .args = {"passes", "--exact", "passes"}, .out = one_ok("passes")},
    {.label = "help",
     .args = {"--help"},
     .lines = {"Usage: PROGRAM [OPTIONS] [FILTERS...]", "", "Options:",
               "    -h, --help          Display this message", "Test Attributes:"}},
    {.label = "help_wins_over_bad_values",
     .args = {"-h", "--test-threads", "0", "--format", "xml", "-Z", "unstable-options", "--shuffle"},
     .lines = {"Usage: PROGRAM [OPTIONS] [FILTERS...]", "Options:"}},
    {.label = "help_skips_settings", .args = {"--help"}, .env = {{"HARNESS_TEST_THREADS", "0"}},
     .lines = {"Usage: PROGRAM [OPTIONS] [FILTERS...]"}},
    {.label = "quiet_with_pretty_format", .args = {"-q", "--format", "pretty", "passes", "--exact"},
     .out = one_ok("passes")},
    {.label = "quiet", .args = {"-q", "passes", "--exact"},
     .out = "\nrunning 1 test\n." + summary(1, 0, 0, 0, fixture_size - 1)},
    {.label = "options_end_at_double_dash", .args = {"--", "--list"}, .out = nothing_run(fixture_size)},
    {.label = "benchmark_without_bench_is_ignored", .args = {"bench_sleep"},
     .out = "\nrunning 1 test\ntest bench_sleep ... ignored\n" + summary(0, 0, 1, 0, fixture_size - 1)},
    {.label = "bench_reports_tests_ignored",
     .args = {"--bench", "--skip", "many_", "--test-threads", "1"},
     .lines = {"running " + std::to_string(runner_e2e::fixture_named_tests) + " tests",
               "test bench_sleep ... bench: N ns/iter (+/- 0)", "test capture_from_spawned_thread ... ignored",
               "test ignored_with_message ... ignored, not ready yet", "test throws_exception ... ignored",
               "test result: ok. 0 passed; 0 failed; " + std::to_string(runner_e2e::fixture_named_tests - 1) +
                   " ignored; 1 measured; " + std::to_string(fixture_many_tests) + " filtered out; finished in T"}},
    {.label = "bench_alone_on_the_real_suite",
     .args = {"--bench", "--test-threads", "1"},
     .lines = {"running 15 tests", "test extract_from_missing_plugin ... ignored",
               "test under_wrapper_env_without_handoff_polls_normally ... ignored",
               "test result: ok. 0 passed; 0 failed; 15 ignored; 0 measured; 0 filtered out; finished in T"},
     .real_suite = true},
    {.label = "bench_with_test_runs_both",
     .args = {"--bench", "--test", "--exact", "passes", "bench_sleep", "--test-threads", "1"},
     .out = "\nrunning 2 tests\ntest bench_sleep ... bench: N ns/iter (+/- 0)\ntest passes ... ok\n" +
            summary(1, 0, 0, 1, fixture_size - 2)},
    {.label = "list", .args = {"--list", "--exact", "passes", "bench_sleep"},
     .out = "bench_sleep: benchmark\npasses: test\n\n1 test, 1 benchmark\n"},
    {.label = "list_plural_counts", .args = {"--list", "many_0"},
     .lines = {"many_00: test", "many_09: test", "", "10 tests, 0 benchmarks"}},
    {.label = "list_nothing", .args = {"--list", "no_such_test"}, .out = "0 tests, 0 benchmarks\n"},
    {.label = "list_terse", .args = {"--list", "-q", "--exact", "passes", "bench_sleep"},
     .out = "bench_sleep: benchmark\npasses: test\n"},
    {.label = "list_junit_is_pretty", .args = {"--list", "-Z", "unstable-options", "--format", "junit", "passes", "--exact"},
     .env = {unstable_gate}, .out = "passes: test\n\n1 test, 0 benchmarks\n"},
    {.label = "list_skips_the_thread_setting", .args = {"--list", "--exact", "passes"},
     .env = {{"HARNESS_TEST_THREADS", "0"}}, .out = "passes: test\n\n1 test, 0 benchmarks\n"},
    {.label = "list_real_suite",
     .args = {"--list"},
     .lines = {"extract_from_missing_plugin: test", "extract_from_valid_manifest: test",
               "under_wrapper_env_without_handoff_polls_normally: test", "", "15 tests, 0 benchmarks"},
     .real_suite = true},
    {.label = "skip_repeated", .args = {"passes", "--skip", "with_output", "--skip", "should"}, .out = one_ok("passes")},
    {.label = "exact_skip_needs_the_whole_name",
     .args = {"--exact", "passes", "passes_with_output", "--skip", "passes_with", "--test-threads", "1"},
     .out = "\nrunning 2 tests\ntest passes ... ok\ntest passes_with_output ... ok\n" + summary(2, 0, 0, 0, fixture_size - 2)},
    {.label = "exact_skip_whole_name", .args = {"--exact", "passes", "passes_with_output", "--skip", "passes_with_output"},
     .out = one_ok("passes")},
    {.label = "exact_is_case_sensitive", .args = {"--exact", "PASSES"}, .out = nothing_run(fixture_size)},
    {.label = "ignored_runs_only_ignored", .args = {"--ignored", "--test-threads", "1"},
     .out = "\nrunning 2 tests\ntest ignored_plain ... ok\ntest ignored_with_message ... ok\n" +
            summary(2, 0, 0, 0, fixture_size - 2)},
    {.label = "include_ignored_runs_both",
     .args = {"--include-ignored", "--exact", "ignored_with_message", "passes", "--test-threads", "1"},
     .out = "\nrunning 2 tests\ntest ignored_with_message ... ok\ntest passes ... ok\n" +
            summary(2, 0, 0, 0, fixture_size - 2)},
    {.label = "exclude_should_fail", .args = {"-Z", "unstable-options", "--exclude-should-fail", "should_fail"},
     .env = {unstable_gate}, .out = nothing_run(fixture_size)},
    {.label = "exclude_should_fail_keeps_the_rest",
     .args = {"-Z", "unstable-options", "--exclude-should-fail", "passes", "--test-threads", "1"},
     .env = {unstable_gate},
     .out = "\nrunning 2 tests\ntest passes ... ok\ntest passes_with_output ... ok\n" +
            summary(2, 0, 0, 0, fixture_size - 2)},
    {.label = "fail_fast_serial",
     .args = {"-Z", "unstable-options", "--fail-fast", "--test-threads", "1", "--skip", "many_"},
     .env = {unstable_gate},
     .status = 101,
     .out = "\nrunning " + std::to_string(runner_e2e::fixture_named_tests) +
            " tests\ntest bench_sleep ... ignored\ntest capture_from_spawned_thread ... FAILED\n"
            "\nfailures:\n\n---- capture_from_spawned_thread stdout ----\nfrom a thread the test started\n"
            "\nthread 'capture_from_spawned_thread' (TID) failed at tests/runner_fixture.cpp:L:C:\nshow the output\n" +
            hint + "\n\nfailures:\n    capture_from_spawned_thread\n" + summary(0, 1, 1, 0, fixture_many_tests)},

    // Environment settings.
    {.label = "thread_setting_zero", .args = {"passes", "--exact"}, .env = {{"HARNESS_TEST_THREADS", "0"}},
     .status = 101, .err = setting_failure("HARNESS_TEST_THREADS is `0`, should be a positive integer.")},
    {.label = "thread_setting_not_a_number", .args = {"passes", "--exact"}, .env = {{"HARNESS_TEST_THREADS", "abc"}},
     .status = 101, .err = setting_failure("HARNESS_TEST_THREADS is `abc`, should be a positive integer.")},
    {.label = "thread_option_beats_the_setting", .args = {"passes", "--exact", "--test-threads", "1"},
     .env = {{"HARNESS_TEST_THREADS", "abc"}}, .out = one_ok("passes")},
    {.label = "shuffle_seed_setting_not_a_number", .args = {"-Z", "unstable-options", "passes", "--exact"},
     .env = {unstable_gate, {"HARNESS_SHUFFLE_SEED", "x"}}, .status = 101,
     .err = setting_failure("HARNESS_SHUFFLE_SEED is `x`, should be a number.")},
    {.label = "shuffle_seed_setting_unread_without_z", .args = {"passes", "--exact"},
     .env = {unstable_gate, {"HARNESS_SHUFFLE_SEED", "x"}}, .out = one_ok("passes")},
    {.label = "time_setting_without_comma", .args = {"-Z", "unstable-options", "--report-time", "passes", "--exact"},
     .env = {unstable_gate, {"HARNESS_TIME_UNIT", "500"}}, .status = 101,
     .err = setting_failure("Duration variable HARNESS_TIME_UNIT expected to have 2 numbers separated by comma, "
                            "but got 500")},
    {.label = "time_setting_not_a_number", .args = {"-Z", "unstable-options", "--report-time", "passes", "--exact"},
     .env = {unstable_gate, {"HARNESS_TIME_INTEGRATION", "100,x"}}, .status = 101,
     .err = setting_failure("Duration value in variable HARNESS_TIME_INTEGRATION is expected to be a number, but got x")},
    {.label = "time_setting_negative", .args = {"-Z", "unstable-options", "--ensure-time", "passes", "--exact"},
     .env = {unstable_gate, {"HARNESS_TIME_DOCTEST", "-1,5"}}, .status = 101,
     .err = setting_failure("Duration value in variable HARNESS_TIME_DOCTEST is expected to be a number, but got -1")},
    {.label = "time_setting_warn_above_critical",
     .args = {"-Z", "unstable-options", "--ensure-time", "passes", "--exact"},
     .env = {unstable_gate, {"HARNESS_TIME_UNIT", "2000,1000"}}, .status = 101,
     .err = setting_failure("Test execution warn time should be less or equal to the critical time")},
    {.label = "time_settings_unread_without_timing", .args = {"passes", "--exact"},
     .env = {{"HARNESS_TIME_UNIT", "bad"}}, .out = one_ok("passes")},
    {.label = "no_capture_setting", .args = {"passes_with_output", "--exact", "--test-threads", "1"},
     .env = {{"HARNESS_NOCAPTURE", "1"}},
     .out = "\nrunning 1 test\ntest passes_with_output ... hello from a passing test\nok\n" +
            summary(1, 0, 0, 0, fixture_size - 1)},
    {.label = "no_capture_setting_zero", .args = {"passes_with_output", "--exact"},
     .env = {{"HARNESS_NOCAPTURE", "0"}}, .out = one_ok("passes_with_output")},
    {.label = "no_capture_failure_report_on_stderr", .args = {"fails_with_output", "--exact", "--test-threads", "1"},
     .env = {{"HARNESS_NOCAPTURE", "1"}}, .status = 101,
     .err = "to stderr\n\nthread 'fails_with_output' (TID) failed at tests/runner_fixture.cpp:L:C:\n"
            "failed after writing\n" + hint,
     .out = "\nrunning 1 test\ntest fails_with_output ... to stdout\nFAILED\n\nfailures:\n\nfailures:\n"
            "    fails_with_output\n" + summary(0, 1, 0, 0, fixture_size - 1)},

    // Standard streams that the runner starts without. Without standard
    // output, the report fails as on any write error, and no file that the
    // runner opens takes its place; without standard error, the run goes on,
    // and a fatal error goes to standard output instead.
    {.label = "stdout_closed", .args = {"passes", "--exact"}, .status = 101, .err = report_to_closed_stdout,
     .stdout_closed = true},
    {.label = "stdout_closed_xml_file", .args = {"passes", "--exact"}, .status = 101, .err = report_to_closed_stdout,
     .stdout_closed = true, .xml_file = true},
    {.label = "stdout_closed_real_suite_xml_file", .status = 101, .err = report_to_closed_stdout, .real_suite = true,
     .stdout_closed = true, .xml_file = true},
    {.label = "stdout_closed_json", .args = json_passes, .env = {unstable_gate}, .status = 101,
     .err = report_to_closed_stdout, .stdout_closed = true},
    {.label = "stdout_closed_junit_xml_file", .args = junit_passes, .env = {unstable_gate}, .status = 101,
     .err = report_to_closed_stdout, .stdout_closed = true, .xml_file = true},
    // A test that skips itself at run time, in the machine-readable formats.
    {.label = "skipped_at_run_time_json",
     .args = {"-Z", "unstable-options", "--format", "json", "--exact", "skips_at_run_time"}, .env = {unstable_gate},
     .lines = {R"({ "type": "test", "event": "started", "name": "skips_at_run_time" })",
               R"({ "type": "test", "name": "skips_at_run_time", "event": "ignored", "message": "no network here" })"}},
    {.label = "skipped_at_run_time_junit",
     .args = {"-Z", "unstable-options", "--format", "junit", "--exact", "skips_at_run_time"}, .env = {unstable_gate},
     .out = R"(<?xml version="1.0" encoding="UTF-8"?><testsuites><testsuite name="test" package="test" id="0" )"
            R"(errors="0" failures="0" tests="1" skipped="1" ><system-out/><system-err/></testsuite></testsuites>)" "\n"},
    {.label = "stderr_closed_json", .args = json_passes, .env = {unstable_gate},
     .lines = {R"({ "type": "suite", "event": "started", "test_count": 1 })",
               R"({ "type": "test", "event": "started", "name": "passes" })",
               R"({ "type": "test", "name": "passes", "event": "ok" })"},
     .stderr_closed = true},
    {.label = "stderr_closed_junit", .args = junit_passes, .env = {unstable_gate},
     .out = R"(<?xml version="1.0" encoding="UTF-8"?><testsuites><testsuite name="test" package="test" id="0" )"
            R"(errors="0" failures="0" tests="1" skipped="0" ><testcase classname="integration" name="passes" )"
            R"(time="0"/><system-out/><system-err/></testsuite></testsuites>)" "\n",
     .stderr_closed = true},
    {.label = "stderr_closed_error_on_stdout", .args = {"--bogus"}, .status = 101,
     .out = error("Unrecognized option: 'bogus'"), .stderr_closed = true},
    {.label = "stderr_closed_json_setting_failure_on_stdout", .args = json_passes,
     .env = {unstable_gate, {"HARNESS_TEST_THREADS", "0"}}, .status = 101,
     .out = setting_failure("HARNESS_TEST_THREADS is `0`, should be a positive integer."), .stderr_closed = true},
#ifndef _WIN32
    // The drain of a private report's pipe cannot start: the error reaches
    // standard error, which still leads where it did.
    {.label = "thread_refused_json", .args = json_passes,
     .env = {unstable_gate, {"LD_PRELOAD", build_paths::refuse_first_thread}}, .status = 101,
     .err = setting_failure(R"(failed to capture the standard streams: Os { code: 11, message: "Resource temporarily )"
                            R"(unavailable" })")},
    {.label = "thread_refused_junit", .args = junit_passes,
     .env = {unstable_gate, {"LD_PRELOAD", build_paths::refuse_first_thread}}, .status = 101,
     .err = setting_failure(R"(failed to capture the standard streams: Os { code: 11, message: "Resource temporarily )"
                            R"(unavailable" })")},
#endif
};

// GoogleTest finds this by argument-dependent lookup, so it must stay in the namespace of
// `cli_case`. A failure then shows the label instead of the row's bytes.
void PrintTo(const cli_case& c, std::ostream* out) { *out << c.label; }

class cli : public testing::TestWithParam<cli_case> {};

// Runs one row in four steps: prepare the environment, start the program with the streams the row
// asks for, look at the XML file if there is one, and compare status, standard error and report.
TEST_P(cli, status_stderr_and_report) {
    const cli_case& c = GetParam();
    // A copy, because the row is constant and the XML file's path is added for this run alone.
    env_list env = c.env;
    const bool preloads =
        std::any_of(env.begin(), env.end(), [](const auto& entry) { return entry.first == "LD_PRELOAD"; });
    // A sanitizer's runtime must come first among the libraries.
    if (preloads && under_sanitizer()) GTEST_SKIP() << "a preloaded library and a sanitizer do not mix";
    // Declared outside the `if` so that the directory is still held when the report is read back
    // after the run. It stays empty for rows without an XML file.
    std::optional<test_support::temp_dir> dir;
    if (c.xml_file) {
        auto created = test_support::temp_dir::create();
        // Fatal, since the next line takes the value out of the result.
        ASSERT_TRUE(created.has_value());
        dir.emplace(std::move(created.value()));
        env.emplace_back("XML_OUTPUT_FILE", platform::path_text(dir->path() / "report.xml"));
    }
    // A default target leaves the stream captured, and `closed()` starts the program without it.
    const auto closed = [](bool is_closed) {
        return is_closed ? test_support::output_target::closed() : test_support::output_target{};
    };
    const char* program = c.real_suite ? build_paths::handoff_integration : build_paths::runner_fixture;
    const auto outcome =
        runner_e2e::run_program(program, c.args, env, closed(c.stdout_closed), closed(c.stderr_closed));
    // A POSIX system gives a newly opened file the lowest free descriptor. With standard output
    // closed that can be 1, and the console report would then land in the XML file.
    if (c.xml_file) {
        const auto xml = platform::read_file(dir->path() / "report.xml");
        // A file that was not written reads as empty, which is accepted below: these rows say what
        // must not be in the file, not that it exists.
        const std::string text = xml.has_value() ? xml.value() : std::string();
        // "running" begins the console report, so finding it would mean the report went into the
        // file.
        EXPECT_EQ(text.find("running"), std::string::npos) << text.substr(0, 300);
        EXPECT_TRUE(text.empty() || text.starts_with("<?xml")) << text.substr(0, 300);
    }
    const std::string out = masked(outcome.stdout_bytes);
    EXPECT_EQ(outcome.exit_code, c.status) << out << outcome.stderr_bytes;
    // An exact comparison for every row, so an unexpected warning fails a case that otherwise
    // succeeds.
    EXPECT_EQ(masked(outcome.stderr_bytes), c.err);
    // An exact report wins over single lines. A row with neither expects no output at all, so a
    // new row that prints something has to say what.
    if (!c.out.empty()) {
        EXPECT_EQ(out, c.out);
    } else if (!c.lines.empty()) {
        EXPECT_TRUE(has_lines_in_order(out, c.lines)) << out;
    } else {
        EXPECT_EQ(out, "");
    }
}

// The label alone is the parameter's part of the test name, which lets a single row be selected by
// it.
INSTANTIATE_TEST_SUITE_P(runner_cli_e2e, cli, testing::ValuesIn(cli_cases),
                         [](const testing::TestParamInfo<cli_case>& param) { return param.param.label; });

// With N > 1 the run stops at the first failed result: no later result, the
// summary at once, tests still running neither waited for nor reported.
TEST(runner_cli_e2e, fail_fast_with_parallel_tests_stops_at_the_first_failure) {
    // Three threads for three tests let all of them start before the first result is in.
    const auto outcome = run_fixture({"-Z", "unstable-options", "--fail-fast", "--test-threads", "3", "--exact",
                                      "fails_silently", "interleave_a", "interleave_b"},
                                     {unstable_gate});
    EXPECT_EQ(outcome.exit_code, failure_status);
    EXPECT_EQ(outcome.stderr_bytes, "");
    const auto lines = lines_of(masked(outcome.stdout_bytes));
    ASSERT_GE(lines.size(), 4u) << outcome.stdout_bytes;
    EXPECT_EQ(lines[1], "running 3 tests");
    // Whichever test fails first ends the run, and that depends on timing, so any of the three
    // names will do.
    EXPECT_TRUE(std::regex_match(lines[2], std::regex(R"(test (fails_silently|interleave_a|interleave_b) \.\.\. FAILED)")))
        << lines[2];
    EXPECT_EQ(lines[3], "");
    EXPECT_EQ(lines[4], "failures:");
    // One result line in the whole report: the other two tests may not appear after the summary
    // either.
    EXPECT_EQ(reported_names(outcome.stdout_bytes).size(), 1u) << outcome.stdout_bytes;
    // The numbers add up to two less than `fixture_size`. The two tests that were still running
    // are in none of the counts, not even among the filtered-out ones.
    EXPECT_NE(outcome.stdout_bytes.find("test result: FAILED. 0 passed; 1 failed; 0 ignored; 0 measured; " +
                                        std::to_string(fixture_size - 3) + " filtered out"),
              std::string::npos)
        << outcome.stdout_bytes;
}

#ifndef _WIN32
// A worker that cannot run (here no thread may start in it) ends before it
// runs a test. The run does not replace it for ever: after a second such
// worker it starts no more, and the tests fail with a note.
TEST(runner_cli_e2e, workers_that_cannot_run_are_not_replaced_for_ever) {
    if (under_sanitizer()) GTEST_SKIP() << "a preloaded library and a sanitizer do not mix";
    // `passes` is among the three on purpose: it would succeed in a working process, so its
    // failure below can come only from the worker.
    const auto outcome = run_fixture({"--test-threads", "2", "--exact", "passes", "fails_silently", "interleave_a"},
                                     {{"LD_PRELOAD", build_paths::refuse_threads_in_child}});
    EXPECT_EQ(outcome.exit_code, failure_status) << outcome.stdout_bytes << outcome.stderr_bytes;
    // Counts matches that do not overlap, as the search goes on behind each match. `part` must not
    // be empty: the search would then find the same place again and again.
    const auto count = [](const std::string& text, const std::string& part) {
        std::size_t found = 0;
        for (auto at = text.find(part); at != std::string::npos; at = text.find(part, at + part.size())) ++found;
        return found;
    };
    const std::size_t refusals = count(outcome.stderr_bytes, "the worker process cannot run");
    // At least one refusal shows that the preloaded library took effect.
    EXPECT_GE(refusals, 1u) << outcome.stderr_bytes;
    // More than two would mean that workers are still being replaced. The message is cut to 2000
    // characters because the output could then be very long.
    EXPECT_LE(refusals, 2u) << outcome.stderr_bytes.substr(0, 2000);
    // One note for each of the three selected tests, so none of them is dropped without a result.
    EXPECT_EQ(count(outcome.stdout_bytes, "the worker process ended before it ran a test"), 3u) << outcome.stdout_bytes;
    EXPECT_NE(outcome.stdout_bytes.find("0 passed; 3 failed"), std::string::npos) << outcome.stdout_bytes;
}
#endif

// The names `many_00` to `many_99`. The padding to two digits makes the order of the table equal
// to the alphabetical one, on which the sort in the shuffle test relies; it holds for up to 100
// tests.
std::vector<std::string> table_order_of_many() {
    std::vector<std::string> names;
    for (int i = 0; i < fixture_many_tests; ++i) names.push_back("many_" + std::string(i < 10 ? "0" : "") + std::to_string(i));
    return names;
}

TEST(runner_cli_e2e, shuffle_order_is_fixed_by_seed_and_selection) {
    // With one thread the order of the result lines is the order in which the tests ran.
    const std::vector<std::string> serial_many = {"-Z", "unstable-options", "--test-threads", "1", "many_"};
    // Runs the `many_` tests with extra options and settings and returns the raw report. The
    // unstable gate is added here, so callers pass only what they vary. It captures by reference
    // and must not outlive `serial_many`.
    const auto with = [&](std::vector<std::string> extra, env_list env) {
        std::vector<std::string> args = serial_many;
        args.insert(args.end(), extra.begin(), extra.end());
        env.push_back(unstable_gate);
        const auto outcome = run_fixture(args, env);
        EXPECT_EQ(outcome.exit_code, 0) << outcome.stderr_bytes;
        return outcome.stdout_bytes;
    };
    const std::string first = with({"--shuffle-seed", "42"}, {});
    const std::string again = with({"--shuffle-seed", "42"}, {});
    const std::string other_seed = with({"--shuffle-seed", "43"}, {});

    ASSERT_GE(lines_of(first).size(), 2u);
    EXPECT_EQ(lines_of(first)[1], "running 100 tests (shuffle seed: 42)");
    // Masked because the time in the summary differs between two runs of the same order.
    EXPECT_EQ(masked(again), masked(first));
    EXPECT_EQ(lines_of(other_seed)[1], "running 100 tests (shuffle seed: 43)");

    const auto table_order = table_order_of_many();
    auto names = reported_names(first);
    // Together with the next check this shows that the seed has an effect: 42 changes the order,
    // and 43 changes it in another way.
    EXPECT_NE(names, table_order);
    EXPECT_NE(reported_names(other_seed), names);
    // Sorted back, the names must be the full table: shuffling neither loses a test nor runs one
    // twice.
    std::sort(names.begin(), names.end());
    EXPECT_EQ(names, table_order);

    // The settings fill in what the options leave unset.
    EXPECT_EQ(masked(with({}, {{"HARNESS_SHUFFLE_SEED", "42"}})), masked(first));
    // `--shuffle` gives no seed, so the setting supplies it and the order is that of seed 42.
    EXPECT_EQ(masked(with({"--shuffle"}, {{"HARNESS_SHUFFLE_SEED", "42"}})), masked(first));
    // Both give a seed and the option wins: the order is that of 43, not of 42.
    EXPECT_EQ(masked(with({"--shuffle-seed", "43"}, {{"HARNESS_SHUFFLE_SEED", "42"}})), masked(other_seed));

    // Without a seed the runner picks one, which cannot be known here. The header must still print
    // it, as digits, so that such a run can be repeated.
    const std::string seeded_by_clock = with({}, {{"HARNESS_SHUFFLE", "1"}});
    EXPECT_TRUE(std::regex_match(lines_of(seeded_by_clock)[1], std::regex(R"(running 100 tests \(shuffle seed: \d+\))")))
        << seeded_by_clock;
    // The value "0" means off, and the header then has no seed.
    EXPECT_EQ(lines_of(with({}, {{"HARNESS_SHUFFLE", "0"}}))[1], "running 100 tests");
}

TEST(runner_cli_e2e, shuffle_settings_need_the_unstable_options) {
    // Without `-Z unstable-options` the two settings are passed over rather than refused: the run
    // succeeds, names no seed and keeps the order of the table.
    const auto outcome =
        run_fixture({"--test-threads", "1", "many_"}, {{"HARNESS_SHUFFLE", "1"}, {"HARNESS_SHUFFLE_SEED", "42"}});
    EXPECT_EQ(outcome.exit_code, 0);
    EXPECT_EQ(lines_of(outcome.stdout_bytes)[1], "running 100 tests");
    EXPECT_EQ(reported_names(outcome.stdout_bytes), table_order_of_many());
}

// Gives each test a fresh directory and the path of a log file in it. The file itself is left for
// the runner to create, except where a test writes one beforehand.
class logfile_test : public testing::Test {
protected:
    // A fatal failure here keeps GoogleTest from running the test's body, so the tests may use
    // `dir_` without checking it.
    void SetUp() override {
        auto created = test_support::temp_dir::create();
        ASSERT_TRUE(created.has_value());
        dir_.emplace(std::move(created.value()));
        log_ = dir_->path() / "run.log";
    }
    // A missing file reads as a marker text, which matches no expected log, so the failure message
    // tells a missing log from an empty one.
    std::string log_text() const {
        auto text = platform::read_file(log_);
        return text.has_value() ? text.value() : "<no log file>";
    }
    std::string log_arg() const { return platform::path_text(log_); }

    // Optional because the directory comes from a call that can fail, so it cannot be made when
    // the fixture is constructed.
    std::optional<test_support::temp_dir> dir_;
    std::filesystem::path log_;
};

TEST_F(logfile_test, one_line_per_result_in_a_file_emptied_first) {
    // Old content that must be gone: the match below covers the whole file, so a log that was
    // appended to would fail.
    ASSERT_TRUE(platform::write_file(log_, "stale line\n").has_value());
    // The selection has one test for each kind of line: a pass, failures with and without a
    // message, ignored tests with and without a reason, and a skip at run time. One thread fixes
    // their order.
    const auto outcome = run_fixture({"--logfile", log_arg(), "--test-threads", "1", "--exact", "passes", "fails_silently",
                                      "ignored_plain", "ignored_with_message", "should_fail_but_passes",
                                      "should_fail_text_mismatch", "skips_at_run_time"});
    EXPECT_EQ(outcome.exit_code, failure_status);
    EXPECT_EQ(outcome.stderr_bytes, "");
    // The warning has no line break of its own: the report's first empty line ends it.
    EXPECT_TRUE(outcome.stdout_bytes.starts_with("warning: `--logfile` is deprecated\nrunning 7 tests\n"))
        << outcome.stdout_bytes;
    // The result comes first, then a colon and a message if there is one, and the test's name
    // last. `[/\\\\]` accepts either path separator, and the line and column are left open.
    EXPECT_TRUE(std::regex_match(log_text(), std::regex("failed fails_silently\n"
                                                        "ignored ignored_plain\n"
                                                        "ignored: not ready yet ignored_with_message\n"
                                                        "ok passes\n"
                                                        "failed: test did not fail as expected at "
                                                        "tests[/\\\\]runner_fixture.cpp:\\d+:\\d+ should_fail_but_passes\n"
                                                        "failed: failure message does not contain the expected text "
                                                        "message: \"it went boom\" expected text: \"bang\" "
                                                        "should_fail_text_mismatch\n"
                                                        "ignored: no network here skips_at_run_time\n")))
        << log_text();
}

TEST_F(logfile_test, times_as_the_console_shows_them) {
    const auto outcome =
        run_fixture({"--logfile", log_arg(), "-Z", "unstable-options", "--report-time", "--exact", "passes"}, {unstable_gate});
    EXPECT_EQ(outcome.exit_code, 0) << outcome.stderr_bytes;
    // The time follows the name in angle brackets, in seconds with three decimals, as in "ok
    // passes <0.000s>".
    EXPECT_TRUE(std::regex_match(log_text(), std::regex(R"(ok passes <\d+\.\d{3}s>\n)"))) << log_text();
}

TEST_F(logfile_test, listing) {
    const auto outcome = run_fixture({"--list", "--logfile", log_arg(), "--exact", "passes", "bench_sleep"});
    EXPECT_EQ(outcome.exit_code, 0);
    // A listing does not begin with an empty line, so the warning, which has no line break, runs
    // straight into the first name.
    EXPECT_EQ(outcome.stdout_bytes,
              "warning: `--logfile` is deprecatedbench_sleep: benchmark\npasses: test\n\n1 test, 1 benchmark\n");
    // The log puts the kind before the name, the reverse of the console's "passes: test", and has
    // no line with the totals.
    EXPECT_EQ(log_text(), "benchmark bench_sleep\ntest passes\n");
}

// In the machine-readable formats the warning would break the document's
// first line: it goes to standard error, and every line of the JSON stream
// parses (a listing too).
TEST_F(logfile_test, machine_readable_formats_keep_the_warning_out_of_the_document) {
    for (const std::string format : {"json", "junit"}) {
        // All four runs share one log path, so the exact comparison of the log also shows that a
        // run replaces what the one before it wrote.
        for (const bool list : {false, true}) {
            SCOPED_TRACE(format + (list ? " listing" : " run"));
            std::vector<std::string> args{"-Z", "unstable-options", "--format", format, "--logfile", log_arg(), "--exact",
                                          "passes"};
            if (list) args.push_back("--list");
            const auto outcome = run_fixture(args, {unstable_gate});
            EXPECT_EQ(outcome.exit_code, 0) << outcome.stderr_bytes;
            // Here the warning has a line of its own, unlike on the console.
            EXPECT_EQ(outcome.stderr_bytes, "warning: `--logfile` is deprecated\n");
            EXPECT_EQ(outcome.stdout_bytes.find("deprecated"), std::string::npos) << outcome.stdout_bytes;
            EXPECT_EQ(log_text(), list ? "test passes\n" : "ok passes\n");
            if (format == "json") {
                // Without this check an empty report would pass, as the loop below would have no
                // line to look at.
                ASSERT_FALSE(lines_of(outcome.stdout_bytes).empty());
                for (const auto& line : lines_of(outcome.stdout_bytes)) {
                    EXPECT_TRUE(platform::parse_json(line).has_value()) << line;
                }
            } else if (!list) {
                // Checked for a run alone, because a listing in the JUnit format comes out as the
                // plain one.
                EXPECT_TRUE(outcome.stdout_bytes.starts_with("<?xml")) << outcome.stdout_bytes;
            }
        }
    }
}

TEST_F(logfile_test, file_that_cannot_be_created_fails_the_run) {
    // The directory `missing` is not created, so opening the file fails with code 2, no such file
    // or directory.
    const std::string path = platform::path_text(dir_->path() / "missing" / "run.log");
    const auto outcome = run_fixture({"--logfile", path, "passes"});
    EXPECT_EQ(outcome.exit_code, failure_status);
    // The warning is out before the file is opened. Equality shows that nothing follows it: no
    // test has been reported.
    EXPECT_EQ(outcome.stdout_bytes, "warning: `--logfile` is deprecated");
    // The error names the file; its detail is the system error's debug form.
    EXPECT_TRUE(outcome.stderr_bytes.starts_with("error: io error when listing tests: failed to create log file '" +
                                                 path + "': Os { code: 2, "))
        << outcome.stderr_bytes;
    // The whole error is one line, and no second message follows it.
    EXPECT_EQ(lines_of(outcome.stderr_bytes).size(), 1u) << outcome.stderr_bytes;
}

}  // namespace
