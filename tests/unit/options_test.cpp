/*
 * Runs argument lists through the command-line parser together with a fake environment and
 * compares the outcome: a set of options, a request for help, or one of two kinds of failure.
 * Accepted rows state just their difference from default options, and both sides are turned into
 * one line of text to compare; rejected rows state the exact message. Further tests read the real
 * process environment, check the layout of the help text against the option table, and hold the
 * README to the table of settings. The fake environment is a global that the parse helper replaces
 * on each call.
 */
#include "settings/options.hpp"

#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <functional>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "build_paths.hpp"
#include "report/format_table.hpp"
#include "settings/help.hpp"
#include "settings/option_table.hpp"
#include "row_name.hpp"

#ifdef _WIN32
#include <windows.h>
#endif

namespace {

using runner::run_options;
using std::chrono::milliseconds;
using env_map = std::map<std::string, std::string>;

// parse_command_line takes a plain function, so the fake reads a global.
env_map fake_environment;
// Tells a variable that is not set (no value) from one set to the empty text, a difference that
// several settings depend on.
std::optional<std::string> fake_env(const char* name) {
    const auto found = fake_environment.find(name);
    if (found == fake_environment.end()) return std::nullopt;
    return found->second;
}

// Replaces the whole fake environment, so nothing set for an earlier case leaks into this one. The
// parser expects the program's name as the first element, hence the "runner" put in front; the
// rows list just the arguments after it.
runner::parse_result parse(std::vector<std::string> arguments, env_map env) {
    fake_environment = std::move(env);
    arguments.insert(arguments.begin(), "runner");
    return runner::parse_command_line(arguments, fake_env);
}

// Opens the gate for the -Z option. It is one half of the condition: unstable options also need
// "-Z unstable-options" among the arguments, as the rows "in_process_unstable" and
// "junit_needs_z_despite_gate" show.
const env_map unstable_gate{{"HARNESS_UNSTABLE", "1"}};
env_map gated(env_map env) {
    // Inserting into a map does not overwrite, so a case that sets HARNESS_UNSTABLE itself keeps
    // its own value.
    env.insert(unstable_gate.begin(), unstable_gate.end());
    return env;
}

std::string join(const std::vector<std::string>& items) {
    std::string out = "[";
    // The opening bracket makes the size 1 before the first item, so the comma starts with the
    // second: "a" and "b" give [a,b], and no items give [].
    for (const auto& item : items) out += (out.size() > 1 ? "," : "") + item;
    return out + "]";
}

// The fields the command line and the common settings set, so that a case
// also shows what it must leave alone; isolation, tags and repetition are
// left to the end-to-end tests of those features.
std::string summary(const run_options& o) {
    // Absent optional fields print as "-". The thread count can hold an error in place of a
    // number, and then the error's message is printed, so a setting that was read when it should
    // not have been shows up as a difference.
    std::ostringstream s;
    s << "filters=" << join(o.filters) << " exact=" << o.exact << " skip=" << join(o.skip)
      << " ignored=" << static_cast<int>(o.ignored) << " list=" << o.list << " tests=" << o.run_tests
      << " benches=" << o.run_benchmarks << " capture_off=" << o.capture_off << " show_output=" << o.show_output
      << " threads=" << (!o.test_threads ? "failure: " + o.test_threads.error().message
                                         : std::to_string(*o.test_threads))
      << " color=" << static_cast<int>(o.color) << " format=" << o.format
      << " logfile=" << o.logfile.value_or("-") << " unstable=" << o.unstable
      << " in_process=" << o.force_run_in_process << " exclude_should_fail=" << o.exclude_should_fail
      << " fail_fast=" << o.fail_fast << " shuffle=" << o.shuffle
      << " seed=" << (o.shuffle_seed ? std::to_string(*o.shuffle_seed) : "-")
      << " shard=" << (o.shard ? std::to_string(o.shard->index) + "/" + std::to_string(o.shard->total) : "-")
      << " status_file=" << o.shard_status_file.value_or("-") << " xml_file=" << o.xml_output_file.value_or("-")
      << " premature_exit_file=" << o.premature_exit_file.value_or("-") << " time=";
    // No time options at all and time options that are not enforced are different states, and
    // print differently.
    if (!o.time) {
        s << "-";
    } else {
        s << "enforce:" << o.time->enforce;
        for (const auto& t : o.time->thresholds) s << "," << t.warn.count() << "/" << t.critical.count();
    }
    return s.str();
}

// The time options of --report-time without the threshold settings.
runner::time_options parsed_time_defaults() {
    // Takes the defaults from the parser itself, so the rows that use it do not check them; the
    // test of the absent threshold settings does. The result is returned by value because the
    // parse result it is taken from is a temporary. If parsing were refused, std::get would throw.
    return *std::get<run_options>(parse({"-Zunstable-options", "--report-time"}, unstable_gate)).time;
}

struct accepted_case {
    const char* name;
    std::vector<std::string> arguments;
    env_map env;
    // A function and not a finished options object, so a row names just the fields that differ. A
    // new field with a default needs no change to the rows.
    std::function<void(run_options&)> expect;  // applied to the defaults
};

class command_line_accepted : public testing::TestWithParam<accepted_case> {};

TEST_P(command_line_accepted, gives_options) {
    const auto result = parse(GetParam().arguments, GetParam().env);
    // Prints the index of the alternative that came instead, which tells a help request from a
    // failure.
    ASSERT_TRUE(std::holds_alternative<run_options>(result)) << result.index();
    run_options expected;
    GetParam().expect(expected);
    // Compares the texts, so a failure shows both sets of options in full. A field that the
    // summary leaves out is not checked by any row.
    EXPECT_EQ(summary(std::get<run_options>(result)), summary(expected));
}

using o = run_options;

// The rows without options of their own matter as much as the others: they show settings that must
// have no effect. HARNESS_NOCAPTURE set to "0" counts as off, a shard count without an index is
// dropped, and empty values of the engine's variables count as unset. A malformed threshold or
// thread count does no harm while no option needs it. "--format pretty" wins over "--quiet", which
// leaves the defaults.
INSTANTIATE_TEST_SUITE_P(
    table, command_line_accepted,
    testing::Values(
        accepted_case{"defaults", {}, {}, [](o&) {}},
        accepted_case{"repeated_filter", {"b", "a", "b"}, {}, [](o& x) { x.filters = {"b", "a", "b"}; }},
        accepted_case{"lone_dash_is_filter", {"-"}, {}, [](o& x) { x.filters = {"-"}; }},
        accepted_case{"double_dash_ends_options", {"a", "--", "--list", "-q", "--"}, {},
                      [](o& x) { x.filters = {"a", "--list", "-q", "--"}; }},
        accepted_case{"skip_repeats", {"--skip", "a", "--skip=b", "--exact"}, {},
                      [](o& x) {
                          // The separate and the attached form add to the same list, in the order
                          // given.
                          x.skip = {"a", "b"};
                          x.exact = true;
                      }},
        accepted_case{"value_may_start_with_dash", {"--skip", "--list"}, {}, [](o& x) { x.skip = {"--list"}; }},
        accepted_case{"threads_with_plus", {"--test-threads", "+3"}, {}, [](o& x) { x.test_threads = 3; }},
        accepted_case{"threads_after_equals", {"--test-threads=1"}, {}, [](o& x) { x.test_threads = 1; }},
        accepted_case{"quiet_is_terse", {"-q"}, {}, [](o& x) { x.format = "terse"; }},
        accepted_case{"format_beats_quiet", {"--quiet", "--format", "pretty"}, {}, [](o&) {}},
        accepted_case{"grouped_short_options", {"-qZ", "unstable-options"}, unstable_gate,
                      [](o& x) {
                          // In "-qZ" the first letter is a plain flag and the second takes a
                          // value, which comes from the next argument because nothing follows the
                          // Z.
                          x.format = "terse";
                          x.unstable = true;
                      }},
        accepted_case{"z_attached_json", {"-Zunstable-options", "--format=json"}, unstable_gate,
                      [](o& x) {
                          x.unstable = true;
                          x.format = "json";
                      }},
        accepted_case{"unstable_flags", {"--fail-fast", "--force-run-in-process", "--exclude-should-fail", "-Z",
                                         "unstable-options", "--format", "junit"},
                      {{"HARNESS_UNSTABLE", ""}},  // set counts, whatever the value
                      [](o& x) {
                          // The unstable flags stand before -Z here, so whether they are allowed
                          // can be decided only after the whole command line has been read.
                          x.unstable = x.fail_fast = x.force_run_in_process = x.exclude_should_fail = true;
                          x.format = "junit";
                      }},
        accepted_case{"bench_only", {"--bench"}, {},
                      [](o& x) {
                          // "--bench" alone turns the tests off; together with "--test", in the
                          // next row, both kinds run.
                          x.run_tests = false;
                          x.run_benchmarks = true;
                      }},
        accepted_case{"bench_and_test", {"--test", "--bench"}, {}, [](o& x) { x.run_benchmarks = true; }},
        accepted_case{"include_ignored", {"--include-ignored"}, {},
                      [](o& x) { x.ignored = runner::ignored_handling::also; }},
        accepted_case{"only_ignored", {"--ignored"}, {}, [](o& x) { x.ignored = runner::ignored_handling::only; }},
        accepted_case{"nocapture", {"--nocapture"}, {}, [](o& x) { x.capture_off = true; }},
        accepted_case{"both_capture_spellings", {"--no-capture", "--nocapture"}, {},
                      [](o& x) { x.capture_off = true; }},
        accepted_case{"nocapture_env", {}, {{"HARNESS_NOCAPTURE", "yes"}}, [](o& x) { x.capture_off = true; }},
        accepted_case{"nocapture_env_zero", {}, {{"HARNESS_NOCAPTURE", "0"}}, [](o&) {}},
        accepted_case{"engine_shard", {}, {{"TEST_TOTAL_SHARDS", "3"}, {"TEST_SHARD_INDEX", "2"}},
                      [](o& x) { x.shard = runner::shard_spec{3, 2}; }},
        accepted_case{"engine_shard_needs_both", {}, {{"TEST_TOTAL_SHARDS", "3"}}, [](o&) {}},
        accepted_case{"engine_files",
                      {},
                      {{"TEST_SHARD_STATUS_FILE", "s"}, {"XML_OUTPUT_FILE", "x.xml"}, {"TEST_PREMATURE_EXIT_FILE", "p"}},
                      [](o& x) {
                          // The engine's three file settings are taken over as they are, without
                          // any command-line option and without the unstable gate.
                          x.shard_status_file = "s";
                          x.xml_output_file = "x.xml";
                          x.premature_exit_file = "p";
                      }},
        accepted_case{"engine_empty_values_unset", {}, {{"XML_OUTPUT_FILE", ""}, {"TESTBRIDGE_TEST_ONLY", ""}},
                      [](o&) {}},
        accepted_case{"engine_filter_joins_the_command_line", {"a"}, {{"TESTBRIDGE_TEST_ONLY", "b"}},
                      [](o& x) { x.filters = {"a", "b"}; }},
        accepted_case{"color_never", {"--color", "never"}, {}, [](o& x) { x.color = runner::color_choice::never; }},
        accepted_case{"color_always", {"--color=always"}, {}, [](o& x) { x.color = runner::color_choice::always; }},
        accepted_case{"list_show_logfile", {"--list", "--show-output", "--logfile", "log.txt"}, {},
                      [](o& x) {
                          x.list = x.show_output = true;
                          x.logfile = "log.txt";
                      }},
        accepted_case{"ensure_time_from_env", {"-Zunstable-options", "--ensure-time"},
                      gated({{"HARNESS_TIME_UNIT", "10,20"},
                             {"HARNESS_TIME_INTEGRATION", "+7,7"},
                             {"HARNESS_TIME_DOCTEST", "0,1"}}),
                      [](o& x) {
                          x.unstable = true;
                          // Starts from the parsed defaults so that fields of the time options not
                          // named below keep their values.
                          x.time = parsed_time_defaults();
                          x.time->enforce = true;
                          // The thresholds are stored by kind of test: 0 for HARNESS_TIME_UNIT, 1
                          // for HARNESS_TIME_INTEGRATION, 2 for HARNESS_TIME_DOCTEST. The first
                          // number is the warn time and the second the critical one.
                          x.time->thresholds[0] = {milliseconds(10), milliseconds(20)};
                          // "+7,7" covers two edges: a leading plus is accepted, and the warn time
                          // may equal the critical time. It may not exceed it, as the rejected
                          // "5,4" shows.
                          x.time->thresholds[1] = {milliseconds(7), milliseconds(7)};
                          // Zero is a valid warn time, although it is refused as a thread count.
                          x.time->thresholds[2] = {milliseconds(0), milliseconds(1)};
                      }},
        accepted_case{"time_env_unread_without_option", {}, {{"HARNESS_TIME_UNIT", "bad"}}, [](o&) {}},
        accepted_case{"shuffle_seed_max", {"-Zunstable-options", "--shuffle", "--shuffle-seed", "18446744073709551615"},
                      unstable_gate,
                      [](o& x) {
                          x.unstable = x.shuffle = true;
                          // The largest value of 64 unsigned bits. One more, 18446744073709551616,
                          // is in the table of rejected rows.
                          x.shuffle_seed = 18446744073709551615u;
                      }},
        accepted_case{"shuffle_from_env", {"-Zunstable-options"},
                      gated({{"HARNESS_SHUFFLE", "1"}, {"HARNESS_SHUFFLE_SEED", "42"}}),
                      [](o& x) {
                          // Both settings count only with -Z. The row "shuffle_env_needs_unstable"
                          // opens the gate but gives no -Z, and there even a seed that is not a
                          // number goes unnoticed.
                          x.unstable = x.shuffle = true;
                          x.shuffle_seed = 42;
                      }},
        accepted_case{"options_beat_shuffle_env", {"-Zunstable-options", "--shuffle-seed=3"},
                      gated({{"HARNESS_SHUFFLE", "0"}, {"HARNESS_SHUFFLE_SEED", "42"}}),
                      [](o& x) {
                          // The seed on the command line, 3, beats the 42 from the environment.
                          // Shuffling itself stays off: HARNESS_SHUFFLE is "0", and a seed alone
                          // does not turn it on.
                          x.unstable = true;
                          x.shuffle_seed = 3;
                      }},
        accepted_case{"shuffle_env_needs_unstable", {},
                      gated({{"HARNESS_SHUFFLE", "1"}, {"HARNESS_SHUFFLE_SEED", "not a number"}}), [](o&) {}},
        accepted_case{"threads_option_beats_env", {"--test-threads=2"}, {{"HARNESS_TEST_THREADS", "0"}},
                      [](o& x) { x.test_threads = 2; }},
        accepted_case{"threads_env_unread_for_list", {"--list"}, {{"HARNESS_TEST_THREADS", "x"}},
                      [](o& x) { x.list = true; }}),
    row_name{});

// Without the threshold settings, each kind of test has the pair that the
// settings give with the documented defaults.
TEST(command_line_time, absent_settings_mean_the_default_thresholds) {
    const std::vector<std::string> report_time = {"-Zunstable-options", "--report-time"};
    const auto absent = parse(report_time, unstable_gate);
    // Writes the default pairs out, so a change of a default fails here unless this test is
    // changed along with it. Unit tests have 50 and 100, the two other kinds 500 and 1000.
    const auto given = parse(report_time, gated({{"HARNESS_TIME_UNIT", "50,100"},
                                                 {"HARNESS_TIME_INTEGRATION", "500,1000"},
                                                 {"HARNESS_TIME_DOCTEST", "500,1000"}}));
    ASSERT_TRUE(std::holds_alternative<run_options>(absent));
    ASSERT_TRUE(std::holds_alternative<run_options>(given));
    EXPECT_EQ(summary(std::get<run_options>(absent)), summary(std::get<run_options>(given)));
    // "--report-time" just reports; it is "--ensure-time" that sets enforcement.
    EXPECT_FALSE(std::get<run_options>(absent).time->enforce);
}

// Tells whether the command line or an environment setting is at fault. The parser returns a
// different type for each, so a right message in the wrong type fails too.
enum class failure_kind { command_line, setting };

struct rejected_case {
    const char* name;
    std::vector<std::string> arguments;
    env_map env;
    failure_kind kind;
    // Compared as a whole. It is a std::string because the rows on unknown formats build theirs
    // from the current list of formats.
    std::string message;
};

class command_line_rejected : public testing::TestWithParam<rejected_case> {};

TEST_P(command_line_rejected, gives_message) {
    const auto result = parse(GetParam().arguments, GetParam().env);
    if (GetParam().kind == failure_kind::command_line) {
        // This must be a fatal check: std::get on another alternative would throw, and the failure
        // would no longer show which one came.
        ASSERT_TRUE(std::holds_alternative<runner::parse_failure>(result)) << result.index();
        EXPECT_EQ(std::get<runner::parse_failure>(result).message, GetParam().message);
    } else {
        ASSERT_TRUE(std::holds_alternative<runner::setting_failure>(result)) << result.index();
        EXPECT_EQ(std::get<runner::setting_failure>(result).message, GetParam().message);
    }
}

constexpr auto cli = failure_kind::command_line;
constexpr auto setting = failure_kind::setting;

// Where several faults meet, the rows fix which one is reported. An unknown option wins over
// "--help", on either side of it. Of two repeated flags, the one whose second use comes first is
// named. Unstable flags are checked in a fixed order and not as typed: "--ensure-time
// --report-time --fail-fast" complains about "fail-fast". A bad "--color" is reported ahead of a
// bad shard count. Number errors tell empty text, a bad digit and a value too large apart, while
// "+0" is read as zero and refused as such.
INSTANTIATE_TEST_SUITE_P(
    table, command_line_rejected,
    testing::Values(
        rejected_case{"unknown_long", {"--bogus=1"}, {}, cli, "Unrecognized option: 'bogus'"},
        rejected_case{"empty_long_name", {"--=unstable-options", "--format", "json"}, unstable_gate, cli,
                      "Unrecognized option: ''"},
        rejected_case{"unknown_short", {"-qx"}, {}, cli, "Unrecognized option: 'x'"},
        rejected_case{"unknown_beats_help", {"--help", "--bogus"}, {}, cli, "Unrecognized option: 'bogus'"},
        rejected_case{"missing_long_argument", {"--logfile"}, {}, cli, "Argument to option 'logfile' missing"},
        rejected_case{"missing_z_argument", {"-Z"}, unstable_gate, cli, "Argument to option 'Z' missing"},
        rejected_case{"repeated_flag", {"--list", "a", "--list"}, {}, cli, "Option 'list' given more than once"},
        rejected_case{"repeat_named_long", {"-h", "--help"}, {}, cli, "Option 'help' given more than once"},
        rejected_case{"repeat_first_in_order", {"--exact", "--list", "--list", "--exact"}, {}, cli,
                      "Option 'list' given more than once"},
        rejected_case{"flag_with_argument", {"--help=yes"}, {}, cli, "Option 'help' does not take an argument"},
        rejected_case{"z_without_gate", {"-Zunstable-options", "--format=json"}, {}, cli,
                      "the option `Z` is only accepted on the nightly compiler"},
        rejected_case{"z_other_value", {"-Z", "stable"}, unstable_gate, cli, "Unrecognized option to `Z`"},
        rejected_case{"in_process_unstable", {"--force-run-in-process"}, unstable_gate, cli,
                      "The \"force-run-in-process\" flag is only accepted on the nightly compiler with -Z "
                      "unstable-options"},
        rejected_case{"unstable_checks_in_table_order",
                      {"--ensure-time", "--report-time", "--fail-fast", "--exclude-should-fail"}, {}, cli,
                      "The \"exclude-should-fail\" flag is only accepted on the nightly compiler with -Z "
                      "unstable-options"},
        rejected_case{"fail_fast_unstable", {"--fail-fast"}, {}, cli,
                      "The \"fail-fast\" flag is only accepted on the nightly compiler with -Z unstable-options"},
        rejected_case{"report_time_unstable", {"--report-time"}, {}, cli,
                      "The \"report-time\" flag is only accepted on the nightly compiler with -Z unstable-options"},
        rejected_case{"ensure_time_unstable", {"--ensure-time"}, {}, cli,
                      "The \"ensure-time\" flag is only accepted on the nightly compiler with -Z unstable-options"},
        rejected_case{"time_without_comma", {"-Zunstable-options", "--report-time"},
                      gated({{"HARNESS_TIME_UNIT", "100"}}), setting,
                      "Duration variable HARNESS_TIME_UNIT expected to have 2 numbers separated by comma, but got 100"},
        rejected_case{"time_not_number", {"-Zunstable-options", "--report-time"},
                      gated({{"HARNESS_TIME_INTEGRATION", "1,x"}}), setting,
                      "Duration value in variable HARNESS_TIME_INTEGRATION is expected to be a number, but got x"},
        rejected_case{"time_warn_above_critical", {"-Zunstable-options", "--ensure-time"},
                      gated({{"HARNESS_TIME_DOCTEST", "5,4"}}), setting,
                      "Test execution warn time should be less or equal to the critical time"},
        rejected_case{"time_setting_before_shuffle", {"--shuffle", "-Zunstable-options", "--report-time"},
                      gated({{"HARNESS_TIME_UNIT", ""}}), setting,
                      "Duration variable HARNESS_TIME_UNIT expected to have 2 numbers separated by comma, but got "},
        rejected_case{"shuffle_unstable", {"--shuffle"}, {}, cli,
                      "The \"shuffle\" flag is only accepted on the nightly compiler with -Z unstable-options"},
        rejected_case{"shuffle_seed_unstable", {"--shuffle-seed", "1"}, {}, cli,
                      "The \"shuffle-seed\" option is only accepted on the nightly compiler with -Z unstable-options"},
        rejected_case{"shuffle_seed_too_large", {"-Zunstable-options", "--shuffle-seed=18446744073709551616"},
                      unstable_gate, cli,
                      "argument for --shuffle-seed must be a number (error: number too large to fit in target type)"},
        rejected_case{"shuffle_seed_env", {"-Zunstable-options"}, gated({{"HARNESS_SHUFFLE_SEED", "-5"}}), setting,
                      "HARNESS_SHUFFLE_SEED is `-5`, should be a number."},
        rejected_case{"engine_shard_count_zero", {}, {{"TEST_TOTAL_SHARDS", "0"}, {"TEST_SHARD_INDEX", "0"}}, setting,
                      "TEST_TOTAL_SHARDS is `0`, should be a positive integer."},
        rejected_case{"engine_shard_index_too_large", {}, {{"TEST_TOTAL_SHARDS", "3"}, {"TEST_SHARD_INDEX", "3"}},
                      setting, "TEST_SHARD_INDEX is `3`, should be a number below TEST_TOTAL_SHARDS (3)."},
        rejected_case{"engine_shard_index_not_a_number", {}, {{"TEST_TOTAL_SHARDS", "3"}, {"TEST_SHARD_INDEX", "x"}},
                      setting, "TEST_SHARD_INDEX is `x`, should be a number below TEST_TOTAL_SHARDS (3)."},
        rejected_case{"engine_settings_after_the_command_line", {"--color=x"}, {{"TEST_TOTAL_SHARDS", "0"}, {"TEST_SHARD_INDEX", "0"}}, cli,
                      "argument for --color must be auto, always, or never (was x)"},
        rejected_case{"ignored_exclusive", {"--ignored", "--include-ignored"}, {}, cli,
                      "the options --include-ignored and --ignored are mutually exclusive"},
        rejected_case{"threads_zero", {"--test-threads", "+0"}, {}, cli, "argument for --test-threads must not be 0"},
        rejected_case{"threads_negative", {"--test-threads=-1"}, {}, cli,
                      "argument for --test-threads must be a number > 0 (error: invalid digit found in string)"},
        rejected_case{"threads_lone_plus", {"--test-threads=+"}, {}, cli,
                      "argument for --test-threads must be a number > 0 (error: invalid digit found in string)"},
        rejected_case{"threads_empty", {"--test-threads="}, {}, cli,
                      "argument for --test-threads must be a number > 0 (error: cannot parse integer from empty "
                      "string)"},
        rejected_case{"threads_too_large", {"--test-threads", "18446744073709551616"}, {}, cli,
                      "argument for --test-threads must be a number > 0 (error: number too large to fit in target "
                      "type)"},
        rejected_case{"color_unknown", {"--color=sometimes"}, {}, cli,
                      "argument for --color must be auto, always, or never (was sometimes)"},
        rejected_case{"json_needs_unstable", {"--format", "json"}, {}, cli,
                      "The \"json\" format is only accepted on the nightly compiler with -Z unstable-options"},
        rejected_case{"junit_needs_unstable", {"--format=junit"}, {}, cli,
                      "The \"junit\" format is only accepted on the nightly compiler with -Z unstable-options"},
        rejected_case{"format_unknown", {"-q", "--format=Pretty"}, {}, cli,
                      "argument for --format must be " + runner::format_choices() + " (was Pretty)"},
        rejected_case{"format_unknown_separate", {"--format", "xml"}, {}, cli,
                      "argument for --format must be " + runner::format_choices() + " (was xml)"},
        rejected_case{"unknown_short_alone", {"-x"}, {}, cli, "Unrecognized option: 'x'"},
        // A character of several bytes is quoted whole; a byte that starts
        // none, alone, without the options after it.
        rejected_case{"unknown_short_character", {"-q\xE2\x82\xAC"}, {}, cli, "Unrecognized option: '\xE2\x82\xAC'"},
        rejected_case{"unknown_short_broken_character", {"-\xE2\x82q"}, {}, cli, "Unrecognized option: '\xE2'"},
        rejected_case{"unknown_short_bad_lead", {"-\xF8qq"}, {}, cli, "Unrecognized option: '\xF8'"},
        rejected_case{"unknown_beats_help_before_it", {"--bogus", "-h"}, {}, cli, "Unrecognized option: 'bogus'"},
        rejected_case{"missing_argument_after_filter", {"passes", "--test-threads"}, {}, cli,
                      "Argument to option 'test-threads' missing"},
        rejected_case{"missing_z_argument_ungated", {"-Z"}, {}, cli, "Argument to option 'Z' missing"},
        rejected_case{"repeat_around_filter", {"--exact", "passes", "--exact"}, {}, cli,
                      "Option 'exact' given more than once"},
        rejected_case{"repeat_short_then_long", {"-q", "--quiet"}, {}, cli, "Option 'quiet' given more than once"},
        rejected_case{"list_with_argument", {"--list=yes"}, {}, cli, "Option 'list' does not take an argument"},
        rejected_case{"z_separate_without_gate", {"-Z", "unstable-options"}, {}, cli,
                      "the option `Z` is only accepted on the nightly compiler"},
        rejected_case{"z_without_gate_after_format", {"--format", "json", "-Zunstable-options"}, {}, cli,
                      "the option `Z` is only accepted on the nightly compiler"},
        rejected_case{"z_attached_other_value", {"-Zfoo"}, unstable_gate, cli, "Unrecognized option to `Z`"},
        rejected_case{"json_needs_unstable_attached", {"--format=json"}, {}, cli,
                      "The \"json\" format is only accepted on the nightly compiler with -Z unstable-options"},
        rejected_case{"junit_needs_z_despite_gate", {"--format", "junit"}, unstable_gate, cli,
                      "The \"junit\" format is only accepted on the nightly compiler with -Z unstable-options"},
        rejected_case{"in_process_unstable_ungated", {"--force-run-in-process"}, {}, cli,
                      "The \"force-run-in-process\" flag is only accepted on the nightly compiler with -Z "
                      "unstable-options"},
        rejected_case{"exclude_should_fail_unstable", {"--exclude-should-fail"}, {}, cli,
                      "The \"exclude-should-fail\" flag is only accepted on the nightly compiler with -Z "
                      "unstable-options"},
        rejected_case{"unstable_checks_fail_fast_first", {"--ensure-time", "--report-time", "--fail-fast"}, {}, cli,
                      "The \"fail-fast\" flag is only accepted on the nightly compiler with -Z unstable-options"},
        rejected_case{"shuffle_seed_not_a_number", {"-Z", "unstable-options", "--shuffle-seed", "x"}, unstable_gate,
                      cli, "argument for --shuffle-seed must be a number (error: invalid digit found in string)"},
        rejected_case{"include_ignored_then_ignored", {"--include-ignored", "--ignored"}, {}, cli,
                      "the options --include-ignored and --ignored are mutually exclusive"},
        rejected_case{"threads_plain_zero", {"--test-threads", "0"}, {}, cli,
                      "argument for --test-threads must not be 0"},
        rejected_case{"threads_negative_separate", {"--test-threads", "-1"}, {}, cli,
                      "argument for --test-threads must be a number > 0 (error: invalid digit found in string)"},
        rejected_case{"color_unknown_separate", {"--color", "sometimes"}, {}, cli,
                      "argument for --color must be auto, always, or never (was sometimes)"}),
    row_name{});

TEST(command_line, help_skips_all_other_checks) {
    // Each of the other three arguments would be refused alone: an unknown format, zero threads
    // and an unstable flag without -Z. Help does not skip everything, though; the rejected rows
    // show that unknown or repeated options still come first.
    const auto result = parse({"--format=xml", "-h", "--test-threads=0", "--shuffle"}, {});
    ASSERT_TRUE(std::holds_alternative<runner::help_request>(result));
    EXPECT_EQ(std::get<runner::help_request>(result).text, runner::help_text("runner"));
}

TEST(command_line, help_names_program_or_dots) {
    // This test calls the parser directly, because the parse helper would put "runner" in front.
    // It therefore has to clear what an earlier case left in the fake environment.
    fake_environment.clear();
    // The program's name goes into the usage line as given, with its directory and backslashes.
    const auto named = runner::parse_command_line({"C:\\bin\\suite.exe", "--help"}, fake_env);
    ASSERT_TRUE(std::holds_alternative<runner::help_request>(named));
    EXPECT_TRUE(std::get<runner::help_request>(named).text.starts_with(
        "Usage: C:\\bin\\suite.exe [OPTIONS] [FILTERS...]\n\nOptions:\n"));
    EXPECT_TRUE(runner::help_text("...").starts_with("Usage: ... [OPTIONS] [FILTERS...]\n"));
    // No arguments at all is an ordinary run; only the help needs the dots.
    EXPECT_TRUE(std::holds_alternative<run_options>(runner::parse_command_line({}, fake_env)));
}

struct threads_env_case {
    const char* name;
    // No value leaves the variable unset, which is accepted; the empty text sets it to "", which
    // is refused.
    std::optional<std::string> value;
    std::optional<std::size_t> threads;  // absent: the machine's count
    std::string failure;                 // empty: accepted
};

// Its rows pass no arguments, so the thread count can only come from the variable or from the
// machine.
class threads_from_env_setting : public testing::TestWithParam<threads_env_case> {};

// Without --test-threads the parser reads the setting; a malformed one is
// kept in the options, to fail the run only when the run needs the count.
TEST_P(threads_from_env_setting, reads_positive_integer) {
    env_map env;
    if (GetParam().value) env["HARNESS_TEST_THREADS"] = *GetParam().value;
    const auto result = parse({}, env);
    // Parsing succeeds even for a malformed setting; the error sits in the thread count of the
    // options and not in the result.
    ASSERT_TRUE(std::holds_alternative<run_options>(result));
    const auto& threads = std::get<run_options>(result).test_threads;
    if (GetParam().failure.empty()) {
        ASSERT_TRUE(threads.has_value());
        // Only the row "absent" has no count of its own and falls back to the machine's, so the
        // test holds whatever the number of processors.
        EXPECT_EQ(*threads, GetParam().threads.value_or(runner::machine_thread_count()));
    } else {
        ASSERT_FALSE(threads.has_value());
        EXPECT_EQ(threads.error().message, GetParam().failure);
    }
}

// "0", the empty text and a word share one message that quotes the value, so an empty setting
// shows as two backticks with nothing between them.
INSTANTIATE_TEST_SUITE_P(
    table, threads_from_env_setting,
    testing::Values(threads_env_case{"absent", std::nullopt, std::nullopt, ""},
                    threads_env_case{"four", "4", 4, ""},
                    threads_env_case{"zero", "0", std::nullopt,
                                     "HARNESS_TEST_THREADS is `0`, should be a positive integer."},
                    threads_env_case{"empty", "", std::nullopt,
                                     "HARNESS_TEST_THREADS is ``, should be a positive integer."},
                    threads_env_case{"word", "many", std::nullopt,
                                     "HARNESS_TEST_THREADS is `many`, should be a positive integer."}),
    row_name{});

// The real environment: a set value, an empty one, and one that is not text.
TEST(process_env, returns_text_values_only) {
    constexpr const char* name = "OPTIONS_TEST_PROCESS_ENV";
#ifdef _WIN32
    // Sets the variable through the wide-character interface, where a null value removes it. The
    // name is repeated as a wide literal and must match the one above.
    const auto set = [](const wchar_t* value) { ::SetEnvironmentVariableW(L"OPTIONS_TEST_PROCESS_ENV", value); };
    set(L"caf\u00e9 \U0001F600");
    // The value is stored as UTF-16 and must come back as UTF-8: U+00E9 becomes two bytes, and
    // U+1F600, a surrogate pair in UTF-16, becomes four.
    EXPECT_EQ(runner::process_env(name), "caf\xC3\xA9 \xF0\x9F\x98\x80");
    set(L"");
    EXPECT_EQ(runner::process_env(name), "");
    // 0xD800 is the first half of a surrogate pair, and the "b" after it is no second half, so the
    // value has no UTF-8 form.
    const wchar_t unpaired[] = {L'a', static_cast<wchar_t>(0xD800), L'b', 0};
    set(unpaired);
    EXPECT_EQ(runner::process_env(name), std::nullopt);
    set(nullptr);
#else
    ::setenv(name, "caf\xC3\xA9", 1);
    EXPECT_EQ(runner::process_env(name), "caf\xC3\xA9");
    ::setenv(name, "", 1);
    // An empty value is still a value; only an unset variable or one that is not text gives none.
    EXPECT_EQ(runner::process_env(name), "");
    ::setenv(name, "caf\xE9", 1);
    // In UTF-8 the byte E9 starts a sequence of three, but the value ends there, so it is not
    // valid text.
    EXPECT_EQ(runner::process_env(name), std::nullopt);
    ::unsetenv(name);
#endif
    // Reached on both platforms after the variable has been removed, so here the missing value
    // means unset, not malformed.
    EXPECT_EQ(runner::process_env(name), std::nullopt);
}

// Blank lines are kept, and a final line feed adds no empty line: "a\n\nb\n" gives "a", "" and
// "b".
std::vector<std::string> lines_of(const std::string& text) {
    std::vector<std::string> lines;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    return lines;
}

TEST(help_text, entries_match_layout) {
    EXPECT_EQ(runner::option(runner::option_id::help).name(), "help");
    EXPECT_EQ(runner::option_entry(runner::option(runner::option_id::help)),
              "    -h, --help          Display this message\n");
    // An option without a short form is indented by eight spaces, so its long name lines up with
    // those that follow a short form.
    EXPECT_EQ(runner::option_entry(runner::option(runner::option_id::list)),
              "        --list          List all tests and benchmarks\n");
    // Exactly 23 characters of forms still share the line.
    EXPECT_EQ(runner::option_entry(runner::option(runner::option_id::unstable)),
              "    -Z unstable-options Enable nightly-only flags:\n"
              "                        unstable-options = Allow use of experimental features\n");
    // The forms take 32 characters here, more than fit ahead of column 24, so the help moves to
    // the next line.
    EXPECT_EQ(runner::option_entry(runner::option(runner::option_id::test_threads)),
              "        --test-threads n_threads\n"
              "                        Number of threads used for running tests in parallel\n");
    // Shows the wrapping at 54 characters: the first line of help has 52, and " be" would make it
    // 55. The forms take 21 characters, so three spaces pad them to column 24.
    EXPECT_EQ(runner::option_entry(runner::option(runner::option_id::skip)),
              "        --skip FILTER   Skip tests whose names contain FILTER (this flag can\n"
              "                        be used multiple times)\n");
    // Line breaks in the help's source text are kept, so each choice starts its own line; only the
    // "auto" line is too long and wraps.
    EXPECT_EQ(runner::option_entry(runner::option(runner::option_id::color)),
              "        --color auto|always|never\n"
              "                        Configure coloring of output:\n"
              "                        auto = colorize if stdout is a tty and tests are run\n"
              "                        on serially (default);\n"
              "                        always = always colorize output;\n"
              "                        never = never colorize output;\n");
}

// The --format entry and the message of a bad value name every format row,
// in table order.
TEST(help_text, format_entry_and_message_list_every_format) {
    const std::string entry = runner::option_entry(runner::option(runner::option_id::format));
    std::string names;
    std::size_t at = 0;
    for (const runner::report_format& row : runner::report_formats()) {
        names += (names.empty() ? "" : "|") + std::string(row.name);
        // The leading line feed and 24 spaces tie the match to the start of a help line. The whole
        // text must match unbroken, so a format's help that is long enough to wrap fails here.
        const std::string line = "\n" + std::string(24, ' ') + std::string(row.name) + " = " + std::string(row.help);
        const std::size_t found = entry.find(line, at);
        ASSERT_NE(found, std::string::npos) << line;
        // The next search starts behind this match, which is what checks the order: a format
        // listed ahead of its predecessor would not be found.
        at = found + line.size();
        EXPECT_NE(runner::format_choices().find(row.name), std::string::npos) << row.name;
    }
    // The names joined with "|" stand as the option's value in its forms, so a format added to the
    // table has to show up there as well.
    EXPECT_TRUE(entry.starts_with("        --format " + names + "\n")) << entry;
    EXPECT_EQ(entry.substr(at), "\n");  // the last line without its semicolon
}

TEST(help_text, reflow_keeps_long_words_and_blank_lines) {
    // One text with the hard cases: an empty line, a word of 60 characters that exceeds the width
    // of 54, and stray spaces before, between and after words.
    const std::string text = "a\n\n" + std::string(60, 'w') + " b\n  c   d  ";
    const runner::option_def def{runner::option_id::count, 'x', "", "", text};
    // The long word is not split; it gets a line of its own, and the "b" after it starts a new
    // one. The empty line carries no indentation, and runs of spaces shrink to one, so "  c   d  "
    // becomes "c d".
    EXPECT_EQ(runner::option_entry(def),
              "    -x                  a\n"
              "\n"
              "                        " + std::string(60, 'w') + "\n"
              "                        b\n"
              "                        c d\n");
}

TEST(help_text, every_listed_option_once_in_table_order) {
    const auto lines = lines_of(runner::help_text("runner"));
    std::size_t at = 3;  // after the usage line, the empty line and "Options:"
    ASSERT_GT(lines.size(), at);
    EXPECT_EQ(lines[2], "Options:");
    for (const auto& def : runner::option_table) {
        // Some options are parsed but left out of the help; "--nocapture" is such a spelling,
        // which the last check of this test confirms.
        if (!def.listed) continue;
        const auto entry = lines_of(runner::option_entry(def));
        // Stops before the loop below could index past the end when the help text is shorter than
        // its entries.
        ASSERT_LE(at + entry.size(), lines.size());
        // The position moves on with each line compared, so the entries must follow one another
        // with nothing between them.
        for (const auto& line : entry) EXPECT_EQ(lines[at++], line);
    }
    ASSERT_LT(at + 2, lines.size());
    // Exactly two empty lines must follow the last entry, and then more text. An extra option at
    // the end of the list would fail here.
    EXPECT_EQ(lines[at], "");
    EXPECT_EQ(lines[at + 1], "");
    EXPECT_NE(lines[at + 2], "");
    EXPECT_EQ(runner::help_text("runner").find("--nocapture"), std::string::npos);
}

// The help text starts in column 24: on the first line after the padded
// forms, or on the next line when the forms fill 24 columns or more.
TEST(help_text, option_lines_use_help_column) {
    for (const auto& def : runner::option_table) {
        const auto lines = lines_of(runner::option_entry(def));
        const std::string help = runner::option_help(def);
        // The first word of the help is enough to find where it starts, since wrapping may break
        // the line anywhere after it.
        const std::string first_word(help.substr(0, help.find_first_of(" \n")));
        // Checks the size first, so that a short line gives false; comparing from a position
        // beyond its end would throw.
        const auto help_at_column = [&](const std::string& line) {
            return line.size() > 24 && line.compare(24, first_word.size(), first_word) == 0;
        };
        ASSERT_GE(lines.size(), 1u);
        EXPECT_TRUE(lines[0].starts_with("    ")) << lines[0];
        std::size_t help_line = 0;
        // Column 23 must be blank as well; otherwise forms that run up to column 24 could pass for
        // padded ones.
        if (help_at_column(lines[0]) && lines[0][23] == ' ') {
            // At most 23 characters of forms leave the separating space. "    -Z unstable-options"
            // has exactly 23, so its last character is at index 22 and just passes.
            EXPECT_LT(lines[0].find_last_not_of(' ', 23), 23u) << lines[0];
        } else {
            // The help starts on the second line, which is allowed only when the forms leave no
            // room for the separating space.
            help_line = 1;
            EXPECT_GE(lines[0].size(), 24u) << lines[0];
            ASSERT_GE(lines.size(), 2u) << lines[0];
            EXPECT_TRUE(help_at_column(lines[1])) << lines[1];
        }
        for (std::size_t i = 1; i < lines.size(); ++i) {
            if (lines[i].empty()) continue;  // between paragraphs
            EXPECT_TRUE(lines[i].starts_with(std::string(24, ' '))) << lines[i];
            // Together with the check above, this means exactly 24 spaces of indentation: neither
            // fewer nor more.
            EXPECT_NE(lines[i][24], ' ') << lines[i];
            EXPECT_LE(lines[i].size(), 24u + 54u) << lines[i];
        }
        // The loop skips the first line, so this covers it when the help starts there. When the
        // help starts on the second line, the line of forms has no limit in this test.
        EXPECT_LE(lines[help_line].size(), 24u + 54u) << lines[help_line];
    }
}

// Applies the limit of 78 characters to the whole help, including the parts after the options that
// the tests of single entries do not reach.
TEST(help_text, no_line_wider_than_help_column_plus_width) {
    for (const auto& line : lines_of(runner::help_text("runner"))) {
        EXPECT_LE(line.size(), 24u + 54u) << line;
        // Only the forms of an option may end in a space (after its long name).
        if (!line.empty() && line.back() == ' ') {
            // A line with 24 leading spaces is help text and must have no trailing space; shorter
            // indentation marks a line of forms, where one is allowed.
            EXPECT_FALSE(line.starts_with(std::string(24, ' '))) << line;
        }
    }
}

TEST(help_text, names_the_environment_variables) {
    const std::string help = runner::help_text("runner");
    for (const runner::env_def& row : runner::env_table) {
        // The engine's settings are documented with the engine, not here.
        if (!std::string_view(row.name).starts_with("HARNESS_")) continue;
        // Works in both directions: a setting marked for the help must be named in it, and one not
        // marked must be absent.
        EXPECT_EQ(help.find(row.name) != std::string::npos, row.in_help) << row.name;
        if (!row.in_help) continue;
        EXPECT_NE(help.find(row.name), std::string::npos) << row.name;
    }
    // A "${" left in the text would be a placeholder that was not filled in.
    EXPECT_EQ(help.find("${"), std::string::npos);
    // The heading must have an empty line before it and stand alone on its line.
    EXPECT_NE(help.find("\n\nTest Attributes:\n"), std::string::npos);
}

}  // namespace

namespace {

// Each setting that a user or a test engine sets is a row of one of the
// README's tables, with what the row's help says it does.
TEST(settings_table, readme_documents_every_setting) {
    // Read from the source tree, so the test needs the project's sources at the path fixed at
    // build time. The check that follows stops it when the file cannot be opened.
    std::ifstream readme(std::string(build_paths::project_source_dir) + "/README.md");
    ASSERT_TRUE(readme) << "README.md";
    std::vector<std::string> table_lines;
    for (std::string line; std::getline(readme, line);) {
        // Keeps just the table rows whose first cell starts with a backtick; a setting mentioned
        // in running text does not count as documented.
        if (line.starts_with("| `")) table_lines.push_back(line);
    }
    for (const runner::env_def& row : runner::env_table) {
        // Settings marked internal need no row in the README.
        if (row.audience == runner::setting_audience::internal) continue;
        // The closing backtick keeps a longer name from matching: a row for HARNESS_SHUFFLE_SEED
        // does not document HARNESS_SHUFFLE.
        const std::string name = "`" + std::string(row.name) + "`";
        const bool documented = std::ranges::any_of(table_lines, [&](const std::string& line) {
            // Name and help must stand on the same line, with the help word for word. Changing a
            // setting's help therefore means changing its README row as well.
            return line.find(name) != std::string::npos && line.find(row.help) != std::string::npos;
        });
        EXPECT_TRUE(documented) << row.name << ": " << row.help;
    }
}

}  // namespace
