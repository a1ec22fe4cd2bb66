// Two sources that register a test of the same name: the runner must refuse
// to start. The other "same" stands in duplicate_name_other.cpp.

#include "runner/registration.hpp"
#include "runner/run_suite.hpp"

RUNNER_TEST(same) {}
RUNNER_TEST(different) {}

int main(int argc, char** argv) {
    runner::run_suite(runner::process_arguments(argc, argv), runner::registered_tests());
}
