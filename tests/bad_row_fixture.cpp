// A table whose second row has a name that no test may have: the program
// ends before anything runs.

#include "runner/check.hpp"
#include "runner/registration.hpp"
#include "runner/run_suite.hpp"

namespace {

struct row {
    const char* name;
};
constexpr row rows[] = {{"fine"}, {"two\nlines"}};

}  // namespace

RUNNER_TEST_P(named_rows, rows) {}

int main(int argc, char** argv) {
    runner::run_suite(runner::process_arguments(argc, argv), runner::registered_tests());
}
