// Two ways of giving the runner one test name twice, which it must refuse
// before anything runs: two sources that register a test of the same name
// (the other "same" stands in duplicate_name_other.cpp), and, with
// DUPLICATE_NAME_FIXTURE_TABLE set, a table built by hand, in no order,
// that nothing checked at compile time (or, set to "neighbours", one in
// order with the two side by side).

#include <cstdlib>
#include <string_view>

#include "runner/registration.hpp"
#include "runner/run_suite.hpp"

RUNNER_TEST(same) {}
RUNNER_TEST(different) {}

namespace {

void must_never_run() { std::abort(); }

// Sorted, with the two equal names side by side.
constexpr runner::test_case neighbours[] = {
    runner::test_at("different", must_never_run, runner::test_type::unit_test, "by_hand.cpp", 1, 5),
    runner::test_at("same", must_never_run, runner::test_type::unit_test, "by_hand.cpp", 2, 5),
    runner::test_at("same", must_never_run, runner::test_type::unit_test, "by_hand.cpp", 3, 5),
};

constexpr runner::test_case by_hand[] = {
    runner::test_at("same", must_never_run, runner::test_type::unit_test, "by_hand.cpp", 1, 5),
    runner::test_at("different", must_never_run, runner::test_type::unit_test, "by_hand.cpp", 2, 5),
    runner::test_at("same", must_never_run, runner::test_type::unit_test, "by_hand.cpp", 3, 5),
};

}  // namespace

int main(int argc, char** argv) {
    const char* table = std::getenv("DUPLICATE_NAME_FIXTURE_TABLE");
    if (table != nullptr && std::string_view(table) == "neighbours") {
        runner::run_suite(runner::process_arguments(argc, argv), neighbours);
    } else if (table != nullptr) {
        runner::run_suite(runner::process_arguments(argc, argv), by_hand);
    } else {
        runner::run_suite(runner::process_arguments(argc, argv), runner::registered_tests());
    }
}
