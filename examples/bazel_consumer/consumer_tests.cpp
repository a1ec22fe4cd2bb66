// Tests of another workspace that depends on the runner with Bazel.

#include <string>
#include <vector>

#include "runner/check.hpp"
#include "runner/registration.hpp"
#include "runner/run_suite.hpp"

RUNNER_TEST(counts_words) {
    const std::vector<std::string> words{"one", "two", "three"};
    REQUIRE_EQ(words.size(), 3u);
}

RUNNER_TEST(joins_words) {
    std::string joined;
    for (const char* word : {"a", "b"}) joined += word;
    REQUIRE_EQ(joined, std::string("ab"));
}

// With std::string on both sides, < compares the text; two bare literals would compare addresses.
RUNNER_TEST(keeps_order) { REQUIRE(std::string("a") < std::string("b")); }

RUNNER_TEST(empty_text_is_empty) { REQUIRE(std::string().empty(), "a new text must be empty"); }

int main(int argc, char** argv) {
    // No table is named here: registered_tests() supplies what RUNNER_TEST declared, so a new test
    // needs no change to main.
    runner::run_suite(runner::process_arguments(argc, argv), runner::registered_tests());
}
