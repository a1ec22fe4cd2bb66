// End to end: tests made from rows of a table, a list of types and groups
// are tests of their own (listed, sorted, selected, reported one by one);
// the tags setting selects tests by their tags.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/json_reader.hpp"
#include "runner_e2e_support.hpp"

namespace {

using runner_e2e::env_list;
using runner_e2e::lines_of;

test_support::run_outcome run_authoring(const std::vector<std::string>& arguments, const env_list& env = {}) {
    return runner_e2e::run_program(build_paths::authoring_fixture, arguments, env);
}

// The pretty listing's names, in listing order.
std::vector<std::string> listed_names(const std::vector<std::string>& arguments = {}, const env_list& env = {}) {
    std::vector<std::string> arguments_and_list = arguments;
    arguments_and_list.push_back("--list");
    const auto outcome = run_authoring(arguments_and_list, env);
    EXPECT_EQ(outcome.exit_code, 0) << outcome.stderr_bytes;
    std::vector<std::string> names;
    for (const auto& line : lines_of(outcome.stdout_bytes)) {
        if (line.ends_with(": test")) names.push_back(line.substr(0, line.size() - 6));
    }
    return names;
}

TEST(runner_authoring_e2e, rows_types_and_groups_are_tests_of_their_own_sorted_by_name) {
    const std::vector<std::string> expected{
        "even_values/0", "even_values/1", "flaky", "holds_zero/double", "holds_zero/int",
        "holds_zero/std::basic_string_view<char>", "holds_zero/text", "parser::reads_a_file", "parser::reads_a_line",
        "parses_sizes/forty_two", "parses_sizes/one", "parses_sizes/seven", "plain"};
    EXPECT_EQ(listed_names(), expected);
}

// A name with "/" or "::" is selected as any other: a filter matches part of
// it, --exact the whole of it.
TEST(runner_authoring_e2e, filters_select_rows_types_and_groups_by_their_whole_names) {
    struct selection_case {
        std::vector<std::string> arguments;
        std::vector<std::string> selected;
    };
    const selection_case cases[] = {
        {{"parses_sizes"}, {"parses_sizes/forty_two", "parses_sizes/one", "parses_sizes/seven"}},
        {{"--exact", "parses_sizes/one"}, {"parses_sizes/one"}},
        {{"--exact", "parses_sizes"}, {}},
        {{"parser::"}, {"parser::reads_a_file", "parser::reads_a_line"}},
        {{"/int", "--skip", "holds_zero/std"}, {"holds_zero/int"}},
    };
    for (const selection_case& c : cases) {
        SCOPED_TRACE(::testing::PrintToString(c.arguments));
        EXPECT_EQ(listed_names(c.arguments), c.selected);
    }
}

// Each row runs and fails on its own, in the order of the rows' names, and
// its failure is named by its row, with both values.
TEST(runner_authoring_e2e, a_failing_row_is_reported_by_its_name_with_its_values) {
    const auto outcome = run_authoring({"parses_sizes", "--test-threads", "1"});
    EXPECT_EQ(outcome.exit_code, runner_e2e::failure_status);
    const std::string report = runner_e2e::masked(outcome.stdout_bytes);
    EXPECT_NE(report.find("test parses_sizes/forty_two ... FAILED\ntest parses_sizes/one ... ok\n"
                          "test parses_sizes/seven ... ok\n"),
              std::string::npos)
        << report;
    EXPECT_EQ(runner_e2e::block_of(report, "parses_sizes/forty_two"),
              "\nthread 'parses_sizes/forty_two' (TID) failed at tests/authoring_fixture.cpp:L:C:\n"
              "assertion `left == right` failed\n  left: 42\n right: 41\n" +
                  runner_e2e::hint + "\n");
    EXPECT_NE(report.find(runner_e2e::summary(2, 1, 0, 0, 10)), std::string::npos) << report;
}

TEST(runner_authoring_e2e, the_tags_setting_selects_by_tag_and_counts_the_rest_as_filtered_out) {
    struct tags_case {
        const char* tags;
        std::vector<std::string> selected;
    };
    const std::vector<std::string> all = listed_names();
    std::vector<std::string> without_io;
    for (const std::string& name : all) {
        if (!name.starts_with("parser::")) without_io.push_back(name);
    }
    const tags_case cases[] = {
        {"fast", {"even_values/0", "even_values/1", "parser::reads_a_line"}},
        {"io,-fast", {"parser::reads_a_file"}},
        {" fast , io ", {"even_values/0", "even_values/1", "parser::reads_a_file", "parser::reads_a_line"}},
        {"-io", without_io},
        {"nothing_has_this", {}},
        {"", all},
        {",", all},
    };
    for (const tags_case& c : cases) {
        SCOPED_TRACE(c.tags);
        EXPECT_EQ(listed_names({}, {{"HARNESS_TAGS", c.tags}}), c.selected);
    }
    // What the tags leave out counts as filtered out, as with a filter.
    const auto outcome = run_authoring({}, {{"HARNESS_TAGS", "fast"}});
    EXPECT_EQ(outcome.exit_code, 0) << outcome.stdout_bytes;
    EXPECT_NE(runner_e2e::masked(outcome.stdout_bytes).find(runner_e2e::summary(3, 0, 0, 0, all.size() - 3)),
              std::string::npos)
        << outcome.stdout_bytes;
}

// The JSON listing gives a test's tags, and only a tagged test has the member.
TEST(runner_authoring_e2e, the_json_listing_gives_the_tags_of_tagged_tests_only) {
    const auto outcome =
        run_authoring({"-Z", "unstable-options", "--list", "--format", "json"}, {runner_e2e::unstable_gate});
    ASSERT_EQ(outcome.exit_code, 0) << outcome.stderr_bytes;
    std::vector<std::pair<std::string, std::string>> tags;
    for (const auto& line : lines_of(outcome.stdout_bytes)) {
        const auto entry = platform::parse_json(line);
        ASSERT_TRUE(entry.has_value()) << line;
        if (!entry.value().contains("tags")) continue;
        tags.emplace_back(entry.value().at("name").get<std::string>(), entry.value().at("tags").dump());
    }
    const std::vector<std::pair<std::string, std::string>> expected{{"even_values/0", R"(["fast"])"},
                                                                    {"even_values/1", R"(["fast"])"},
                                                                    {"parser::reads_a_file", R"(["io"])"},
                                                                    {"parser::reads_a_line", R"(["fast","io"])"}};
    EXPECT_EQ(tags, expected);
    EXPECT_NE(outcome.stdout_bytes.find(R"(, "end_col": 25, "tags": ["fast", "io"] })"), std::string::npos)
        << outcome.stdout_bytes;
}

// JUnit's class of a unit test is its group; a row's or a type's name, even
// one with "::" in it, stays the test's name.
TEST(runner_authoring_e2e, junit_classes_are_groups_and_rows_keep_their_names) {
    const auto outcome = run_authoring({"-Z", "unstable-options", "--format", "junit", "--skip", "parses_sizes"},
                                       {runner_e2e::unstable_gate});
    EXPECT_EQ(outcome.exit_code, 0) << outcome.stdout_bytes;
    for (const char* element : {R"(<testcase classname="parser" name="reads_a_line" time="0"/>)",
                                R"(<testcase classname="integration" name="parser::reads_a_file" time="0"/>)",
                                R"(<testcase classname="root" name="holds_zero/std::basic_string_view&lt;char&gt;")",
                                R"(<testcase classname="root" name="even_values/1" time="0"/>)"}) {
        EXPECT_NE(outcome.stdout_bytes.find(element), std::string::npos) << element << "\n" << outcome.stdout_bytes;
    }
}

}  // namespace
