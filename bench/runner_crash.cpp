// What one crash costs the run: a hundred trivial tests, and with
// BENCH_CRASH set one more test that dereferences null. Out of the runner's
// process the crash costs a new worker; the difference between the two runs
// is that cost.

#include <cstdlib>
#include <string>
#include <vector>

#include "runner/run_suite.hpp"
#include "runner/test_case.hpp"

namespace {

int* volatile nowhere = nullptr;

void trivial() {}
void crashes() { *nowhere = 1; }

}  // namespace

int main(int argc, char** argv) {
    static const char* const crash_name = "a_crashes";
    std::vector<runner::test_case> tests;
    if (std::getenv("BENCH_CRASH") != nullptr) {
        tests.push_back(runner::test_at(crash_name, &crashes, runner::test_type::unit_test, "bench/runner_crash.cpp", 1, 1));
    }
    static std::vector<std::string> trivial_names;
    for (int i = 0; i < 100; ++i) trivial_names.push_back("trivial_" + std::to_string(100 + i));
    for (const std::string& name : trivial_names) {
        tests.push_back(runner::test_at(name, &trivial, runner::test_type::unit_test, "bench/runner_crash.cpp", 1, 1));
    }
    runner::run_suite(runner::process_arguments(argc, argv), tests);
}
