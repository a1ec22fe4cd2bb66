// A test executable for testing what test bodies write with: reading a
// test's own output, and more. Some of these fail on purpose.

#include <iostream>
#include <thread>

#include "runner/capture.hpp"
#include "runner/check.hpp"
#include "runner/context.hpp"
#include "runner/matchers.hpp"
#include "runner/registration.hpp"
#include "runner/run_suite.hpp"

// Its own output, its thread's, and nothing of another test's.
RUNNER_TEST(reads_its_own_output) {
    std::cout << "first line\n";
    std::thread worker([capture = runner::current_capture()] {
        runner::capture_scope joined(capture);
        std::cerr << "from its thread\n";
    });
    worker.join();
    REQUIRE_EQ(runner::output_so_far(), "first line\nfrom its thread\n");
    std::cout << "more";
    REQUIRE_THAT(runner::output_so_far(), runner::ends_with("thread\nmore"));
}

// Runs beside reads_its_own_output, writing all the while.
RUNNER_TEST(reads_its_own_output_beside_another) {
    for (int i = 0; i < 1000; ++i) std::cout << "beside\n";
    REQUIRE_THAT(runner::output_so_far(), runner::starts_with("beside\n"));
    REQUIRE_EQ(runner::output_so_far().size(), 7000u);
}

RUNNER_TEST(own_output_is_not_as_expected) {
    std::cout << "abc";
    REQUIRE_THAT(runner::output_so_far(), runner::contains("xyz"));
}

RUNNER_TEST(fails_in_context) {
    const int size = 12;
    RUNNER_INFO("reading {}", "b.txt");
    RUNNER_CAPTURE(size);
    CHECK_LE(size, 10);
}

int main(int argc, char** argv) {
    runner::run_suite(runner::process_arguments(argc, argv), runner::registered_tests());
}
