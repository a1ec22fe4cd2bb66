// A test's thread, in the runner's process and in its worker, has what the
// crash handler needs to report a stack overflow with the test's output.

#include <gtest/gtest.h>

#include <string>

#include "runner_e2e_support.hpp"

namespace {

using runner_e2e::env_list;

class test_thread_in : public testing::TestWithParam<env_list> {};

TEST_P(test_thread_in, has_room_for_the_crash_handler) {
    const auto outcome = runner_e2e::run_program(build_paths::thread_fixture, {"--test-threads", "2"}, GetParam());
    EXPECT_EQ(outcome.exit_code, 0) << outcome.stdout_bytes << outcome.stderr_bytes;
    EXPECT_NE(outcome.stdout_bytes.find("test has_room_for_the_crash_handler ... ok"), std::string::npos)
        << outcome.stdout_bytes;
}

INSTANTIATE_TEST_SUITE_P(runs, test_thread_in, testing::Values(env_list{runner_e2e::in_process}, env_list{}),
                         [](const auto& shape) { return shape.param.empty() ? "the_worker" : "the_runners_process"; });

}  // namespace
