// A small test executable for running under a distributed test engine: six
// tests that pass unless the environment asks otherwise. One checks, while
// it runs, that the run's premature-exit file is there; two fail or end the
// process abruptly (as a kill would) when asked to.

#include <cstdlib>
#include <filesystem>
#include <string>

#include "runner/check.hpp"
#include "runner/registration.hpp"
#include "runner/run_suite.hpp"

namespace {

bool asked(const char* name) { return std::getenv(name) != nullptr; }

RUNNER_TEST(alpha, runner::test_type::unknown) {}
RUNNER_TEST(bravo, runner::test_type::unknown) {}
RUNNER_TEST(charlie, runner::test_type::unknown) {}

RUNNER_TEST(ends_abruptly_when_asked, runner::test_type::unknown) {
    if (asked("ENGINE_FIXTURE_END_ABRUPTLY")) std::_Exit(3);
}

RUNNER_TEST(fails_when_asked, runner::test_type::unknown) { REQUIRE(!asked("ENGINE_FIXTURE_FAIL"), "asked to fail"); }

RUNNER_TEST(sees_the_premature_exit_file, runner::test_type::unknown) {
    const char* path = std::getenv("TEST_PREMATURE_EXIT_FILE");
    if (path == nullptr) return;
    REQUIRE(std::filesystem::exists(path), "{} is missing while the run goes on", path);
}

}  // namespace

int main(int argc, char** argv) {
    runner::run_suite(runner::process_arguments(argc, argv), runner::registered_tests());
}
