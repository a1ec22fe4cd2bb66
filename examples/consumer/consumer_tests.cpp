// Tests of a project that uses the runner: each test is registered by name
// with RUNNER_TEST, and main hands them all to the runner. Each test runs on its own thread with
// its output captured; the output is shown only when the test fails.

#include <cstddef>
#include <cstdlib>
#include <fstream>
#include <iostream>
#include <numeric>
#include <string>
#include <string_view>
#include <thread>
#include <utility>
#include <vector>

#include "runner/capture.hpp"
#include "runner/check.hpp"
#include "runner/context.hpp"
#include "runner/exit_check.hpp"
#include "runner/fixture.hpp"
#include "runner/registration.hpp"
#include "runner/run_suite.hpp"

namespace {

// A table of rows: each row is a test of its own, "splits_words/<name>".
struct split_row {
    const char* name;
    const char* text;
    std::size_t words;
};
constexpr split_row split_rows[] = {{"empty", "", 0}, {"one_word", "tarn", 1}, {"two_words", "hand off", 2}};

std::size_t count_words(std::string_view text) {
    std::size_t words = 0;
    bool in_word = false;
    for (const char c : text) {
        if (c != ' ' && !in_word) ++words;
        in_word = c != ' ';
    }
    return words;
}

// A typed test: one test per type, "keeps_its_value/int" and
// "keeps_its_value/long_long".
using integer_types = runner::types<int, runner::named<"long_long", long long>>;

// A group: its tests are "arithmetic::<name>"; and a tag, "fast", that the
// HARNESS_TAGS setting selects by and CTest labels the test with.
constexpr runner::group arithmetic{"arithmetic"};

RUNNER_TEST_P(splits_words, split_rows, runner::tags("fast")) { REQUIRE_EQ(count_words(row.text), row.words); }

RUNNER_TEST_T(keeps_its_value, integer_types) {
    const T value = 42;
    REQUIRE_EQ(value, T{42});
}

RUNNER_TEST(adds_up, arithmetic, runner::tags("fast")) {
    const std::vector<int> values{1, 2, 3, 4};
    REQUIRE_EQ(std::accumulate(values.begin(), values.end(), 0), 10);
}

RUNNER_TEST(output_of_a_helper_thread_is_kept) {
    std::thread helper([capture = runner::current_capture()] {
        runner::capture_scope joined(capture);
        std::cout << "written by a helper thread\n";
    });
    helper.join();
    std::cout << "written by the test\n";
}

bool failure_asked_for() {
    const char* wanted = std::getenv("CONSUMER_FAIL");
    return wanted != nullptr && std::string(wanted) == "1";
}

// Fails only when asked to, to show what a failure looks like: the captured
// output, then each failed check. A CHECK lets the test go on, so both
// wrong fields of the pair are reported.
RUNNER_TEST(fails_on_request) {
    std::cout << "captured before the failure\n";
    const bool fail = failure_asked_for();
    const std::pair<int, int> pair{fail ? 3 : 1, fail ? 4 : 2};
    CHECK_EQ(pair.first, 1, "CONSUMER_FAIL=1 asks this test to fail");
    CHECK_EQ(pair.second, 2, "CONSUMER_FAIL=1 asks this test to fail");
}

// A fixture: set up and torn down around each test that names it; its
// tear-down checks too.
struct inbox {
    void set_up() { messages = {"hello", "bye"}; }
    void tear_down() { CHECK_LE(messages.size(), 2u, "the inbox grew"); }
    std::vector<std::string> messages;
};

// With CONSUMER_FAIL=1 it fails, to show a container's values, the context
// of the failure and the tear-down's failed check.
RUNNER_TEST_F(inbox, keeps_its_messages) {
    RUNNER_INFO("reading the inbox of {}", "ann");
    if (failure_asked_for()) messages.push_back("late");
    CHECK_EQ(messages, (std::vector<std::string>{"hello", "bye"}));
}

// The statement runs in a fresh start of this executable.
RUNNER_TEST(gives_up_on_a_broken_store) {
    REQUIRE_EXITS(std::exit(3), 3);
    REQUIRE_CRASHES(std::abort());
}

// Decides when it runs that it cannot run here: reported as ignored, with
// the reason, unless CONSUMER_SERVICE names the service it needs.
RUNNER_TEST(talks_to_the_service) {
    const char* service = std::getenv("CONSUMER_SERVICE");
    if (service == nullptr) runner::skip("CONSUMER_SERVICE is not set");
    REQUIRE(!std::string(service).empty(), "CONSUMER_SERVICE is empty");
}

// Flaky on purpose when CONSUMER_FLAKY names a file: its first try fails
// (and leaves the file), the second passes. With HARNESS_RETRIES=1 it
// passes, reported as flaky.
RUNNER_TEST(passes_on_its_second_try) {
    const char* marker = std::getenv("CONSUMER_FLAKY");
    if (marker == nullptr) return;
    const bool tried_before = std::ifstream(marker).good();
    if (!tried_before) std::ofstream(marker) << "tried\n";
    REQUIRE(tried_before, "the first try fails");
}

// Ignored unless asked for with --ignored or --include-ignored.
RUNNER_TEST(waits_for_a_later_release, runner::ignore("needs the next release of the library")) {
    REQUIRE_EQ(1 + 1, 3);
}

}  // namespace

int main(int argc, char** argv) {
    runner::run_suite(runner::process_arguments(argc, argv), runner::registered_tests());
}
