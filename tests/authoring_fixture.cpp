// Tests written with the runner's ways of making many tests from one body:
// rows of a table, a list of types, groups and tags; and a test that fails
// until it has been tried a given number of times.

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <string_view>
#include <vector>

#include "runner/check.hpp"
#include "runner/registration.hpp"
#include "runner/run_suite.hpp"

namespace {

struct size_row {
    const char* name;
    const char* text;
    int size;
};

// The second row is wrong on purpose: it fails, and names its row.
constexpr size_row size_rows[] = {{"one", "1", 1}, {"forty_two", "42", 41}, {"seven", "7", 7}};

struct unnamed_row {
    int value;
};
const std::vector<unnamed_row> unnamed_rows{{2}, {4}};

constexpr runner::group parser{"parser"};

// The view is named as the compiler spells it, "::" and all.
using zero_types = runner::types<int, double, runner::named<"text", std::string>, std::string_view>;

}  // namespace

RUNNER_TEST_P(parses_sizes, size_rows) { REQUIRE_EQ(std::stoi(row.text), row.size); }

RUNNER_TEST_P(even_values, unnamed_rows, runner::tags("fast")) { REQUIRE_EQ(row.value % 2, 0); }

RUNNER_TEST_T(holds_zero, zero_types) {
    REQUIRE(T{} == T{});
}

RUNNER_TEST(reads_a_line, parser, runner::tags("fast", "io")) {}

RUNNER_TEST(reads_a_file, parser, runner::tags("io"), runner::test_type::integration_test) {}

RUNNER_TEST(plain) {}

// Fails on each of its first FLAKY_FAILURES tries (default 1), counting its
// tries in the file that FLAKY_COUNT names, so that every try, in this
// process or in another, sees the ones before it. Without the file it passes.
RUNNER_TEST(flaky) {
    const char* count_file = std::getenv("FLAKY_COUNT");
    if (count_file == nullptr) return;
    int tries = 0;
    std::ifstream(count_file) >> tries;
    std::ofstream(count_file) << ++tries;
    const char* failures = std::getenv("FLAKY_FAILURES");
    const int failing_tries = failures != nullptr ? std::atoi(failures) : 1;
    REQUIRE(tries > failing_tries, "try {} fails", tries);
}

int main(int argc, char** argv) {
    runner::run_suite(runner::process_arguments(argc, argv), runner::registered_tests());
}
