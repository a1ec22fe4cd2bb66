// The settings a distributed test engine passes through the environment,
// end to end against engine_fixture: shards, the shard status file, the XML
// file, the filter and the premature-exit file.

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <map>
#include <optional>
#include <regex>
#include <set>
#include <string>
#include <vector>

#include "row_name.hpp"
#include "runner_e2e_support.hpp"
#include "platform/files.hpp"
#include "test_support/temp_dir.hpp"
#include "build_paths.hpp"

namespace {

using runner_e2e::env_list;
using runner_e2e::reported_names;

// The tests of engine_fixture in table order, which is by name. The shard checks use positions in
// this list and the filter checks its size, so it has to follow the fixture's table.
const std::vector<std::string> all_tests = {"alpha",    "bravo", "charlie", "ends_abruptly_when_asked",
                                            "fails_when_asked", "sees_the_premature_exit_file"};

// One test thread makes the report follow table order, which the callers compare against. The
// arguments are taken by value, so putting the option in front leaves the caller's list alone.
test_support::run_outcome run_engine_fixture(const env_list& env, std::vector<std::string> arguments = {}) {
    arguments.insert(arguments.begin(), {"--test-threads", "1"});
    return runner_e2e::run_program(build_paths::engine_fixture, arguments, env);
}

// The leading "; " keeps a count from matching the tail of a longer one: "; 5 filtered out;" is
// not found in "; 15 filtered out;".
std::string filtered_out(std::size_t count) { return "; " + std::to_string(count) + " filtered out;"; }

// Gives each test a scratch directory of its own for the files the runner is told to write. The
// directory is optional because creating it can fail; the assertion in SetUp then keeps the test
// body from running, so file() and exists() may rely on it.
class engine_settings : public ::testing::Test {
protected:
    void SetUp() override {
        auto dir = test_support::temp_dir::create();
        ASSERT_TRUE(dir.has_value());
        scratch.emplace(std::move(*dir));
    }

    std::string file(const char* name) const { return platform::path_text(scratch->path() / name); }
    bool exists(const char* name) const { return platform::exists(scratch->path() / name); }

    std::optional<test_support::temp_dir> scratch;
};

struct shard_row {
    std::string name;
    std::size_t total;
};

class engine_shards : public engine_settings, public ::testing::WithParamInterface<shard_row> {};

// Every test runs in exactly one shard, and a shard with nothing to run passes.
TEST_P(engine_shards, split_the_table_without_overlap) {
    const std::size_t total = GetParam().total;
    // A multiset keeps duplicates, so a test that ran in two shards makes the final comparison
    // fail, where a set would hide it.
    std::multiset<std::string> seen;
    for (std::size_t index = 0; index < total; ++index) {
        const auto outcome = run_engine_fixture({{"TEST_TOTAL_SHARDS", std::to_string(total)},
                                                 {"TEST_SHARD_INDEX", std::to_string(index)},
                                                 {"TEST_SHARD_STATUS_FILE", file("status")}});
        EXPECT_EQ(outcome.exit_code, 0) << outcome.stdout_bytes << outcome.stderr_bytes;
        // With 2 shards, index 1 runs positions 1, 3 and 5: bravo, ends_abruptly_when_asked and
        // sees_the_premature_exit_file. With 7 shards, index 6 runs none, and the loop below has
        // nothing to compare.
        const std::vector<std::string> names = reported_names(outcome.stdout_bytes);
        // By position in the table: index, index + total, ...
        for (std::size_t i = 0; i < names.size(); ++i) EXPECT_EQ(names[i], all_tests[index + i * total]);
        // Tests left to other shards count as filtered out: with 3 shards each runs 2 of the 6 and
        // reports 4.
        EXPECT_NE(outcome.stdout_bytes.find(filtered_out(all_tests.size() - names.size())), std::string::npos)
            << outcome.stdout_bytes;
        seen.insert(names.begin(), names.end());
    }
    EXPECT_EQ(seen, std::multiset<std::string>(all_tests.begin(), all_tests.end()));
    // Every shard was given the same path, so this shows that the file was created in the course
    // of the runs, not by which shard.
    EXPECT_TRUE(exists("status"));
}

// The last row asks for 7 shards for 6 tests, so that one shard is left without a test.
INSTANTIATE_TEST_SUITE_P(engine, engine_shards,
                         ::testing::Values(shard_row{"one", 1}, shard_row{"two", 2}, shard_row{"three", 3},
                                           shard_row{"more_than_tests", all_tests.size() + 1}),
                         row_name{});

TEST_F(engine_settings, no_shard_status_file_without_the_setting) {
    // The two shard variables work without a status file: positions 1, 3 and 5 of the table run.
    const auto outcome = run_engine_fixture({{"TEST_TOTAL_SHARDS", "2"}, {"TEST_SHARD_INDEX", "1"}});
    EXPECT_EQ(outcome.exit_code, 0);
    EXPECT_EQ(reported_names(outcome.stdout_bytes), (std::vector<std::string>{"bravo", "ends_abruptly_when_asked",
                                                                              "sees_the_premature_exit_file"}));
}

TEST_F(engine_settings, test_filter_narrows_like_a_command_line_filter) {
    // The filter comes from the environment alone; one test runs and the other five are reported
    // as filtered out.
    const auto outcome = run_engine_fixture({{"TESTBRIDGE_TEST_ONLY", "charlie"}});
    EXPECT_EQ(outcome.exit_code, 0);
    EXPECT_EQ(reported_names(outcome.stdout_bytes), std::vector<std::string>{"charlie"});
    EXPECT_NE(outcome.stdout_bytes.find(filtered_out(all_tests.size() - 1)), std::string::npos);
}

// The names of the test cases in a JUnit document, in document order.
std::vector<std::string> testcase_names(const std::string& xml) {
    std::vector<std::string> names;
    // The raw string needs its "re" delimiter because the pattern itself contains )" and would end
    // early. The greedy [^>]* stays inside the tag and runs to its last name=", so a classname
    // attribute in front of name is not taken for it.
    const std::regex testcase(R"re(<testcase [^>]*name="([^"]*)")re");
    for (auto it = std::sregex_iterator(xml.begin(), xml.end(), testcase); it != std::sregex_iterator(); ++it) {
        names.push_back((*it)[1]);
    }
    return names;
}

TEST_F(engine_settings, xml_file_holds_the_same_tests_whatever_the_console_format) {
    for (const char* format : {"pretty", "json"}) {
        SCOPED_TRACE(format);
        // The JSON console format needs the gate and -Z unstable-options; pretty gets them too, so
        // the two runs differ in the format alone. ENGINE_FIXTURE_FAIL makes a test fail, which
        // gives the status 101 and the <failure element looked for below.
        const auto outcome = run_engine_fixture({runner_e2e::unstable_gate, {"XML_OUTPUT_FILE", file("test.xml")},
                                                 {"ENGINE_FIXTURE_FAIL", "1"}},
                                                {"-Z", "unstable-options", "--format", format});
        EXPECT_EQ(outcome.exit_code, 101);
        const auto xml = platform::read_file(scratch->path() / "test.xml");
        ASSERT_TRUE(xml.has_value());
        EXPECT_EQ(testcase_names(*xml), all_tests);
        EXPECT_NE(xml->find("<failure"), std::string::npos);
        // The console keeps its own format.
        EXPECT_EQ(outcome.stdout_bytes.find("<?xml"), std::string::npos);
    }
#ifndef _WIN32
    // The schema CI servers use, through the host's validator.
    if (std::system("xmllint --version > /dev/null 2>&1") != 0) GTEST_SKIP() << "xmllint not installed";
    // Both runs write to the same path, so the file validated is the one from the last run, with
    // json on the console. The quotes keep paths with spaces in one piece.
    const std::string command = std::string("xmllint --noout --schema \"") + build_paths::test_data_dir + "/junit/junit-10.xsd\" \"" +
                                file("test.xml") + "\"";
    EXPECT_EQ(std::system(command.c_str()), 0) << command;
#endif
}

TEST_F(engine_settings, xml_file_that_cannot_be_created_is_a_report_write_error) {
    // The directory in this path does not exist, and the runner is expected to report that rather
    // than create it.
    const std::string path = file("no-such-dir/test.xml");
    const auto outcome = run_engine_fixture({{"XML_OUTPUT_FILE", path}});
    EXPECT_EQ(outcome.exit_code, 101);
    // Only the start of the message is compared: what follows the path comes from the operating
    // system and differs between platforms.
    EXPECT_TRUE(outcome.stderr_bytes.starts_with("error: io error when listing tests: failed to create XML output file '" + path + "': "))
        << outcome.stderr_bytes;
    EXPECT_NE(outcome.stderr_bytes.find("Os { code: "), std::string::npos) << outcome.stderr_bytes;
    EXPECT_EQ(outcome.stdout_bytes, "");
}

// One way for a run to end: env brings it about, status is the exit status expected, and file_left
// tells whether the premature-exit file must still be there afterwards.
struct premature_exit_row {
    std::string name;
    env_list env;
    int status;
    bool file_left;
};

class engine_premature_exit : public engine_settings, public ::testing::WithParamInterface<premature_exit_row> {};

// sees_the_premature_exit_file checks that the file is there while the run goes on.
TEST_P(engine_premature_exit, file_is_left_only_when_the_run_did_not_end_normally) {
    // Copied because the path of the file is known only once SetUp has made the scratch directory,
    // so it cannot be part of the row.
    env_list env = GetParam().env;
    env.emplace_back("TEST_PREMATURE_EXIT_FILE", file("premature"));
    const auto outcome = run_engine_fixture(env);
    EXPECT_EQ(outcome.exit_code, GetParam().status) << outcome.stdout_bytes << outcome.stderr_bytes;
    EXPECT_EQ(exists("premature"), GetParam().file_left);
    // Looks for the absence of FAILED rather than for ok: when the run is ended in-process by
    // ends_abruptly_when_asked, this later test never gets to report a result.
    EXPECT_EQ(outcome.stdout_bytes.find("sees_the_premature_exit_file ... FAILED"), std::string::npos);
}

// A failed run still ends normally, so status 101 goes with no file. Only the run cut short from
// inside its own process leaves the file, and its status is the 3 of the abrupt end, not the
// runner's 101.
INSTANTIATE_TEST_SUITE_P(engine, engine_premature_exit,
                         ::testing::Values(premature_exit_row{"passed", {}, 0, false},
                                           premature_exit_row{"failed", {{"ENGINE_FIXTURE_FAIL", "1"}}, 101, false},
                                           // In-process, the test's _exit() ends the run.
                                           premature_exit_row{"ended_abruptly",
                                                              {{"ENGINE_FIXTURE_END_ABRUPTLY", "1"}, {"HARNESS_ISOLATE", "0"}},
                                                              3,
                                                              true},
                                           // In the worker, it fails the test alone.
                                           premature_exit_row{"ended_abruptly_in_the_worker",
                                                              {{"ENGINE_FIXTURE_END_ABRUPTLY", "1"}},
                                                              101,
                                                              false}),
                         row_name{});

// The baseline for the tests above: with no engine variable passed, the whole table runs in order
// and nothing is filtered out.
TEST_F(engine_settings, none_set_changes_nothing) {
    const auto outcome = run_engine_fixture({});
    EXPECT_EQ(outcome.exit_code, 0);
    EXPECT_EQ(reported_names(outcome.stdout_bytes), all_tests);
    EXPECT_NE(outcome.stdout_bytes.find("; 0 filtered out;"), std::string::npos);
}

}  // namespace
