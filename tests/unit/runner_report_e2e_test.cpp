// The console report end to end: exact reports of runner_fixture and of the
// real suite in both formats, colours, and failed writes of the report.

#include <gtest/gtest.h>

#include <algorithm>
#include <regex>
#include <string>
#include <vector>

#include "runner_e2e_support.hpp"
#include "platform/files.hpp"
#include "test_support/process.hpp"
#include "test_support/temp_dir.hpp"
#include "build_paths.hpp"

namespace {

using runner_e2e::env_list;
using runner_e2e::failure_status;
using runner_e2e::fixture_size;
using runner_e2e::hint;
using runner_e2e::lines_of;
using runner_e2e::masked;
using runner_e2e::output_table;
using runner_e2e::run_fixture;
using runner_e2e::run_integration;
using runner_e2e::summary;
using runner_e2e::unstable_gate;

// The names stand in byte order, which is the order of the sorted result lines and of the list of
// successes, so a new test must go in at its sorted place. The count is repeated as a literal
// elsewhere: 15 in the two whole-suite tests, 17 in with_result_lines_sorted, and 14 and 15 as the
// filtered counts of the real-suite entries in report_cases.
const std::vector<std::string> suite_names = {
    "extract_from_missing_plugin",
    "extract_from_valid_manifest",
    "handoff_child_does_not_wipe_inbox",
    "handoff_child_env_bypasses_duplicate_guard",
    "handoff_none_when_installpath_has_no_binary",
    "handoff_none_when_installpath_points_to_same_binary",
    "handoff_none_when_manifest_malformed_passes_through",
    "handoff_none_when_manifest_missing_passes_through",
    "handoff_none_when_zun_nolak_missing",
    "is_same_file_literal_path_equality",
    "is_same_file_nonexistent_pair_returns_false",
    "trampoline_forwards_to_new_binary",
    "trampoline_guard_breaks_infinite_loop",
    "under_wrapper_env_causes_exit_2_and_defer_tag",
    "under_wrapper_env_without_handoff_polls_normally",
};

// A parallel report with its result lines (lines 3 to 17) put in table
// order, which is name order, so that it compares with one golden text.
std::string with_result_lines_sorted(const std::string& report) {
    // The report starts with an empty line and then "running 15 tests", so the first result has
    // index 2 and the fifteenth index 16. The end iterator begin + 17 is one past it.
    auto lines = lines_of(report);
    // A report cut short, by a crash for example, has no full block of results. It goes back
    // unchanged, so that the sort stays inside the vector and the caller's comparison shows the
    // report as it came.
    if (lines.size() < 17) return report;
    // Whole lines are compared, but they share the prefix "test ", so the names decide the order.
    // A failed test keeps its place too, and the mismatch then shows on its own line.
    std::sort(lines.begin() + 2, lines.begin() + 17);
    std::string text;
    for (const auto& line : lines) text += line + "\n";
    return text;
}

// Gives the fifteen lines expected between the head and the summary, each closed by a newline, in
// the order that with_result_lines_sorted produces.
std::string suite_result_lines() {
    std::string text;
    for (const auto& name : suite_names) text += "test " + name + " ... ok\n";
    return text;
}

// With default options the tests may finish in any order, so the result lines are sorted before
// the comparison. Everything around them, the blank lines and the summary included, still has to
// match exactly.
TEST(runner_report_e2e, real_suite_all_passing_with_default_options) {
    const auto outcome = run_integration({});
    EXPECT_EQ(outcome.exit_code, 0) << outcome.stdout_bytes;
    EXPECT_EQ(outcome.stderr_bytes, "");
    EXPECT_EQ(with_result_lines_sorted(masked(outcome.stdout_bytes)),
              "\nrunning 15 tests\n" + suite_result_lines() + summary(15, 0, 0, 0, 0));
}

TEST(runner_report_e2e, real_suite_with_show_output_lists_the_successes_sorted) {
    const auto outcome = run_integration({"--show-output"});
    EXPECT_EQ(outcome.exit_code, 0) << outcome.stdout_bytes;
    // The heading comes twice: the first opens the section of captured outputs, the second the
    // list of names. No test of the suite leaves output when it passes, so nothing stands between
    // the two.
    std::string successes = "\nsuccesses:\n\nsuccesses:\n";
    for (const auto& name : suite_names) successes += "    " + name + "\n";
    EXPECT_EQ(with_result_lines_sorted(masked(outcome.stdout_bytes)),
              "\nrunning 15 tests\n" + suite_result_lines() + successes + summary(15, 0, 0, 0, 0));
}

// One run of a test program and the report it must give. The entries use designated initializers,
// which have to follow the order of declaration here; a field left out keeps its default, so a
// plain entry runs the fixture without extra environment and expects status 0.
struct report_case {
    // Becomes the last part of the gtest name, so it must be unique in the table and consist of
    // letters, digits and underscores only; gtest stops at registration otherwise.
    std::string label;
    std::vector<std::string> args{};
    // HARNESS_TIME_UNIT holds two limits in milliseconds, for a warning and for a critical time.
    // As slow_unit takes at least 150 ms, "10,100" puts it past the critical limit (red),
    // "100,60000" between the two (yellow) and "30000,60000" below both (no colour).
    env_list env{};
    // It is 101 as soon as one test fails, while ignored and skipped tests leave it at 0. A time
    // over the limit counts as a failure under --ensure-time only; with --report-time the same
    // slow test merely changes colour.
    int status = 0;
    // The text is compared after masked(), so values that differ between runs are written as their
    // placeholders: (TID) for the thread, L:C for the position, <T> for a time, N for the
    // nanoseconds of a benchmark. Escape sequences are kept and must match byte for byte.
    std::string out{};  // exact stdout, masked
    bool real_suite = false;
};

// The terse report of that many passed tests. A row is closed with a counter after 87 marks: 100
// tests give 87 dots, " 87/100", and a second row of 13 dots without a counter, which ends with
// the line break that opens the summary. With exactly 87 tests the counter " 87/87" still appears.
std::string dots(std::size_t count) { return std::string(count, '.'); }

// The numbers given to summary() are passed, failed, ignored, measured and filtered out; a sixth
// argument replaces the result word by its coloured form. They add up to the size of the program:
// "fails_with_output" and "passes" give 1, 1, 0, 0 and fixture_size - 2, and one test of the real
// suite leaves 14 of 15. Entries that select several distinguishable tests pass --test-threads 1,
// because only a serial run prints them in a fixed order. The many_ entries can do without it,
// since their dots look alike.
const std::vector<report_case> report_cases = {
    {.label = "single_test_of_the_real_suite",
     .args = {"--exact", "extract_from_valid_manifest"},
     .out = "\nrunning 1 test\ntest extract_from_valid_manifest ... ok\n" + summary(1, 0, 0, 0, 14),
     .real_suite = true},
    {.label = "filter_with_other_case_matches_nothing",
     .args = {"--exact", "EXTRACT_FROM_VALID_MANIFEST"},
     .out = "\nrunning 0 tests\n" + summary(0, 0, 0, 0, 15),
     .real_suite = true},
    {.label = "failure_with_output",
     .args = {"--exact", "fails_with_output", "passes", "--test-threads", "1"},
     .status = 101,
     .out = "\nrunning 2 tests\ntest fails_with_output ... FAILED\ntest passes ... ok\n"
            "\nfailures:\n\n---- fails_with_output stdout ----\nto stdout\nto stderr\n"
            "\nthread 'fails_with_output' (TID) failed at tests/runner_fixture.cpp:L:C:\nfailed after writing\n" +
            hint + "\n\nfailures:\n    fails_with_output\n" + summary(1, 1, 0, 0, fixture_size - 2)},
    {.label = "failure_without_output_only_listed",
     .args = {"--exact", "fails_silently"},
     .status = 101,
     .out = "\nrunning 1 test\ntest fails_silently ... FAILED\n\nfailures:\n\nfailures:\n    fails_silently\n" +
            summary(0, 1, 0, 0, fixture_size - 1)},
    {.label = "failures_with_outputs_and_a_note",
     .args = {"--exact", "fails_silently", "should_fail_but_passes", "fails_comparison", "--test-threads", "1"},
     .status = 101,
     .out = "\nrunning 3 tests\ntest fails_comparison ... FAILED\ntest fails_silently ... FAILED\n"
            "test should_fail_but_passes - should fail ... FAILED\n"
            "\nfailures:\n\n---- fails_comparison stdout ----\n"
            "\nthread 'fails_comparison' (TID) failed at tests/runner_fixture.cpp:L:C:\n"
            "assertion `left == right` failed\n  left: 3\n right: 0\n" +
            hint +
            "\n---- should_fail_but_passes stdout ----\n"
            "note: test did not fail as expected at tests/runner_fixture.cpp:L:C\n"
            "\nfailures:\n    fails_comparison\n    fails_silently\n    should_fail_but_passes\n" +
            summary(0, 3, 0, 0, fixture_size - 3)},
    {.label = "ignored_with_and_without_message",
     .args = {"--exact", "ignored_plain", "ignored_with_message", "--test-threads", "1"},
     .out = "\nrunning 2 tests\ntest ignored_plain ... ignored\ntest ignored_with_message ... ignored, not ready yet\n" +
            summary(0, 0, 2, 0, fixture_size - 2)},
    {.label = "skipped_at_run_time_with_its_message",
     .args = {"--exact", "skips_at_run_time"},
     .out = "\nrunning 1 test\ntest skips_at_run_time ... ignored, no network here\n" +
            summary(0, 0, 1, 0, fixture_size - 1)},
    // Every failed non-fatal check is reported where it failed, the test
    // goes on, and fails at its end.
    {.label = "three_failed_checks_all_shown",
     .args = {"--exact", "checks_fail_three_times"},
     .status = 101,
     .out = "\nrunning 1 test\ntest checks_fail_three_times ... FAILED\n"
            "\nfailures:\n\n---- checks_fail_three_times stdout ----\n"
            "\nthread 'checks_fail_three_times' (TID) failed at tests/runner_fixture.cpp:L:C:\n"
            "assertion `left == right` failed\n  left: 2\n right: 3\n" +
            hint +
            "\nthread 'checks_fail_three_times' (TID) failed at tests/runner_fixture.cpp:L:C:\n"
            "the second check fails too\n"
            "\nthread 'main' (TID) failed at tests/runner_fixture.cpp:L:C:\n"
            "assertion `left < right` failed\n  left: 2\n right: 1\n"
            "went on after the checks\n"
            "\n\nfailures:\n    checks_fail_three_times\n" +
            summary(0, 1, 0, 0, fixture_size - 1)},
    {.label = "invalid_utf8_as_replacement_characters",
     .args = {"--exact", "invalid_utf8_output"},
     .status = 101,
     .out = "\nrunning 1 test\ntest invalid_utf8_output ... FAILED\n\nfailures:\n\n---- invalid_utf8_output stdout ----\n"
            "bad bytes: \xEF\xBF\xBD\xEF\xBF\xBD end\n"
            "\nthread 'invalid_utf8_output' (TID) failed at tests/runner_fixture.cpp:L:C:\nsee the output\n" +
            hint + "\n\nfailures:\n    invalid_utf8_output\n" + summary(0, 1, 0, 0, fixture_size - 1)},

    // Serially the head of the line is out before the test runs (so its
    // uncaptured output lands after it); in parallel the line comes whole.
    {.label = "serial_line_head_written_at_start",
     .args = {"--no-capture", "--exact", "passes_with_output", "--test-threads", "1"},
     .out = "\nrunning 1 test\ntest passes_with_output ... hello from a passing test\nok\n" +
            summary(1, 0, 0, 0, fixture_size - 1)},
    {.label = "parallel_line_written_whole",
     .args = {"--no-capture", "--exact", "passes_with_output", "--test-threads", "2"},
     .out = "\nrunning 1 test\nhello from a passing test\ntest passes_with_output ... ok\n" +
            summary(1, 0, 0, 0, fixture_size - 1)},

    // Times.
    {.label = "report_time",
     .args = {"-Z", "unstable-options", "--report-time", "--exact", "passes", "slow_unit", "--test-threads", "1"},
     .env = {unstable_gate},
     .out = "\nrunning 2 tests\ntest passes ... ok <T>\ntest slow_unit ... ok <T>\n" +
            summary(2, 0, 0, 0, fixture_size - 2)},
    {.label = "ensure_time",
     .args = {"-Z", "unstable-options", "--ensure-time", "--exact", "passes", "slow_unit", "fails_silently",
              "--test-threads", "1"},
     .env = {unstable_gate},
     .status = 101,
     .out = "\nrunning 3 tests\ntest fails_silently ... FAILED <T>\ntest passes ... ok <T>\n"
            "test slow_unit ... FAILED (time limit exceeded) <T>\n"
            "\nfailures:\n\nfailures:\n    fails_silently\n"
            "\nfailures (time limit exceeded):\n\nfailures (time limit exceeded):\n    slow_unit\n" +
            summary(1, 2, 0, 0, fixture_size - 3)},
    {.label = "ensure_time_with_raised_limit",
     .args = {"-Z", "unstable-options", "--ensure-time", "--exact", "slow_unit"},
     .env = {unstable_gate, {"HARNESS_TIME_UNIT", "5000,10000"}},
     .out = "\nrunning 1 test\ntest slow_unit ... ok <T>\n" + summary(1, 0, 0, 0, fixture_size - 1)},
    // The failures section stands (the run failed), without the time failure.
    {.label = "terse_ensure_time_has_no_times_and_no_time_section",
     .args = {"-q", "-Z", "unstable-options", "--ensure-time", "--exact", "slow_unit"},
     .env = {unstable_gate},
     .status = 101,
     .out = "\nrunning 1 test\nslow_unit --- FAILED\n\nfailures:\n\nfailures:\n" + summary(0, 1, 0, 0, fixture_size - 1)},

    // Terse.
    {.label = "terse_line_closed_after_87",
     .args = {"-q", "many_"},
     .out = "\nrunning 100 tests\n" + dots(87) + " 87/100\n" + dots(13) + summary(100, 0, 0, 0, runner_e2e::fixture_named_tests)},
    {.label = "terse_exactly_87",
     .args = {"-q", "many_", "--skip", "many_0", "--skip", "many_10", "--skip", "many_11", "--skip", "many_12"},
     .out = "\nrunning 87 tests\n" + dots(87) + " 87/87\n" + summary(87, 0, 0, 0, fixture_size - 87)},
    {.label = "terse_failure_closes_the_pending_line",
     .args = {"-q", "--exact", "bench_sleep", "fails_silently", "ignored_plain", "passes", "--test-threads", "1"},
     .status = 101,
     .out = "\nrunning 4 tests\ni 1/4\nfails_silently --- FAILED\ni.\nfailures:\n\nfailures:\n    fails_silently\n" +
            summary(1, 1, 2, 0, fixture_size - 4)},
    {.label = "terse_failure_output_section",
     .args = {"-q", "--exact", "fails_comparison"},
     .status = 101,
     .out = "\nrunning 1 test\nfails_comparison --- FAILED\n\nfailures:\n\n---- fails_comparison stdout ----\n"
            "\nthread 'fails_comparison' (TID) failed at tests/runner_fixture.cpp:L:C:\n"
            "assertion `left == right` failed\n  left: 3\n right: 0\n" +
            hint + "\n\nfailures:\n    fails_comparison\n" + summary(0, 1, 0, 0, fixture_size - 1)},
    {.label = "terse_single_ignored_with_message",
     .args = {"-q", "--exact", "ignored_with_message"},
     .out = "\nrunning 1 test\ni" + summary(0, 0, 1, 0, fixture_size - 1) +
            "test: ignored_with_message, ignore_message: not ready yet\n\n"},
    {.label = "terse_single_skipped_at_run_time",
     .args = {"-q", "--exact", "skips_at_run_time"},
     .out = "\nrunning 1 test\ni" + summary(0, 0, 1, 0, fixture_size - 1) +
            "test: skips_at_run_time, ignore_message: no network here\n\n"},
    {.label = "terse_single_ignored_without_message",
     .args = {"-q", "--exact", "ignored_plain"},
     .out = "\nrunning 1 test\ni" + summary(0, 0, 1, 0, fixture_size - 1)},
    {.label = "terse_show_output",
     .args = {"-q", "--show-output", "--exact", "passes", "passes_with_output", "--test-threads", "1"},
     .out = "\nrunning 2 tests\n..\nsuccesses:\n\n---- passes_with_output stdout ----\nhello from a passing test\n\n"
            "\nsuccesses:\n    passes\n    passes_with_output\n" +
            summary(2, 0, 0, 0, fixture_size - 2)},

    // Colour: exactly the words of the colour table, and nothing else.
    {.label = "color_pretty",
     .args = {"--color", "always", "--exact", "fails_silently", "ignored_plain", "ignored_with_message", "passes",
              "--test-threads", "1"},
     .status = 101,
     .out = "\nrunning 4 tests\ntest fails_silently ... \x1b[31mFAILED\x1b[0m\n"
            "test ignored_plain ... \x1b[33mignored\x1b[0m\n"
            "test ignored_with_message ... \x1b[33mignored, not ready yet\x1b[0m\n"
            "test passes ... \x1b[32mok\x1b[0m\n"
            "\nfailures:\n\nfailures:\n    fails_silently\n" +
            summary(1, 1, 2, 0, fixture_size - 4, "\x1b[31mFAILED\x1b[0m")},
    {.label = "color_pretty_summary_ok",
     .args = {"--color", "always", "--exact", "passes"},
     .out = "\nrunning 1 test\ntest passes ... \x1b[32mok\x1b[0m\n" +
            summary(1, 0, 0, 0, fixture_size - 1, "\x1b[32mok\x1b[0m")},
    {.label = "color_terse",
     .args = {"-q", "--color=always", "--exact", "bench_sleep", "fails_silently", "ignored_plain", "passes",
              "--test-threads", "1"},
     .status = 101,
     .out = "\nrunning 4 tests\n\x1b[33mi\x1b[0m 1/4\nfails_silently --- \x1b[31mFAILED\x1b[0m\n"
            "\x1b[33mi\x1b[0m\x1b[32m.\x1b[0m\nfailures:\n\nfailures:\n    fails_silently\n" +
            summary(1, 1, 2, 0, fixture_size - 4, "\x1b[31mFAILED\x1b[0m")},
    {.label = "color_bench",
     .args = {"--color", "always", "--bench", "--exact", "bench_sleep"},
     .out = "\nrunning 1 test\ntest bench_sleep ... \x1b[36mbench\x1b[0m: N ns/iter (+/- 0)\n" +
            summary(0, 0, 0, 1, fixture_size - 1, "\x1b[32mok\x1b[0m")},
    {.label = "color_time_failure",
     .args = {"--color", "always", "-Z", "unstable-options", "--ensure-time", "--exact", "slow_unit"},
     .env = {unstable_gate},
     .status = 101,
     .out = "\nrunning 1 test\ntest slow_unit ... \x1b[31mFAILED (time limit exceeded)\x1b[0m \x1b[31m<T>\x1b[0m\n"
            "\nfailures (time limit exceeded):\n\nfailures (time limit exceeded):\n    slow_unit\n" +
            summary(0, 1, 0, 0, fixture_size - 1, "\x1b[31mFAILED\x1b[0m")},
    {.label = "color_time_critical",
     .args = {"--color", "always", "-Z", "unstable-options", "--report-time", "--exact", "slow_unit"},
     .env = {unstable_gate, {"HARNESS_TIME_UNIT", "10,100"}},
     .out = "\nrunning 1 test\ntest slow_unit ... \x1b[32mok\x1b[0m \x1b[31m<T>\x1b[0m\n" +
            summary(1, 0, 0, 0, fixture_size - 1, "\x1b[32mok\x1b[0m")},
    {.label = "color_time_warn",
     .args = {"--color", "always", "-Z", "unstable-options", "--report-time", "--exact", "slow_unit"},
     .env = {unstable_gate, {"HARNESS_TIME_UNIT", "100,60000"}},
     .out = "\nrunning 1 test\ntest slow_unit ... \x1b[32mok\x1b[0m \x1b[33m<T>\x1b[0m\n" +
            summary(1, 0, 0, 0, fixture_size - 1, "\x1b[32mok\x1b[0m")},
    {.label = "color_time_below_warn",
     .args = {"--color", "always", "-Z", "unstable-options", "--report-time", "--exact", "slow_unit"},
     .env = {unstable_gate, {"HARNESS_TIME_UNIT", "30000,60000"}},
     .out = "\nrunning 1 test\ntest slow_unit ... \x1b[32mok\x1b[0m <T>\n" +
            summary(1, 0, 0, 0, fixture_size - 1, "\x1b[32mok\x1b[0m")},
};

// gtest finds this by argument-dependent lookup, so it must stay in the namespace of report_case.
// Without it a failed case would be printed as a dump of the struct's bytes.
void PrintTo(const report_case& c, std::ostream* out) { *out << c.label; }

// Empty on purpose: it only ties the parameter type to the suite name that TEST_P and the
// instantiation refer to.
class report : public testing::TestWithParam<report_case> {};

// Checks the status, standard error and the whole of standard output for each entry. All three are
// EXPECTs, so a wrong status does not hide the difference in the text.
TEST_P(report, exact_stdout) {
    const report_case& c = GetParam();
    const auto outcome = c.real_suite ? run_integration(c.args, c.env) : run_fixture(c.args, c.env);
    EXPECT_EQ(outcome.exit_code, c.status) << outcome.stdout_bytes << outcome.stderr_bytes;
    // Failing tests and their messages belong to the report on standard output, so this stream
    // stays empty even for the entries with status 101.
    EXPECT_EQ(outcome.stderr_bytes, "");
    EXPECT_EQ(masked(outcome.stdout_bytes), c.out);
}

// The label serves as the parameter's name, which gives names such as
// runner_report_e2e/report.exact_stdout/color_bench instead of a running index, so a single case
// can be picked with a gtest filter.
INSTANTIATE_TEST_SUITE_P(runner_report_e2e, report, testing::ValuesIn(report_cases),
                         [](const testing::TestParamInfo<report_case>& param) { return param.param.label; });

// The table above sees times only as <T>, so their format is checked here on the unmasked report.
TEST(runner_report_e2e, times_in_seconds_with_three_decimals) {
    const auto outcome = run_fixture(
        {"-Z", "unstable-options", "--report-time", "--exact", "slow_unit", "passes", "--test-threads", "1"}, {unstable_gate});
    std::smatch match;
    // A named string is needed, since std::smatch keeps iterators into the text it searched:
    // match[1] is read after the search, and regex_search does not accept a temporary string
    // together with a match object.
    const std::string report = outcome.stdout_bytes;
    ASSERT_TRUE(std::regex_search(report, match, std::regex(R"(\ntest slow_unit \.\.\. ok <(\d+\.\d{3})s>\n)"))) << report;
    // Only a lower bound is checked, because a loaded machine may take any time longer. It also
    // shows that the figure is in seconds and was really measured: a constant 0.000 would satisfy
    // the pattern alone.
    EXPECT_GE(std::stod(match[1].str()), 0.150);
    EXPECT_TRUE(std::regex_search(report, std::regex(R"(\ntest passes \.\.\. ok <0\.\d{3}s>\n)"))) << report;
    // The total in the summary has two decimals, unlike the three of a single test.
    EXPECT_TRUE(std::regex_search(report, std::regex(R"(; finished in \d+\.\d{2}s\n\n$)"))) << report;
}

// Blocks come in order of completion; the name list is sorted. A shuffled
// serial run makes the two orders differ.
TEST(runner_report_e2e, failure_blocks_in_completion_order_names_sorted) {
    // Without --exact the argument "fails_" is a substring filter, and it selects the five tests
    // counted below. One thread makes the order of completion the order of the result lines, from
    // which reported_names takes it.
    const auto outcome = run_fixture(
        {"-Z", "unstable-options", "--shuffle-seed", "7", "--test-threads", "1", "fails_"}, {unstable_gate});
    const std::string report = outcome.stdout_bytes;
    const auto completed = runner_e2e::reported_names(report);
    ASSERT_EQ(completed.size(), 5u) << report;
    auto sorted = completed;
    std::sort(sorted.begin(), sorted.end());
    // If the two orders were equal, a report that sorted its blocks would pass as well, and the
    // test would prove nothing.
    ASSERT_NE(completed, sorted) << "pick a seed that does not give table order";

    std::size_t at = 0;
    for (const auto& name : completed) {
        if (name == "fails_silently") continue;  // no output, only listed
        // Each search starts at the heading found before it. If the tests completed as b, a, but
        // the block of a stood first, the search for a from b's position would find nothing and
        // the assertion would fail.
        const auto found = report.find("---- " + name + " stdout ----\n", at);
        ASSERT_NE(found, std::string::npos) << name << "\n" << report;
        at = found;
    }
    // The heading "failures:" also opens the section of blocks, so the search below is for the
    // heading together with all five names and the start of the summary. Starting from the last
    // block, it also proves that the list comes after the blocks.
    std::string list = "\nfailures:\n";
    for (const auto& name : sorted) list += "    " + name + "\n";
    EXPECT_NE(report.find(list + "\ntest result: FAILED. 0 passed; 5 failed;", at), std::string::npos) << report;
}

// Without colour there is no escape sequence anywhere, whatever the results.
TEST(runner_report_e2e, no_colour_unless_forced) {
    // One test for each kind of result that could be coloured: passed, failed, ignored with a
    // message, and a slow one with its time. The failing one makes the expected status 101 for
    // every choice.
    const std::vector<std::string> every_kind = {"-Z", "unstable-options", "--report-time", "--exact",
                                                 "passes", "fails_silently", "ignored_with_message", "slow_unit"};
    // Colour is off by default and with "auto" because standard output is captured here and is no
    // terminal.
    const std::vector<std::vector<std::string>> choices = {
        {}, {"--color", "never"}, {"--color", "auto"}, {"--color", "auto", "--no-capture"}, {"-q", "--color", "never"}};
    for (const auto& choice : choices) {
        std::vector<std::string> args = every_kind;
        args.insert(args.end(), choice.begin(), choice.end());
        const auto outcome = run_fixture(args, {unstable_gate});
        EXPECT_EQ(outcome.exit_code, failure_status);
        // Makes sure that a full report was written; the next check would hold for empty output
        // too.
        EXPECT_NE(outcome.stdout_bytes.find("test result: FAILED"), std::string::npos) << outcome.stdout_bytes;
        EXPECT_EQ(outcome.stdout_bytes.find('\x1b'), std::string::npos) << outcome.stdout_bytes;
    }
    // Benchmark results need --bench and so a run of their own. In a coloured report an escape
    // sequence stands between "... " and "bench", so finding the plain text shows that the word is
    // uncoloured.
    const auto bench = run_fixture({"--bench", "--exact", "bench_sleep", "--color", "never"});
    EXPECT_NE(bench.stdout_bytes.find("... bench: "), std::string::npos) << bench.stdout_bytes;
}

// Runs the fixture with its stdout on a pipe that nobody reads (or, where
// the system has one, a full device) and its stderr in a file; returns the
// exit status and standard error.
struct write_failure_run {
    // Stays -1 when the setup or the start of the program fails. That never equals failure_status,
    // so the caller's check fails too instead of taking the missing run for a result.
    int status = -1;
    std::string err;
};

// The checks here are EXPECTs followed by an explicit return, because gtest's ASSERT macros return
// without a value and do not compile in a function with a result.
write_failure_run run_with_stdout(test_support::output_target stdout_target,
                                  const std::vector<std::string>& arguments) {
    auto dir = test_support::temp_dir::create();
    EXPECT_TRUE(dir.has_value());
    if (!dir.has_value()) return {};
    const auto err_file = dir.value().path() / "stderr.txt";
    test_support::command command(platform::path_from_text(build_paths::runner_fixture));
    for (const auto& argument : arguments) command.arg(argument);
    command.stdout_to(std::move(stdout_target)).stderr_to(test_support::output_target::to_file(err_file));
    auto outcome = command.run();
    EXPECT_TRUE(outcome.has_value()) << (outcome.has_value() ? "" : platform::debug_string(outcome.error()));
    if (!outcome.has_value()) return {};
    // Has to happen before the return, while dir is still in scope and the file in it exists.
    auto text = platform::read_file(err_file);
    return {outcome.value().exit_code, text.has_value() ? text.value() : std::string("<no stderr file>")};
}

// On POSIX systems a write to a pipe without a reader also raises SIGPIPE, whose default action
// ends the process. The status and message expected by the callers therefore also show that the
// runner got as far as handling the error itself.
write_failure_run run_into_closed_pipe(const std::vector<std::string>& arguments) {
    return run_with_stdout(test_support::output_target::to_unread_pipe(), arguments);
}

// Each of these writes to standard output along a different way: results in both formats, the list
// in both formats, the help, and a run with a log file. In the last one the log goes to the null
// device, which accepts everything, so the error can only come from standard output.
const std::vector<std::vector<std::string>> runs_that_write = {
    {"passes", "--exact"},
    {"fails_silently", "--exact"},  // the write error wins over the failed test
    {"-q", "many_"},
    {"--list"},
    {"--list", "-q"},
    {"--help"},
#ifdef _WIN32
    {"--logfile", "NUL", "passes", "--exact"},
#else
    {"--logfile", "/dev/null", "passes", "--exact"},
#endif
};

// `cause`: the error's debug form, where the platform fixes it.
void expect_io_error(const write_failure_run& result, const std::vector<std::string>& args,
                     const std::string& cause = "") {
    std::string command;
    for (const auto& arg : args) command += " " + arg;
    EXPECT_EQ(result.status, failure_status) << command << "\n" << result.err;
    // The same words introduce the error whether the run was listing, testing or printing the
    // help.
    const std::string head = "error: io error when listing tests: ";
    // With a known cause the whole of standard error is compared, so any extra line is a failure.
    // Without one, the head and the count of one line give the same protection, and only the
    // wording of the cause is left open.
    if (!cause.empty()) {
        EXPECT_EQ(result.err, head + cause + "\n") << command;
    } else {
        EXPECT_TRUE(result.err.starts_with(head) && lines_of(result.err).size() == 1) << command << "\n" << result.err;
    }
}

// A report that cannot be written ends the run with an error and status 101.
TEST(runner_report_e2e, report_written_to_a_closed_pipe) {
#ifdef _WIN32
    const std::string cause;  // the C runtime's errno for a pipe without reader varies
#else
    // 32 is EPIPE.
    const std::string cause = R"(Os { code: 32, message: "Broken pipe" })";
#endif
    for (const auto& args : runs_that_write) expect_io_error(run_into_closed_pipe(args), args, cause);
}

TEST(runner_report_e2e, report_written_to_a_full_device) {
#ifdef _WIN32
    GTEST_SKIP() << "Windows has no device that fails every write";
#else
    // The device is a Linux feature, so its presence is tested at run time and other POSIX systems
    // skip. It opens normally and fails each write with ENOSPC, which is code 28, so the error
    // arises while writing and not when the output is set up.
    if (!platform::exists("/dev/full")) GTEST_SKIP() << "no /dev/full here";
    for (const auto& args : runs_that_write) {
        expect_io_error(run_with_stdout(test_support::output_target::to_file("/dev/full"), args), args,
                        R"(Os { code: 28, message: "No space left on device" })");
    }
#endif
}

// The log file fails at the first result while another test is still writing:
// the run ends with the error alone, and what that test writes stays in its
// capture (its threads keep what they use until the process ends). Repeated:
// a test that outlives the run showed a fault in about one run of forty.
TEST(runner_report_e2e, write_error_while_a_test_still_writes) {
#ifdef _WIN32
    GTEST_SKIP() << "Windows has no device that fails every write";
#else
    // With a fault that shows in one run of forty, 100 runs miss it with a probability of 0.975 to
    // the power of 100, about 8 percent; ten runs would miss it in about 78 percent of cases.
    for (int run = 0; run < 100; ++run) {
        // Two threads are essential: "passes" finishes at once and triggers the write to the log,
        // while "writes_for_a_second" is still busy on the other thread. Run serially, the second
        // test would not have started by then.
        const auto outcome = run_fixture({"--logfile", "/dev/full", "--test-threads", "2", "--exact", "passes", "writes_for_a_second"},
                                         {output_table});
        EXPECT_EQ(outcome.exit_code, failure_status) << outcome.stderr_bytes;
        // The error for a log file names its path, which the errors for standard output do not.
        // The comparison is exact, so output of the unfinished test on this stream would fail it
        // as well.
        EXPECT_EQ(outcome.stderr_bytes, "error: io error when listing tests: failed to write log file '/dev/full': "
                                        "Os { code: 28, message: \"No space left on device\" }\n");
        // A run of this letter would be output of the unfinished test that escaped its capture.
        // The message is cut to 400 bytes, as that output can be long.
        EXPECT_EQ(outcome.stdout_bytes.find("wwww"), std::string::npos) << outcome.stdout_bytes.substr(0, 400);
        // The first bad run is enough; going on would repeat the same messages up to a hundred
        // times.
        if (testing::Test::HasFailure()) break;
    }
#endif
}

}  // namespace
