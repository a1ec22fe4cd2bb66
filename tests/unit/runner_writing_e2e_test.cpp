// What test bodies write with, end to end through writing_fixture: a test
// reading its own output, in-process and in a process of its own, and the
// context of a failure in every format.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "runner_e2e_support.hpp"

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

}  // namespace
