// Tests of a project that uses the runner: a table of test functions and a
// main that hands it to the runner. Each test runs on its own thread with
// its output captured; the output is shown only when the test fails.

#include <cstdlib>
#include <iostream>
#include <numeric>
#include <string>
#include <thread>
#include <vector>

#include "runner/capture.hpp"
#include "runner/check.hpp"
#include "runner/run_suite.hpp"

namespace {

void adds_up() {
    const std::vector<int> values{1, 2, 3, 4};
    REQUIRE_EQ(std::accumulate(values.begin(), values.end(), 0), 10);
}

void output_of_a_helper_thread_is_kept() {
    std::thread helper([capture = runner::current_capture()] {
        runner::capture_scope joined(capture);
        std::cout << "written by a helper thread\n";
    });
    helper.join();
    std::cout << "written by the test\n";
}

// Fails only when asked to, to show what a failure looks like: the captured
// output, then the failed check.
void fails_on_request() {
    std::cout << "captured before the failure\n";
    const char* wanted = std::getenv("CONSUMER_FAIL");
    REQUIRE(wanted == nullptr || std::string(wanted) != "1", "CONSUMER_FAIL=1 asks this test to fail");
}

constexpr runner::test_case tests[] = {
    runner::test_at("adds_up", adds_up, runner::test_type::unit_test, "consumer_tests.cpp", 18, 6),
    runner::test_at("fails_on_request", fails_on_request, runner::test_type::unit_test, "consumer_tests.cpp", 34, 6),
    runner::test_at("output_of_a_helper_thread_is_kept", output_of_a_helper_thread_is_kept,
                    runner::test_type::unit_test, "consumer_tests.cpp", 23, 6),
};

}  // namespace

int main(int argc, char** argv) { runner::run_suite(runner::process_arguments(argc, argv), tests); }
