// End to end: tests made from rows of a table, a list of types and groups
// are tests of their own (listed, sorted, selected, reported one by one);
// the tags setting selects tests by their tags.

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <random>
#include <regex>
#include <string>
#include <system_error>
#include <vector>

#include "junit_tools.hpp"
#include "platform/json_reader.hpp"
#include "runner_e2e_support.hpp"

namespace {

using runner_e2e::env_list;
using runner_e2e::lines_of;

// Starts the authoring fixture as a child process and judges it by exit code and captured bytes;
// no runner code is called directly. Selection tests go through `listed_names`, which cuts a
// listing down to names, while report tests mask the output first, so that expected texts can hold
// TID and L:C. The `flaky_runs` tests hand the fixture a count file through FLAKY_COUNT, and tries
// counted there carry over from one round to the next. The fixture's 13 tests are pinned here: a
// new one changes the expected listing and the literal filtered-out counts.
test_support::run_outcome run_authoring(const std::vector<std::string>& arguments, const env_list& env = {}) {
    return runner_e2e::run_program(build_paths::authoring_fixture, arguments, env);
}

// The pretty listing's names, in listing order.
std::vector<std::string> listed_names(const std::vector<std::string>& arguments = {}, const env_list& env = {}) {
    // The caller's arguments stay first, so a filter or `--exact` in front of `--list` acts on the
    // listing as it would on a run.
    std::vector<std::string> arguments_and_list = arguments;
    arguments_and_list.push_back("--list");
    const auto outcome = run_authoring(arguments_and_list, env);
    // EXPECT, not ASSERT: a fatal assertion returns without a value, which a function with a
    // result cannot do.
    EXPECT_EQ(outcome.exit_code, 0) << outcome.stderr_bytes;
    std::vector<std::string> names;
    for (const auto& line : lines_of(outcome.stdout_bytes)) {
        // The suffix ": test" has six characters, so "plain: test" gives "plain". The blank line
        // and the closing count, such as "13 tests, 0 benchmarks", do not end this way and drop
        // out.
        if (line.ends_with(": test")) names.push_back(line.substr(0, line.size() - 6));
    }
    return names;
}

TEST(runner_authoring_e2e, rows_types_and_groups_are_tests_of_their_own_sorted_by_name) {
    // Sorted by characters: "parser::" comes before "parses_sizes" because r precedes s, and the
    // rows forty_two, one, seven stand in alphabetical order, not by the numbers they name.
    const std::vector<std::string> expected{
        "even_values/0", "even_values/1", "flaky", "holds_zero/double", "holds_zero/int",
        "holds_zero/std::basic_string_view<char>", "holds_zero/text", "parser::reads_a_file", "parser::reads_a_line",
        "parses_sizes/forty_two", "parses_sizes/one", "parses_sizes/seven", "plain"};
    // Comparing vectors checks the order as well as the names.
    EXPECT_EQ(listed_names(), expected);
}

// A name with "/" or "::" is selected as any other: a filter matches part of
// it, --exact the whole of it.
TEST(runner_authoring_e2e, filters_select_rows_types_and_groups_by_their_whole_names) {
    // One command line and the names it must list, in listing order.
    struct selection_case {
        std::vector<std::string> arguments;
        std::vector<std::string> selected;
    };
    // `--exact parses_sizes` lists nothing: the text begins three names but is the whole of none.
    // In the last case "/int" picks one type of the suite, and a skip that names another type must
    // leave it alone.
    const selection_case cases[] = {
        {{"parses_sizes"}, {"parses_sizes/forty_two", "parses_sizes/one", "parses_sizes/seven"}},
        {{"--exact", "parses_sizes/one"}, {"parses_sizes/one"}},
        {{"--exact", "parses_sizes"}, {}},
        {{"parser::"}, {"parser::reads_a_file", "parser::reads_a_line"}},
        {{"/int", "--skip", "holds_zero/std"}, {"holds_zero/int"}},
    };
    for (const selection_case& c : cases) {
        // Puts the case's arguments into a failure message, since every case fails at the same
        // line.
        SCOPED_TRACE(::testing::PrintToString(c.arguments));
        EXPECT_EQ(listed_names(c.arguments), c.selected);
    }
}

// Each row runs and fails on its own, in the order of the rows' names, and
// its failure is named by its row, with both values.
TEST(runner_authoring_e2e, a_failing_row_is_reported_by_its_name_with_its_values) {
    // One thread makes the result lines come in the order of the names, which the three-line text
    // below relies on.
    const auto outcome = run_authoring({"parses_sizes", "--test-threads", "1"});
    EXPECT_EQ(outcome.exit_code, runner_e2e::failure_status);
    const std::string report = runner_e2e::masked(outcome.stdout_bytes);
    // The failing row comes first, so the two "ok" lines also show that a failure does not stop
    // the rows after it.
    EXPECT_NE(report.find("test parses_sizes/forty_two ... FAILED\ntest parses_sizes/one ... ok\n"
                          "test parses_sizes/seven ... ok\n"),
              std::string::npos)
        << report;
    // Equality, not a search: the block must hold this one failure and nothing else. The location
    // is masked to L:C, so the fixture's lines can move without breaking the test.
    EXPECT_EQ(runner_e2e::block_of(report, "parses_sizes/forty_two"),
              "\nthread 'parses_sizes/forty_two' (TID) failed at tests/authoring_fixture.cpp:L:C:\n"
              "assertion `left == right` failed\n  left: 42\n right: 41\n" +
                  runner_e2e::hint + "\n");
    // Two rows pass and one fails; the other 10 of the 13 tests are filtered out.
    EXPECT_NE(report.find(runner_e2e::summary(2, 1, 0, 0, 10)), std::string::npos) << report;
}

TEST(runner_authoring_e2e, the_tags_setting_selects_by_tag_and_counts_the_rest_as_filtered_out) {
    // A value of the tags setting and the names it must leave, in listing order.
    struct tags_case {
        const char* tags;
        std::vector<std::string> selected;
    };
    // The listing without a tags setting is the base for the cases that leave everything in and
    // for the totals below.
    const std::vector<std::string> all = listed_names();
    // Built by name: the two tests of the `parser::` group are the ones tagged io, as the JSON
    // listing further down shows.
    std::vector<std::string> without_io;
    for (const std::string& name : all) {
        if (!name.starts_with("parser::")) without_io.push_back(name);
    }
    // Plain tags add up and a tag with a minus takes away, whatever else matches. With "io,-fast",
    // parser::reads_a_line has both tags and goes, so parser::reads_a_file is left.
    // "fast,-unit_test" leaves nothing, as the three fast tests are all unit tests. Blanks around
    // a tag do not count, and "," holds no tag at all, so it selects like an empty setting.
    const tags_case cases[] = {
        {"fast", {"even_values/0", "even_values/1", "parser::reads_a_line"}},
        {"io,-fast", {"parser::reads_a_file"}},
        {" fast , io ", {"even_values/0", "even_values/1", "parser::reads_a_file", "parser::reads_a_line"}},
        {"-io", without_io},
        {"nothing_has_this", {}},
        {"integration_test", {"parser::reads_a_file"}},  // a test's type counts as a tag
        {"fast,-unit_test", {}},
        {"", all},
        {",", all},
    };
    for (const tags_case& c : cases) {
        SCOPED_TRACE(c.tags);
        // No filter is passed, so the environment alone makes the selection.
        EXPECT_EQ(listed_names({}, {{"HARNESS_TAGS", c.tags}}), c.selected);
    }
    // What the tags leave out counts as filtered out, as with a filter.
    const auto outcome = run_authoring({}, {{"HARNESS_TAGS", "fast"}});
    EXPECT_EQ(outcome.exit_code, 0) << outcome.stdout_bytes;
    // The three tests tagged fast pass, and the remaining 13 - 3 = 10 must show up as filtered
    // out.
    EXPECT_NE(runner_e2e::masked(outcome.stdout_bytes).find(runner_e2e::summary(3, 0, 0, 0, all.size() - 3)),
              std::string::npos)
        << outcome.stdout_bytes;
}

// A row's name becomes a test's, which listings and CTest show one per line.
TEST(runner_authoring_e2e, a_row_whose_name_holds_a_line_break_ends_the_program_before_anything_runs) {
    // A run and a listing must both stop at the bad name. The first element spells out its type
    // because the loop takes the list's element type from it; `{"--list"}` then converts to that
    // type.
    for (const std::vector<std::string>& arguments : {std::vector<std::string>{}, {"--list"}}) {
        const auto outcome = runner_e2e::run_program(build_paths::bad_row_fixture, arguments);
        EXPECT_EQ(outcome.exit_code, runner_e2e::failure_status);
        // Not even the "running" line may be out before the names are checked.
        EXPECT_EQ(outcome.stdout_bytes, "");
        // The whole of standard error has to match. The dot after "tests" accepts either path
        // separator, `\r?` accepts both line endings, and `\\n` demands a backslash and an n: the
        // line break is shown escaped, so the message stays on one line.
        EXPECT_TRUE(std::regex_match(outcome.stderr_bytes,
                                     std::regex(R"(error: the test 'named_rows' at tests.bad_row_fixture\.cpp:17:15 )"
                                                R"(has a row or type whose name is empty or holds a control )"
                                                R"(character: "two\\nlines"\r?\n)")))
            << outcome.stderr_bytes;
    }
}

// The JSON listing gives a test's tags, and only a tagged test has the member.
TEST(runner_authoring_e2e, the_json_listing_gives_the_tags_of_tagged_tests_only) {
    const auto outcome =
        run_authoring({"-Z", "unstable-options", "--list", "--format", "json"}, {runner_e2e::unstable_gate});
    // Fatal, because the lines of a failed listing are not worth parsing.
    ASSERT_EQ(outcome.exit_code, 0) << outcome.stderr_bytes;
    std::vector<std::pair<std::string, std::string>> tags;
    for (const auto& line : lines_of(outcome.stdout_bytes)) {
        const auto entry = platform::parse_json(line);
        ASSERT_TRUE(entry.has_value()) << line;
        // An untagged test that had the member, even as an empty array, would get past this line
        // and fail the comparison below.
        if (!entry.value().contains("tags")) continue;
        // `dump()` writes compact JSON, hence `["fast","io"]` without a blank in the expected
        // pairs.
        tags.emplace_back(entry.value().at("name").get<std::string>(), entry.value().at("tags").dump());
    }
    const std::vector<std::pair<std::string, std::string>> expected{{"even_values/0", R"(["fast"])"},
                                                                    {"even_values/1", R"(["fast"])"},
                                                                    {"parser::reads_a_file", R"(["io"])"},
                                                                    {"parser::reads_a_line", R"(["fast","io"])"}};
    EXPECT_EQ(tags, expected);
    // Parsing loses spacing and the order of members, so the raw text is checked once for both.
    EXPECT_NE(outcome.stdout_bytes.find(R"(, "end_col": 25, "tags": ["fast", "io"] })"), std::string::npos)
        << outcome.stdout_bytes;
}

// JUnit's class of a unit test is its group; a row's or a type's name, even
// one with "::" in it, stays the test's name.
TEST(runner_authoring_e2e, junit_classes_are_groups_and_rows_keep_their_names) {
    // The rows of `parses_sizes` are skipped because one of them fails, which would spoil the exit
    // code 0 expected here.
    const auto outcome = run_authoring({"-Z", "unstable-options", "--format", "junit", "--skip", "parses_sizes"},
                                       {runner_e2e::unstable_gate});
    EXPECT_EQ(outcome.exit_code, 0) << outcome.stdout_bytes;
    // A unit test in a group has the group as its class and loses it from its name; an integration
    // test has the class "integration" and keeps "parser::" in its name; a test without a group
    // has the class "root". The "::" inside the type's name must not be taken for a group, and its
    // angle brackets arrive escaped.
    for (const char* element : {R"(<testcase classname="parser" name="reads_a_line" time="0"/>)",
                                R"(<testcase classname="integration" name="parser::reads_a_file" time="0"/>)",
                                R"(<testcase classname="root" name="holds_zero/std::basic_string_view&lt;char&gt;")",
                                R"(<testcase classname="root" name="even_values/1" time="0"/>)"}) {
        EXPECT_NE(outcome.stdout_bytes.find(element), std::string::npos) << element << "\n" << outcome.stdout_bytes;
    }
}

}  // namespace

namespace {

// The fixture's flaky test counts its tries in a file of its own.
class flaky_runs : public ::testing::Test {
protected:
    // Picks a path but creates no file. The random part keeps test processes that run at the same
    // time from counting in one file.
    void SetUp() override {
        count_file = std::filesystem::temp_directory_path() /
                     ("runner_flaky_" + std::to_string(std::random_device{}()) + ".count");
    }
    // With an error code, `remove` does not throw, and a file that was not written is no error.
    void TearDown() override {
        std::error_code ignored;
        std::filesystem::remove(count_file, ignored);
        if (!document.empty()) std::filesystem::remove(document, ignored);
    }
    // Takes both lists by value, so it can add the count file and put the exact selection of
    // `flaky` in front of the caller's options.
    test_support::run_outcome run_flaky(std::vector<std::string> arguments, env_list env) {
        env.emplace_back("FLAKY_COUNT", count_file.string());
        arguments.insert(arguments.begin(), {"--exact", "flaky"});
        return run_authoring(arguments, env);
    }
    std::filesystem::path count_file;
    // Empty unless the JUnit test writes its document to disk; `TearDown` removes it then.
    std::filesystem::path document;
};

TEST_F(flaky_runs, a_test_that_passes_on_a_retry_passes_as_flaky_with_its_failed_try_shown) {
    // Two retries allow three tries. Without FLAKY_FAILURES the fixture fails its first try, so
    // try 2 passes and the third is not used.
    const auto outcome = run_flaky({}, {{"HARNESS_RETRIES", "2"}});
    EXPECT_EQ(outcome.exit_code, 0) << outcome.stdout_bytes;
    const std::string report = runner_e2e::masked(outcome.stdout_bytes);
    EXPECT_NE(report.find("test flaky ... ok (flaky: passed on try 2)\n"), std::string::npos) << report;
    // The failed try stays visible although the run succeeds: its output and the list of flaky
    // names come before a summary that counts one pass and no failure.
    EXPECT_NE(report.find("\nflaky (passed on a retry):\n\n---- flaky stdout ----\n"
                          "\nthread 'flaky' (TID) failed at tests/authoring_fixture.cpp:L:C:\ntry 1 fails\n" +
                          runner_e2e::hint + "note: try 1 failed, the test runs again\n\n\n"
                          "flaky (passed on a retry):\n    flaky\n" + runner_e2e::summary(1, 0, 0, 0, 12)),
              std::string::npos)
        << report;
}

// Every try fails: the test fails once, with every try's output.
TEST_F(flaky_runs, a_test_that_fails_every_try_fails_once_with_the_output_of_each) {
    // One retry makes two tries, and five failures are more than that, so the test cannot pass.
    const auto outcome = run_flaky({}, {{"HARNESS_RETRIES", "1"}, {"FLAKY_FAILURES", "5"}});
    EXPECT_EQ(outcome.exit_code, runner_e2e::failure_status);
    const std::string report = runner_e2e::masked(outcome.stdout_bytes);
    EXPECT_NE(report.find("test flaky ... FAILED\n"), std::string::npos) << report;
    // The note that the test runs again follows try 1 but not try 2, after which no try is left.
    EXPECT_NE(report.find("try 1 fails\n" + runner_e2e::hint + "note: try 1 failed, the test runs again\n\n"
                          "thread 'flaky' (TID) failed at tests/authoring_fixture.cpp:L:C:\ntry 2 fails\n\n"),
              std::string::npos)
        << report;
    // Two failed tries count as one failed test.
    EXPECT_NE(report.find(runner_e2e::summary(0, 1, 0, 0, 12)), std::string::npos) << report;
}

TEST_F(flaky_runs, flaky_tests_fail_when_the_setting_says_so) {
    // Try 2 passes as before; the second setting turns that flaky pass into a failure of the run.
    const auto outcome = run_flaky({}, {{"HARNESS_RETRIES", "1"}, {"HARNESS_FLAKY_FAILS", "1"}});
    EXPECT_EQ(outcome.exit_code, runner_e2e::failure_status);
    EXPECT_NE(outcome.stdout_bytes.find("note: flaky: passed on try 2, and flaky tests fail in this run\n"),
              std::string::npos)
        << outcome.stdout_bytes;
}

TEST_F(flaky_runs, the_json_result_of_a_flaky_test_is_ok_with_a_note_and_the_failed_try) {
    const auto outcome =
        run_flaky({"-Z", "unstable-options", "--format", "json"}, {runner_e2e::unstable_gate, {"HARNESS_RETRIES", "1"}});
    EXPECT_EQ(outcome.exit_code, 0) << outcome.stdout_bytes;
    const auto lines = lines_of(outcome.stdout_bytes);
    ASSERT_EQ(lines.size(), 4u) << outcome.stdout_bytes;  // one start of the test, one result
    const auto result = platform::parse_json(lines[2]);
    ASSERT_TRUE(result.has_value()) << lines[2];
    EXPECT_EQ(result.value().at("event"), "ok");
    EXPECT_EQ(result.value().at("flaky"), true);
    EXPECT_EQ(result.value().at("message"), "flaky: passed on try 2");
    EXPECT_NE(result.value().at("stdout").get<std::string>().find("try 1 fails\n"), std::string::npos) << lines[2];
}

// As CI servers read a test that passed on a rerun: the schema accepts the
// document, and a JUnit parser reads a passed test.
TEST_F(flaky_runs, the_junit_document_of_a_flaky_test_is_read_as_passed_with_a_flaky_failure) {
    const auto outcome = run_flaky({"-Z", "unstable-options", "--format", "junit"},
                                   {runner_e2e::unstable_gate, {"HARNESS_RETRIES", "1"}});
    EXPECT_EQ(outcome.exit_code, 0) << outcome.stdout_bytes;
    // The failed try is a `flakyFailure` inside a test case that counts under tests and not under
    // failures. The output begins with a line break, written as `&#xA;` between two CDATA
    // sections, the first of them empty.
    EXPECT_NE(outcome.stdout_bytes.find(R"(failures="0" tests="1" skipped="0" ><testcase classname="root" name="flaky" )"
                                        R"(time="0"><flakyFailure message="flaky: passed on try 2" type="assert">)"
                                        "<system-out><![CDATA[]]>&#xA;<![CDATA[thread 'flaky' ("),
              std::string::npos)
        << outcome.stdout_bytes;
#ifndef _WIN32
    // Set before the file is written, so that `TearDown` removes it even when a check below fails.
    document = count_file.string() + ".xml";
    // The unnamed stream closes at the end of this statement, so the tools below read a complete
    // file.
    std::ofstream(document, std::ios::binary) << outcome.stdout_bytes;
    // The schema check is left out where xmllint is not installed; the text check above has run by
    // then.
    if (junit_tools::xmllint_available()) {
        const std::string command = std::string("xmllint --noout --schema \"") + build_paths::test_data_dir +
                                    "/junit/junit-10.xsd\" \"" + document.string() + "\" 2>/dev/null";
        EXPECT_EQ(std::system(command.c_str()), 0) << command;
    }
    if (const auto python = junit_tools::python_with_junitparser()) {
        // The list of results must equal `[True]`: one test case, and passed. No case, two cases
        // or a failed one end the script with status 1.
        const std::string command = *python +
                                    " -c \"import sys, junitparser\n"
                                    "cases = [c for s in junitparser.JUnitXml.fromfile(sys.argv[1]) for c in s]\n"
                                    "sys.exit(0 if [c.is_passed for c in cases] == [True] else 1)\" \"" +
                                    document.string() + "\"";
        EXPECT_EQ(std::system(command.c_str()), 0) << command;
    }
#endif
}

// The selection runs N times, or up to N times and no more after a round
// with a failure.
TEST_F(flaky_runs, the_repeat_setting_runs_the_selection_in_rounds) {
    // `lines` holds the result lines of all rounds in turn; `passed` and `failed` are totals over
    // the rounds.
    struct repeat_case {
        const char* repeat;
        const char* failures;
        std::vector<std::string> lines;
        int passed, failed;
    };
    // No retries are set, so a failed try is a failed result. In the second case round 1 fails in
    // `flaky`, still runs `plain`, and no round 2 follows: 1 passed, 1 failed. In the last case
    // round 2 finds the failure used up and passes, which gives 3 and 1.
    const repeat_case cases[] = {
        {"3", "0", {"test flaky ... ok", "test plain ... ok", "test flaky ... ok", "test plain ... ok",
                    "test flaky ... ok", "test plain ... ok"}, 6, 0},
        {"until-fail:3", "1", {"test flaky ... FAILED", "test plain ... ok"}, 1, 1},
        {"until-fail:3", "0", {"test flaky ... ok", "test plain ... ok", "test flaky ... ok", "test plain ... ok",
                               "test flaky ... ok", "test plain ... ok"}, 6, 0},
        {"2", "1", {"test flaky ... FAILED", "test plain ... ok", "test flaky ... ok", "test plain ... ok"}, 3, 1},
    };
    for (const repeat_case& c : cases) {
        SCOPED_TRACE(std::string(c.repeat) + " with failures " + c.failures);
        std::error_code ignored;
        // Tries counted in the case before would use up this case's failures, and `flaky` would
        // pass too early.
        std::filesystem::remove(count_file, ignored);
        const auto outcome = run_authoring({"--test-threads", "1", "--exact", "flaky", "plain"},
                                           {{"HARNESS_REPEAT", c.repeat}, {"FLAKY_FAILURES", c.failures},
                                            {"FLAKY_COUNT", count_file.string()}});
        // One failed round fails the run, even when a later round passes.
        EXPECT_EQ(outcome.exit_code, c.failed > 0 ? runner_e2e::failure_status : 0);
        std::vector<std::string> result_lines;
        for (const auto& line : lines_of(outcome.stdout_bytes)) {
            // The summary also starts with "test ", as "test result:", but has no " ... " and is
            // left out.
            if (line.starts_with("test ") && line.find(" ... ") != std::string::npos) result_lines.push_back(line);
        }
        EXPECT_EQ(result_lines, c.lines) << outcome.stdout_bytes;
        // Results add up over the rounds, while the 11 tests not selected are counted once.
        EXPECT_NE(runner_e2e::masked(outcome.stdout_bytes).find(runner_e2e::summary(c.passed, c.failed, 0, 0, 11)),
                  std::string::npos)
            << outcome.stdout_bytes;
    }
}

TEST(runner_authoring_e2e, malformed_retry_and_repeat_settings_end_the_run_before_anything_runs) {
    struct setting_case {
        const char* name;
        const char* value;
        const char* message;
    };
    // Zero rounds are refused like a word, and `until-fail:` needs a number after it. The message
    // quotes the value as it was given.
    const setting_case cases[] = {
        {"HARNESS_RETRIES", "x", "HARNESS_RETRIES is `x`, should be a number."},
        {"HARNESS_REPEAT", "0", "HARNESS_REPEAT is `0`, should be a positive integer or until-fail: and one."},
        {"HARNESS_REPEAT", "until-fail:", "HARNESS_REPEAT is `until-fail:`, should be a positive integer or until-fail: and one."},
        {"HARNESS_REPEAT", "forever", "HARNESS_REPEAT is `forever`, should be a positive integer or until-fail: and one."},
    };
    for (const setting_case& c : cases) {
        SCOPED_TRACE(c.value);
        const auto outcome = run_authoring({}, {{c.name, c.value}});
        EXPECT_EQ(outcome.exit_code, runner_e2e::failure_status);
        // Nothing may be reported before the settings are read, not even the number of tests.
        EXPECT_EQ(outcome.stdout_bytes, "");
        EXPECT_NE(outcome.stderr_bytes.find(c.message), std::string::npos) << outcome.stderr_bytes;
    }
}

}  // namespace
