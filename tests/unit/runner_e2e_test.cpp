// The runner end to end: runner_fixture and handoff_integration run as child
// processes, their reports read back.

#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <regex>
#include <string>
#include <utility>
#include <vector>

#include "runner_e2e_support.hpp"
#include "platform/json_reader.hpp"
#include "build_paths.hpp"

namespace {

using runner_e2e::block_of;
using runner_e2e::fixture_named_tests;
using runner_e2e::fixture_size;
using runner_e2e::lines_of;
using runner_e2e::masked;
using runner_e2e::run_fixture;

// The "interleave" filter selects interleave_a and interleave_b, and two test threads let them run
// side by side. Each writes 40 numbered lines, and at least interleave_a ends in a failure report,
// so a mix-up between the two captures would show as a line or a name of one test in the block of
// the other.
TEST(runner_e2e, failure_report_lands_in_the_failing_tests_own_output) {
    const auto outcome = run_fixture({"interleave", "--test-threads", "2"});
    EXPECT_EQ(outcome.exit_code, 101);
    const std::string a = block_of(outcome.stdout_bytes, "interleave_a");
    const std::string b = block_of(outcome.stdout_bytes, "interleave_b");
    for (int i = 0; i < 40; ++i) {
        // The newline is part of the search: without it "line a1" would also be found in "line
        // a10", and a lost line could go unnoticed.
        EXPECT_NE(a.find("line a" + std::to_string(i) + "\n"), std::string::npos) << a;
        EXPECT_NE(b.find("line b" + std::to_string(i) + "\n"), std::string::npos) << b;
    }
    EXPECT_EQ(a.find("line b"), std::string::npos) << a;
    EXPECT_EQ(b.find("line a"), std::string::npos) << b;
    // The block is searched unmasked, so the pattern itself allows for any thread id, line and
    // column. The leading newline requires the report to begin on a line of its own, not in the
    // middle of a captured one.
    EXPECT_TRUE(std::regex_search(a, std::regex(R"(\nthread 'interleave_a' \(\d+\) failed at tests/runner_fixture.cpp:\d+:\d+:\nshow a\n)")))
        << a;
    EXPECT_EQ(a.find("interleave_b"), std::string::npos);
    EXPECT_EQ(b.find("interleave_a"), std::string::npos);
    // Nothing of a test's output reaches the console outside its block.
    const auto blocks_start = outcome.stdout_bytes.find("\nfailures:\n");
    // Before the first "failures:" heading only the progress part of the report stands. Without
    // such a heading blocks_start is npos, and substr then takes the whole report.
    EXPECT_EQ(outcome.stdout_bytes.substr(0, blocks_start).find("line "), std::string::npos);
    EXPECT_EQ(outcome.stderr_bytes, "");
}

TEST(runner_e2e, comparison_report_of_3_against_0) {
    // With --exact the argument must be the whole test name; otherwise it selects the tests whose
    // names contain it.
    const auto outcome = run_fixture({"fails_comparison", "--exact"});
    const auto lines = lines_of(block_of(outcome.stdout_bytes, "fails_comparison"));
    // block_of returns an empty string when the test has no block, which gives no lines at all.
    // The assertion ends the test there, before lines[4] would read past the end.
    ASSERT_GE(lines.size(), 5u) << outcome.stdout_bytes;
    EXPECT_EQ(lines[0], "");
    // lines[1] goes unchecked, since the line before the message carries the thread id and source
    // position, which vary.
    EXPECT_EQ(lines[2], "assertion `left == right` failed");
    EXPECT_EQ(lines[3], "  left: 3");
    EXPECT_EQ(lines[4], " right: 0");
}

TEST(runner_e2e, hint_only_with_the_first_failure_and_cleanup_still_runs) {
    // One test thread fixes the order: cleanup_runs_on_failure comes before fails_condition in the
    // table, so it is the first failure and the one that gets the hint.
    const auto outcome = run_fixture({"cleanup_runs_on_failure", "fails_condition", "--test-threads", "1"});
    const std::string first = block_of(outcome.stdout_bytes, "cleanup_runs_on_failure");
    const std::string second = block_of(outcome.stdout_bytes, "fails_condition");
    // Hint and cleanup text are searched as one string. That proves the order, with the cleanup
    // running after the report was written, and that its output still went to the failing test's
    // block.
    EXPECT_NE(first.find("note: run with `HARNESS_BACKTRACE=1` environment variable to display a backtrace\n"
                         "cleanup ran\n"),
              std::string::npos)
        << first;
    EXPECT_NE(second.find("assertion failed: ready\n"), std::string::npos) << second;
    EXPECT_EQ(second.find("note: run with"), std::string::npos) << second;
}

TEST(runner_e2e, backtrace_setting_replaces_the_hint) {
    // The variable is set for the child process only. This is the first failure of its run, which
    // would carry the hint, so the missing hint is due to the setting.
    const auto outcome = run_fixture({"fails_condition"}, {{"HARNESS_BACKTRACE", "1"}});
    const std::string block = block_of(outcome.stdout_bytes, "fails_condition");
    EXPECT_NE(block.find("stack backtrace:"), std::string::npos) << block;
    EXPECT_EQ(block.find("note: run with"), std::string::npos) << block;
}

TEST(runner_e2e, serial_run_reports_in_table_order) {
    // --skip drops the tests whose names contain its argument. The two interleave tests, slow_unit
    // and the hundred "many_" tests go, which leaves 23 - 3 = 20 names to compare.
    const auto outcome = run_fixture({"--test-threads", "1", "--skip", "interleave", "--skip", "slow", "--skip", "many_"});
    std::vector<std::string> names;
    for (const auto& line : lines_of(outcome.stdout_bytes)) {
        // The summary line "test result: ok. ..." starts with "test " as well; only the " ... "
        // tells a result line from it.
        if (line.starts_with("test ") && line.find(" ... ") != std::string::npos) {
            // The name starts after the five characters of "test " and ends at the next space, so
            // "test should_fail_fails - should fail ... ok" gives "should_fail_fails".
            names.push_back(line.substr(5, line.find_first_of(" ", 5) - 5));
        }
    }
    // All named tests but interleave_a, interleave_b and slow_unit.
    ASSERT_EQ(names.size(), static_cast<std::size_t>(fixture_named_tests - 3)) << outcome.stdout_bytes;
    // The table is sorted by name, so sorted names mean table order. An empty list would count as
    // sorted too, which is why the number of names is asserted first.
    EXPECT_TRUE(std::is_sorted(names.begin(), names.end()));
}

TEST(runner_e2e, output_of_passing_tests_shown_only_on_request) {
    const auto quiet = run_fixture({"passes", "passes_with_output", "--exact"});
    EXPECT_EQ(quiet.exit_code, 0);
    EXPECT_EQ(quiet.stdout_bytes.find("hello from a passing test"), std::string::npos);

    const auto shown = run_fixture({"passes", "passes_with_output", "--exact", "--show-output", "--test-threads", "1"});
    // The whole report is compared, with only the run time masked. Both tests are listed under
    // "successes:", but only the one that wrote something gets a block. The filtered-out count is
    // 23 + 100 - 2 = 121.
    EXPECT_EQ(masked(shown.stdout_bytes),
              "\nrunning 2 tests\n"
              "test passes ... ok\n"
              "test passes_with_output ... ok\n"
              "\nsuccesses:\n"
              "\n---- passes_with_output stdout ----\nhello from a passing test\n\n"
              "\nsuccesses:\n    passes\n    passes_with_output\n"
              "\ntest result: ok. 2 passed; 0 failed; 0 ignored; 0 measured; " + std::to_string(fixture_size - 2) +
                  " filtered out; finished in T\n\n");
}

TEST(runner_e2e, output_of_a_thread_the_test_started_is_captured) {
    // No --show-output is given, so the block is there only because this test fails. Were it
    // missing, block_of would return an empty string and the search below would fail.
    const auto outcome = run_fixture({"capture_from_spawned_thread"});
    EXPECT_NE(block_of(outcome.stdout_bytes, "capture_from_spawned_thread").find("from a thread the test started\n"),
              std::string::npos)
        << outcome.stdout_bytes;
}

TEST(runner_e2e, expected_failures) {
    // A test marked as expected to fail has its result turned round: failing counts as ok, while
    // passing, or failing with a text other than the expected one, counts as FAILED.
    const auto outcome = run_fixture({"should_fail", "--test-threads", "1"});
    const std::string report = outcome.stdout_bytes;
    EXPECT_NE(report.find("test should_fail_fails - should fail ... ok\n"), std::string::npos) << report;
    EXPECT_NE(report.find("test should_fail_text_matches - should fail ... ok\n"), std::string::npos);
    EXPECT_NE(report.find("test should_fail_but_passes - should fail ... FAILED\n"), std::string::npos);
    EXPECT_NE(report.find("test should_fail_text_mismatch - should fail ... FAILED\n"), std::string::npos);
    // Masking does two things here: it replaces the line and column by L:C, and it turns the
    // backslash after "tests" into a slash, so one expected text serves every platform.
    EXPECT_NE(masked(block_of(report, "should_fail_but_passes"))
                  .find("note: test did not fail as expected at tests/runner_fixture.cpp:L:C"),
              std::string::npos)
        << report;
    EXPECT_NE(block_of(report, "should_fail_text_mismatch").find("expected text: \"bang\""), std::string::npos);
}

TEST(runner_e2e, filter_that_matches_nothing) {
    // Selecting nothing is not an error: the run passes with status 0, and all 123 tests of the
    // main table count as filtered out.
    const auto outcome = run_fixture({"no_such_test"});
    EXPECT_EQ(outcome.exit_code, 0);
    EXPECT_EQ(masked(outcome.stdout_bytes), "\nrunning 0 tests\n" + runner_e2e::summary(0, 0, 0, 0, runner_e2e::fixture_size));
}

TEST(runner_e2e, invalid_utf8_shown_with_replacement_characters) {
    const auto outcome = run_fixture({"invalid_utf8_output"});
    // EF BF BD is U+FFFD, the replacement character, in UTF-8; two of them stand in the place of
    // the invalid bytes, and the text around them is kept.
    EXPECT_NE(outcome.stdout_bytes.find("bad bytes: \xEF\xBF\xBD\xEF\xBF\xBD end\n"), std::string::npos);
}

// Every registered test of the suite, the runner fixture (both tables), the
// example consumer and the writing fixture (tests with fixtures) records where its name stands in its source: the line,
// the column where the name begins and the one just past it.
TEST(runner_e2e, recorded_positions_are_where_the_names_stand) {
    // runner_fixture is listed once for each of its two tables, so the executable alone does not
    // say which table is meant.
    struct listing {
        const char* executable;
        bool output_table;
    };
    for (const listing& listed : {listing{build_paths::handoff_integration, false},
                                  listing{build_paths::runner_fixture, false}, listing{build_paths::runner_fixture, true},
                                  listing{build_paths::consumer_example, false},
                                  listing{build_paths::writing_fixture, false},
                                  listing{build_paths::authoring_fixture, false}}) {
        SCOPED_TRACE(listed.executable);
        test_support::command command(platform::path_from_text(listed.executable));
        // The JSON listing is an unstable format: it needs both the environment gate and -Z
        // unstable-options. It writes one JSON object per line, which is what lets the loop below
        // parse line by line.
        command.env("HARNESS_UNSTABLE", "1").arg("--list").arg("-Z").arg("unstable-options").arg("--format").arg("json");
        if (listed.output_table) command.env(runner_e2e::output_table.first, runner_e2e::output_table.second);
        const auto outcome = command.run();
        ASSERT_TRUE(outcome.has_value());
        ASSERT_EQ(outcome.value().exit_code, 0) << outcome.value().stderr_bytes;

        // Counts the names really compared, so that a listing without usable entries cannot pass
        // by skipping everything.
        std::size_t checked = 0;
        for (const auto& line : lines_of(outcome.value().stdout_bytes)) {
            const auto event = platform::parse_json(line);
            ASSERT_TRUE(event.has_value()) << line;
            // Lines for other events are passed over, as are objects without an "event" member,
            // for which the default "" is returned.
            if (event.value().value("event", "") != "discovered") continue;
            const auto& entry = event.value();
            const std::string listed_name = entry.at("name").get<std::string>();
            // The runner fixture's hundred generated tests have no function.
            if (std::regex_match(listed_name, std::regex("many_\\d\\d"))) continue;
            // A test of a group, a row or a type stands in the source by its
            // function's name: without "group::" and "/row".
            std::string name = listed_name.substr(0, listed_name.find('/'));
            // "group::adds/two" was cut to "group::adds" above and becomes "adds" here. Cutting at
            // the slash first keeps a "::" inside a row's name from being taken for the end of the
            // group.
            if (const auto group_end = name.rfind("::"); group_end != std::string::npos) name.erase(0, group_end + 2);
            std::string source_path = entry.at("source_path").get<std::string>();
            std::replace(source_path.begin(), source_path.end(), '\\', '/');
            // The path has to be relative, as it is appended to the project's source directory
            // below.
            EXPECT_FALSE(source_path.starts_with("/")) << source_path;
            std::ifstream source(std::string(build_paths::project_source_dir) + "/" + source_path);
            ASSERT_TRUE(source.is_open()) << name << ": " << source_path;
            std::string text;
            // Line numbers count from 1: after start_line reads, text holds the recorded line
            // itself.
            for (std::size_t n = 0; n < entry.at("start_line").get<std::size_t>(); ++n) std::getline(source, text);
            const auto start = entry.at("start_col").get<std::size_t>();
            EXPECT_EQ(entry.at("end_line"), entry.at("start_line")) << name;
            // The end column is exclusive: a name of four characters that begins in column 6 ends
            // at column 10.
            EXPECT_EQ(entry.at("end_col").get<std::size_t>(), start + name.size()) << name;
            // Columns count from 1, and start is unsigned, so a 0 would wrap around in start - 1.
            // This check and the next one also keep substr from throwing on a position past the
            // end of the line.
            ASSERT_GE(start, 1u) << name;
            ASSERT_GE(text.size(), start - 1 + name.size()) << name << ": " << text;
            EXPECT_EQ(text.substr(start - 1, name.size()), name) << "line: " << text;
            // The name itself, not a longer one that starts with it.
            const char after = text.size() > start - 1 + name.size() ? text[start - 1 + name.size()] : ' ';
            // In the source a test's name is followed by the closing parenthesis or by a comma
            // before further arguments. A name at the very end of a line yields the space from
            // above and fails.
            EXPECT_TRUE(after == ')' || after == ',') << "line: " << text;
            ++checked;
        }
        EXPECT_GT(checked, 0u);
        if (listed.executable == build_paths::handoff_integration) {
            // The number of the suite's listed tests is fixed here, so adding or removing one in
            // handoff_integration means changing it.
            EXPECT_EQ(checked, 15u);
        }
    }
}

// Two sources of one executable register "same": nothing runs or is listed,
// and the error names both places.
TEST(runner_e2e, a_name_registered_twice_ends_the_run_before_anything_runs) {
    // A plain run, a listing and a filter that does not match "same" must all be refused alike:
    // the duplicate is looked for before the arguments decide what to do or which tests to select.
    for (const std::vector<std::string>& arguments :
         {std::vector<std::string>{}, std::vector<std::string>{"--list"}, std::vector<std::string>{"different"}}) {
        test_support::command command(platform::path_from_text(build_paths::duplicate_name_fixture));
        for (const auto& argument : arguments) command.arg(argument);
        const auto outcome = command.run();
        ASSERT_TRUE(outcome.has_value());
        EXPECT_EQ(outcome.value().exit_code, 101);
        EXPECT_EQ(outcome.value().stdout_bytes, "");
        // Which of the two sources registers first is not fixed, so either file may be named in
        // either place. regex_match covers the whole of stderr, so nothing else may be printed,
        // and the optional \r allows for Windows line ends.
        EXPECT_TRUE(std::regex_match(outcome.value().stderr_bytes,
                                     std::regex(R"(error: the test name 'same' appears twice in the test table, )"
                                                R"(at tests[/\\]duplicate_name_(fixture|other)\.cpp:\d+:13 )"
                                                R"(and at tests[/\\]duplicate_name_(fixture|other)\.cpp:\d+:13\r?\n)")))
            << outcome.value().stderr_bytes;
    }
}

// A table handed to the runner as it is, with a name twice (unsorted, or
// sorted with the two side by side): refused the same way, naming both
// records.
TEST(runner_e2e, a_name_given_twice_in_a_table_ends_the_run_before_anything_runs) {
    const std::pair<const char*, const char*> tables[] = {
        {"unsorted", "at by_hand.cpp:1:5 and at by_hand.cpp:3:5"},
        {"neighbours", "at by_hand.cpp:2:5 and at by_hand.cpp:3:5"},
    };
    for (const auto& [table, places] : tables) {
        test_support::command command(platform::path_from_text(build_paths::duplicate_name_fixture));
        // The exact filter selects only the test "different", yet the duplicate still ends the
        // run.
        command.env("DUPLICATE_NAME_FIXTURE_TABLE", table).arg("--exact").arg("different");
        const auto outcome = command.run();
        ASSERT_TRUE(outcome.has_value());
        EXPECT_EQ(outcome.value().exit_code, 101) << table;
        EXPECT_EQ(outcome.value().stdout_bytes, "") << table;
        std::string errors = outcome.value().stderr_bytes;
        // Carriage returns are removed so that the exact comparison below holds where line ends
        // are written as \r\n.
        std::erase(errors, '\r');
        EXPECT_EQ(errors, std::string("error: the test name 'same' appears twice in the test table, ") + places + "\n");
    }
}

}  // namespace
