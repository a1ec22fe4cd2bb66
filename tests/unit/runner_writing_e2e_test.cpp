// What test bodies write with, end to end through writing_fixture: a test
// reading its own output, in-process and in a process of its own, and the
// context of a failure in every format.

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "runner_e2e_support.hpp"
#include "test_support/temp_dir.hpp"

namespace {

using runner_e2e::env_list;

test_support::run_outcome run_writing(const std::vector<std::string>& arguments, const env_list& env = {}) {
    return runner_e2e::run_program(build_paths::writing_fixture, arguments, env);
}

const env_list in_process = {};
const env_list isolated = {{"HARNESS_ISOLATE", "1"}};

class own_output : public testing::TestWithParam<env_list> {};

// Each test reads exactly its own output, with another test writing beside it.
TEST_P(own_output, each_test_reads_its_own) {
    const auto outcome = run_writing(
        {"--exact", "reads_its_own_output", "reads_its_own_output_beside_another", "--test-threads", "2"}, GetParam());
    EXPECT_EQ(outcome.exit_code, 0) << outcome.stdout_bytes << outcome.stderr_bytes;
}

TEST_P(own_output, a_mismatch_shows_the_output) {
    const auto outcome = run_writing({"--exact", "own_output_is_not_as_expected"}, GetParam());
    EXPECT_EQ(outcome.exit_code, runner_e2e::failure_status);
    EXPECT_NE(outcome.stdout_bytes.find("expected `runner::output_so_far()` to contain \"xyz\"\n  value: \"abc\"\n"),
              std::string::npos)
        << outcome.stdout_bytes;
}

INSTANTIATE_TEST_SUITE_P(runs, own_output, testing::Values(in_process, isolated),
                         [](const auto& shape) { return shape.param.empty() ? "in_process" : "isolated"; });

// With capture off there is nothing to read: the test is ignored, saying so.
TEST(own_output, without_capture_the_test_is_ignored) {
    const auto outcome = run_writing({"--exact", "reads_its_own_output", "--no-capture"});
    EXPECT_EQ(outcome.exit_code, 0);
    EXPECT_NE(outcome.stdout_bytes.find("test reads_its_own_output ... ignored, the test reads its own output, and "
                                        "output capture is off"),
              std::string::npos)
        << outcome.stdout_bytes;
}

class context_in : public testing::TestWithParam<std::string> {};

// The context of a failure is part of its message: every format shows it.
TEST_P(context_in, every_format) {
    const auto outcome = run_writing({"--exact", "fails_in_context", "-Z", "unstable-options", "--format", GetParam()},
                                     {runner_e2e::unstable_gate});
    EXPECT_EQ(outcome.exit_code, runner_e2e::failure_status);
    EXPECT_NE(outcome.stdout_bytes.find("context: reading b.txt"), std::string::npos) << outcome.stdout_bytes;
    EXPECT_NE(outcome.stdout_bytes.find("context: size = 12"), std::string::npos) << outcome.stdout_bytes;
}

INSTANTIATE_TEST_SUITE_P(formats, context_in, testing::Values("pretty", "terse", "json", "junit"));

// Set-up, body and tear-down in order; a failure in either is the test's,
// and the run goes on.
TEST(fixture, set_up_and_tear_down_around_the_body) {
    const auto outcome = run_writing({"--exact", "fixture_body_and_tear_down_fail", "fixture_failures_in_order",
                                      "fixture_runs_around_the_body", "fixture_set_up_fails", "fixture_tear_down_fails",
                                      "fixture_without_set_up_or_tear_down", "--test-threads", "1"});
    EXPECT_EQ(outcome.exit_code, runner_e2e::failure_status);
    const std::string& report = outcome.stdout_bytes;
    EXPECT_NE(report.find("test result: FAILED. 3 passed; 3 failed;"), std::string::npos) << report;
    const auto shows = [&report](const std::string& test, const std::string& output, const std::string& message) {
        const std::string block = runner_e2e::block_of(report, test);
        EXPECT_TRUE(block.starts_with(output)) << test << ":\n" << block;
        EXPECT_NE(block.find(message), std::string::npos) << test << ":\n" << block;
    };
    // A failed set-up: no body, the tear-down all the same.
    shows("fixture_set_up_fails", "set up\n\nthread 'fixture_set_up_fails'", "\nset-up failed\n");
    EXPECT_NE(runner_e2e::block_of(report, "fixture_set_up_fails").find("tear down\n"), std::string::npos);
    shows("fixture_tear_down_fails", "set up\nbody\ntear down\n\nthread", "\ntear-down failed\n");
    shows("fixture_body_and_tear_down_fail", "set up\n\nthread", "\nbody failed\n");
    EXPECT_NE(runner_e2e::block_of(report, "fixture_body_and_tear_down_fail").find("tear down\n"), std::string::npos);
}

class exit_checks : public testing::TestWithParam<env_list> {};

TEST_P(exit_checks, pass_in_a_process_of_their_own) {
    const auto outcome = run_writing({"--exact", "exit_checks_pass", "exit_check_in_a_fixture"}, GetParam());
    EXPECT_EQ(outcome.exit_code, 0) << outcome.stdout_bytes << outcome.stderr_bytes;
}

TEST_P(exit_checks, failures_say_how_the_statement_ended) {
    const auto outcome = run_writing({"--exact", "exit_checks_fail"}, GetParam());
    EXPECT_EQ(outcome.exit_code, runner_e2e::failure_status);
    for (const std::string message : {
             "\nexpected `static_cast<void>(0)` to exit with status 3, it returned\n",
             "\nexpected `std::exit(1)` to exit with status 2, it exited with status 1: why\n",
             "\nexpected `std::exit(0)` to crash, it exited with status 0\n",
             "\nexpected `std::abort()` to exit with status 0, it crashed: ",
             "\nexpected `throw std::runtime_error(\"no\")` to crash, it threw std::runtime_error: \"no\"\n",
         }) {
        EXPECT_NE(outcome.stdout_bytes.find(message), std::string::npos) << message << outcome.stdout_bytes;
    }
}

INSTANTIATE_TEST_SUITE_P(runs, exit_checks, testing::Values(in_process, isolated),
                         [](const auto& shape) { return shape.param.empty() ? "in_process" : "isolated"; });

// A test whose steps before the check go another way in the check's process
// is told so, with how the test ended there.
TEST(exit_checks, a_check_the_child_does_not_reach) {
    auto dir = test_support::temp_dir::create();
    ASSERT_TRUE(dir.has_value());
    const std::string marker = platform::path_text(dir.value().path() / "marker");
    const auto outcome = run_writing({"--exact", "exit_check_not_reached"}, {{"WRITING_FIXTURE_MARKER", marker}});
    EXPECT_EQ(outcome.exit_code, runner_e2e::failure_status);
    EXPECT_NE(outcome.stdout_bytes.find("\nexpected `std::exit(1)` to exit with status 1, the test did not reach the "
                                        "check in a process of its own (it passed)\n"),
              std::string::npos)
        << outcome.stdout_bytes;
}

#ifndef _WIN32
// A test in a process of its own that runs past its time limit in an exit
// check is ended with the check's process.
TEST(exit_checks, a_time_limit_ends_the_checks_process) {
    auto dir = test_support::temp_dir::create();
    ASSERT_TRUE(dir.has_value());
    const std::filesystem::path marker = dir.value().path() / "pid";
    const auto outcome = run_writing({"--exact", "exit_check_hangs"},
                                     {{"HARNESS_ISOLATE", "1"}, {"HARNESS_TEST_TIMEOUT", "1"},
                                      {"WRITING_FIXTURE_MARKER", platform::path_text(marker)}});
    EXPECT_EQ(outcome.exit_code, runner_e2e::failure_status);
    EXPECT_NE(outcome.stdout_bytes.find("the test ran past its time limit of 1 s"), std::string::npos)
        << outcome.stdout_bytes;
    // The check's process may not have started within the limit on a busy
    // machine; if it did, it ends with the test's: waited for, not assumed.
    const auto written = platform::read_file(marker);
    if (!written.has_value() || written.value().empty()) return;
    const long pid = std::stol(written.value());
    EXPECT_TRUE(runner_e2e::eventually([&] { return runner_e2e::has_ended(pid); }))
        << "the exit check's process " << pid << " still runs";
}
#endif

// Without capture, the statement's output reaches the console.
TEST(exit_checks, without_capture) {
    const auto outcome = run_writing({"--exact", "exit_check_in_a_fixture", "--no-capture"});
    EXPECT_EQ(outcome.exit_code, 0) << outcome.stdout_bytes << outcome.stderr_bytes;
}

class shared_fixture : public testing::TestWithParam<env_list> {};

// Set up once for the tests of its group, which run at once (in a process of
// its own, each test's process sets it up once).
TEST_P(shared_fixture, set_up_once_for_its_group) {
    const auto outcome = run_writing(
        {"--exact", "shared::set_up_once", "shared::set_up_once_beside", "--test-threads", "2"}, GetParam());
    EXPECT_EQ(outcome.exit_code, 0) << outcome.stdout_bytes << outcome.stderr_bytes;
}

TEST_P(shared_fixture, a_failed_set_up_fails_every_test_of_its_group) {
    const auto outcome = run_writing({"--exact", "broken::no_body", "broken::no_body_either"}, GetParam());
    EXPECT_EQ(outcome.exit_code, runner_e2e::failure_status);
    EXPECT_NE(outcome.stdout_bytes.find("0 passed; 2 failed;"), std::string::npos) << outcome.stdout_bytes;
    EXPECT_EQ(outcome.stdout_bytes.find("body ran"), std::string::npos) << outcome.stdout_bytes;
    for (const std::string test : {"broken::no_body", "broken::no_body_either"}) {
        EXPECT_NE(runner_e2e::block_of(outcome.stdout_bytes, test).find("no port\n"), std::string::npos)
            << outcome.stdout_bytes;
    }
}

TEST_P(shared_fixture, a_set_up_that_throws_fails_where_the_fixture_is_registered) {
    const auto outcome = run_writing({"--exact", "diskless::no_store"}, GetParam());
    EXPECT_EQ(outcome.exit_code, runner_e2e::failure_status);
    const std::string block = runner_e2e::block_of(outcome.stdout_bytes, "diskless::no_store");
    EXPECT_NE(block.find("failed at tests/writing_fixture.cpp:"), std::string::npos) << outcome.stdout_bytes;
    EXPECT_NE(block.find("the shared set-up of diskless_store failed: it threw std::runtime_error: \"no disk\"\n"),
              std::string::npos)
        << outcome.stdout_bytes;
    EXPECT_EQ(block.find("body ran"), std::string::npos) << outcome.stdout_bytes;
}

// A fixture that another's set-up makes is torn down after that other one.
TEST_P(shared_fixture, one_made_by_another_is_torn_down_after_it) {
    const auto outcome = run_writing({"--exact", "layered::uses_the_server"}, GetParam());
    EXPECT_EQ(outcome.exit_code, 0) << outcome.stdout_bytes << outcome.stderr_bytes;
}

INSTANTIATE_TEST_SUITE_P(runs, shared_fixture, testing::Values(in_process, isolated),
                         [](const auto& shape) { return shape.param.empty() ? "in_process" : "isolated"; });

// Torn down after the run: a failure there fails the run, after the report,
// with the tear-down's report on standard error.
TEST(shared_fixture, a_failed_tear_down_fails_the_run) {
    const auto outcome = run_writing({"--exact", "leaky::uses_it"});
    EXPECT_EQ(outcome.exit_code, runner_e2e::failure_status);
    EXPECT_NE(outcome.stdout_bytes.find("test result: ok. 1 passed;"), std::string::npos) << outcome.stdout_bytes;
    EXPECT_NE(outcome.stderr_bytes.find("failed at tests/writing_fixture.cpp:"), std::string::npos)
        << outcome.stderr_bytes;
    EXPECT_TRUE(outcome.stderr_bytes.ends_with(
        "\nerror: the shared tear-down of leaky_store failed: leaked 2 messages\n"))
        << outcome.stderr_bytes;
}

// In a process of its own, the test's process tears down when it ends: the
// test fails.
TEST(shared_fixture, a_failed_tear_down_in_a_process_of_its_own_fails_the_test) {
    const auto outcome = run_writing({"--exact", "leaky::uses_it"}, isolated);
    EXPECT_EQ(outcome.exit_code, runner_e2e::failure_status);
    EXPECT_NE(runner_e2e::block_of(outcome.stdout_bytes, "leaky::uses_it").find("leaked 2 messages\n"),
              std::string::npos)
        << outcome.stdout_bytes;
}

}  // namespace
