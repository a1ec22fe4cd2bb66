// A test executable for testing the runner itself: synthetic tests of every
// result kind and record variant, so that each option and report path can be
// exercised end to end. Unlike the real suite, some of these fail on purpose.

#include <algorithm>
#include <array>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <iostream>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "runner/capture.hpp"
#include "runner/check.hpp"
#include "runner/registration.hpp"
#include "runner/run_suite.hpp"

#ifdef _WIN32
#include <io.h>
#else
#include <fcntl.h>
#include <unistd.h>
#endif

namespace {

// Leaves a mark in the output when the test's scope unwinds.
struct cleanup_marker {
    ~cleanup_marker() { std::cout << "cleanup ran\n"; }
};

}  // namespace

RUNNER_TEST(bench_sleep, runner::benchmark) { std::this_thread::sleep_for(std::chrono::milliseconds(1)); }

RUNNER_TEST(capture_from_spawned_thread) {
    std::thread worker([capture = runner::current_capture()] {
        runner::capture_scope joined(capture);
        std::cout << "from a thread the test started\n";
    });
    worker.join();
    REQUIRE(false, "show the output");
}

RUNNER_TEST(cleanup_runs_on_failure) {
    cleanup_marker marker;
    REQUIRE_EQ(1 + 2, 0);
}

RUNNER_TEST(fails_comparison) { REQUIRE_EQ(3, 0); }

RUNNER_TEST(fails_comparison_with_message) { REQUIRE_NE(1, 1, "values must differ, got {}", 1); }

RUNNER_TEST(fails_condition) {
    const bool ready = false;
    REQUIRE(ready);
}

RUNNER_TEST(fails_silently) { throw runner::assertion_failure("", std::source_location::current()); }

RUNNER_TEST(fails_with_output) {
    std::cout << "to stdout\n";
    std::cerr << "to stderr\n";
    REQUIRE(false, "failed after writing");
}

RUNNER_TEST(ignored_plain, runner::ignore()) {}

RUNNER_TEST(ignored_with_message, runner::ignore("not ready yet")) {}

RUNNER_TEST(interleave_a) {
    for (int i = 0; i < 40; ++i) {
        std::cout << "line a" << i << '\n';
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    REQUIRE(false, "show a");
}

RUNNER_TEST(interleave_b) {
    for (int i = 0; i < 40; ++i) {
        std::cerr << "line b" << i << '\n';
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    REQUIRE(false, "show b");
}

RUNNER_TEST(invalid_utf8_output) {
    std::cout << "bad bytes: \xff\xfe end\n";
    REQUIRE(false, "see the output");
}

RUNNER_TEST(passes, runner::test_type::integration_test) {}

RUNNER_TEST(passes_with_output) { std::cout << "hello from a passing test\n"; }

RUNNER_TEST(should_fail_but_passes, runner::should_fail::yes()) {}

RUNNER_TEST(should_fail_fails, runner::should_fail::yes()) { REQUIRE(false, "boom"); }

RUNNER_TEST(should_fail_text_matches, runner::should_fail::with_text("boom")) { REQUIRE(false, "it went boom here"); }

RUNNER_TEST(should_fail_text_mismatch, runner::should_fail::with_text("bang")) { REQUIRE(false, "it went boom"); }

RUNNER_TEST(slow_unit) { std::this_thread::sleep_for(std::chrono::milliseconds(150)); }

RUNNER_TEST(throws_exception, runner::test_type::unknown) { throw std::runtime_error("not an assertion"); }

// Writes lines of "w" without a pause for about a second (64 MiB at most).
RUNNER_TEST(writes_for_a_second) {
    std::array<char, 1000> line{};
    line.fill('w');
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(1);
    for (std::size_t written = 0; written < (std::size_t{64} << 20) && std::chrono::steady_clock::now() < end;
         written += line.size() + 1) {
        std::cout.write(line.data(), line.size()) << '\n';
    }
}

// Writes straight to descriptor 1, past every stream.
void write_descriptor_1(std::string_view text) {
#ifdef _WIN32
    static_cast<void>(_write(1, text.data(), static_cast<unsigned>(text.size())));
#else
    static_cast<void>(::write(1, text.data(), text.size()));
#endif
}

// Writes past the C++ streams: through C stdio and to the descriptor.
RUNNER_TEST(escapes_through_stdio_and_descriptor) {
    std::printf("printf from escapes_through_stdio_and_descriptor\n");
    write_descriptor_1("write(1) from escapes_through_stdio_and_descriptor\n");
}

// Writes from a thread that did not join the test's capture.
RUNNER_TEST(escapes_through_plain_thread) {
    std::thread plain([] { std::cout << "plain thread of escapes_through_plain_thread\n"; });
    plain.join();
}

// Leaves behind a thread that joined its capture and writes on until the
// process ends.
RUNNER_TEST(joined_thread_outlives_its_test) {
    std::thread([capture = runner::current_capture()] {
        runner::capture_scope joined(capture);
        for (;;) {
            std::cout << "late line from joined_thread_outlives_its_test\n";
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
    }).detach();
}

// Writes 40 MiB in lines of "m".
RUNNER_TEST(writes_40_mib) {
    std::array<char, 1024> line{};
    line.fill('m');
    line.back() = '\n';
    for (int i = 0; i < 40 * 1024; ++i) std::cout.write(line.data(), line.size());
}

// Ends its output, on descriptor 1, with the head of the in-band sync marker
// that the capture once used, without the id that followed it.
RUNNER_TEST(writes_a_sync_lookalike) { write_descriptor_1(std::string_view("\0\x1b" "capture-sync:", 15)); }

// Writes 1 MiB in lines of "d" straight to descriptor 1 and ends at once:
// much of it is still in the pipe then (where the pipe can be made to hold
// all of it, more than the runner reads at a time).
RUNNER_TEST(writes_a_mib_to_descriptor_1) {
#ifdef F_SETPIPE_SZ
    static_cast<void>(::fcntl(1, F_SETPIPE_SZ, 1 << 20));
#endif
    std::string lines;
    for (int i = 0; i < 1024; ++i) lines += std::string(1023, 'd') + '\n';
    write_descriptor_1(lines);
}

// Writes through the C++ streams and C stdio from a thread that joined an
// empty capture (one taken where nothing was captured).
RUNNER_TEST(writes_through_an_empty_capture) {
    std::thread([] {
        runner::capture_scope none{runner::capture()};
        std::cout << "std::cout through an empty capture" << std::endl;
        std::printf("printf through an empty capture\n");
        std::fflush(stdout);
    }).join();
}

// Three failed non-fatal checks, one of them on a thread the test started;
// the test goes on after each.
RUNNER_TEST(checks_fail_three_times) {
    CHECK_EQ(1 + 1, 3);
    CHECK(false, "the second check fails too");
    std::thread worker([capture = runner::current_capture()] {
        runner::capture_scope joined(capture);
        CHECK_LT(2, 1);
    });
    worker.join();
    std::cout << "went on after the checks\n";
}

RUNNER_TEST(skips_at_run_time) { runner::skip("no network here"); }

// Three tests, run two at a time, for output that no single test wrote: the
// first writes past the streams while the second runs; the second passes;
// only when its result is in (its slot goes to the third) does the first fail.
std::mutex stray_lock;
std::condition_variable stray_changed;
int stray_step = 0;  // 1: b runs; 2: a has written; 3: c runs

void stray_step_to(int step) {
    const std::lock_guard guard(stray_lock);
    stray_step = step;
    stray_changed.notify_all();
}

void stray_wait_for(int step) {
    std::unique_lock guard(stray_lock);
    stray_changed.wait(guard, [step] { return stray_step >= step; });
}

RUNNER_TEST(stray_a_writes_then_fails) {
    stray_wait_for(1);
    write_descriptor_1("raw bytes of stray_a_writes_then_fails\n");
    stray_step_to(2);
    stray_wait_for(3);
    REQUIRE(false, "failed after another test's result");
}

RUNNER_TEST(stray_b_passes) {
    stray_step_to(1);
    stray_wait_for(2);
}

RUNNER_TEST(stray_c_releases_a) { stray_step_to(3); }

namespace {

// The tests of the second table, which shows how the runner deals with
// output ("passes" stands in both tables).
constexpr std::string_view output_test_names[] = {
    "escapes_through_plain_thread", "escapes_through_stdio_and_descriptor", "joined_thread_outlives_its_test",
    "passes", "stray_a_writes_then_fails", "stray_b_passes", "stray_c_releases_a", "writes_40_mib",
    "writes_a_mib_to_descriptor_1", "writes_a_sync_lookalike", "writes_for_a_second", "writes_through_an_empty_capture",
};

bool is_output_test(std::string_view name) {
    return std::find(std::begin(output_test_names), std::end(output_test_names), name) != std::end(output_test_names);
}

// A hundred trivial passing tests, "many_00" to "many_99", for reports that
// need many results (the terse format wraps its lines).
constexpr std::size_t many_count = 100;
constexpr auto many_names = [] {
    std::array<std::array<char, 7>, many_count> names{};
    for (std::size_t i = 0; i < many_count; ++i) {
        names[i] = {'m', 'a', 'n', 'y', '_', static_cast<char>('0' + i / 10), static_cast<char>('0' + i % 10)};
    }
    return names;
}();

void trivial() {}

// Each table sorted by name: the first holds every registered test but the
// output ones (except "passes"), and the hundred trivial ones.
std::vector<runner::test_case> table(bool output) {
    std::vector<runner::test_case> tests;
    for (const runner::test_case& test : runner::registered_tests()) {
        if (output ? is_output_test(test.name) : (!is_output_test(test.name) || test.name == "passes")) {
            tests.push_back(test);
        }
    }
    if (!output) {
        for (const auto& name : many_names) {
            runner::test_case test;
            test.name = std::string_view(name.data(), name.size());
            test.source_path = "tests/runner_fixture.cpp";
            test.test_type = runner::test_type::unit_test;
            test.body = trivial;
            tests.push_back(test);
        }
    }
    std::sort(tests.begin(), tests.end(), [](const auto& a, const auto& b) { return a.name < b.name; });
    return tests;
}

}  // namespace

// RUNNER_FIXTURE_TABLE=output picks the second table.
int main(int argc, char** argv) {
    const char* choice = std::getenv("RUNNER_FIXTURE_TABLE");
    const std::vector<runner::test_case> tests = table(choice != nullptr && std::string_view(choice) == "output");
    runner::run_suite(runner::process_arguments(argc, argv), tests);
}
