// A test executable for testing the runner itself: synthetic tests of every
// result kind and record variant, so that each option and report path can be
// exercised end to end. Unlike the real suite, some of these fail on purpose.

#include <algorithm>
#include <array>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <iostream>
#include <string_view>
#include <thread>

#include "runner/capture.hpp"
#include "runner/check.hpp"
#include "runner/run_suite.hpp"

#ifdef _WIN32
#include <io.h>
#else
#include <unistd.h>
#endif

namespace {

// Leaves a mark in the output when the test's scope unwinds.
struct cleanup_marker {
    ~cleanup_marker() { std::cout << "cleanup ran\n"; }
};

}  // namespace

void bench_sleep() { std::this_thread::sleep_for(std::chrono::milliseconds(1)); }

void capture_from_spawned_thread() {
    std::thread worker([capture = runner::current_capture()] {
        runner::capture_scope joined(capture);
        std::cout << "from a thread the test started\n";
    });
    worker.join();
    REQUIRE(false, "show the output");
}

void cleanup_runs_on_failure() {
    cleanup_marker marker;
    REQUIRE_EQ(1 + 2, 0);
}

void fails_comparison() { REQUIRE_EQ(3, 0); }

void fails_comparison_with_message() { REQUIRE_NE(1, 1, "values must differ, got {}", 1); }

void fails_condition() {
    const bool ready = false;
    REQUIRE(ready);
}

void fails_silently() { throw runner::assertion_failure("", std::source_location::current()); }

void fails_with_output() {
    std::cout << "to stdout\n";
    std::cerr << "to stderr\n";
    REQUIRE(false, "failed after writing");
}

void ignored_plain() {}

void ignored_with_message() {}

void interleave_a() {
    for (int i = 0; i < 40; ++i) {
        std::cout << "line a" << i << '\n';
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    REQUIRE(false, "show a");
}

void interleave_b() {
    for (int i = 0; i < 40; ++i) {
        std::cerr << "line b" << i << '\n';
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    REQUIRE(false, "show b");
}

void invalid_utf8_output() {
    std::cout << "bad bytes: \xff\xfe end\n";
    REQUIRE(false, "see the output");
}

void passes() {}

void passes_with_output() { std::cout << "hello from a passing test\n"; }

void should_fail_but_passes() {}

void should_fail_fails() { REQUIRE(false, "boom"); }

void should_fail_text_matches() { REQUIRE(false, "it went boom here"); }

void should_fail_text_mismatch() { REQUIRE(false, "it went boom"); }

void slow_unit() { std::this_thread::sleep_for(std::chrono::milliseconds(150)); }

void throws_exception() { throw std::runtime_error("not an assertion"); }

// Writes lines of "w" without a pause for about a second (64 MiB at most).
void writes_for_a_second() {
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
void escapes_through_stdio_and_descriptor() {
    std::printf("printf from escapes_through_stdio_and_descriptor\n");
    write_descriptor_1("write(1) from escapes_through_stdio_and_descriptor\n");
}

// Writes from a thread that did not join the test's capture.
void escapes_through_plain_thread() {
    std::thread plain([] { std::cout << "plain thread of escapes_through_plain_thread\n"; });
    plain.join();
}

// Leaves behind a thread that joined its capture and writes on until the
// process ends.
void joined_thread_outlives_its_test() {
    std::thread([capture = runner::current_capture()] {
        runner::capture_scope joined(capture);
        for (;;) {
            std::cout << "late line from joined_thread_outlives_its_test\n";
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
    }).detach();
}

// Writes 40 MiB in lines of "m".
void writes_40_mib() {
    std::array<char, 1024> line{};
    line.fill('m');
    line.back() = '\n';
    for (int i = 0; i < 40 * 1024; ++i) std::cout.write(line.data(), line.size());
}

// Ends its output, on descriptor 1, with the head of the in-band sync marker
// that the capture once used, without the id that followed it.
void writes_a_sync_lookalike() { write_descriptor_1(std::string_view("\0\x1b" "capture-sync:", 15)); }

// Three failed non-fatal checks, one of them on a thread the test started;
// the test goes on after each.
void checks_fail_three_times() {
    CHECK_EQ(1 + 1, 3);
    CHECK(false, "the second check fails too");
    std::thread worker([capture = runner::current_capture()] {
        runner::capture_scope joined(capture);
        CHECK_LT(2, 1);
    });
    worker.join();
    std::cout << "went on after the checks\n";
}

void skips_at_run_time() { runner::skip("no network here"); }

namespace {

constexpr runner::test_case fixture_test(std::string_view name, std::uint32_t line, void (*body)(),
                                         runner::test_type type = runner::test_type::unit_test) {
    return runner::test_at(name, body, type, "tests/runner_fixture.cpp", line, 6);
}

constexpr runner::test_case ignored(runner::test_case test, std::optional<std::string_view> message = {}) {
    test.ignore = true;
    test.ignore_message = message;
    return test;
}

constexpr runner::test_case expecting_failure(runner::test_case test, runner::should_fail mode) {
    test.should_fail = mode;
    return test;
}

constexpr runner::test_case benchmark(runner::test_case test) {
    test.bench = true;
    return test;
}

constexpr runner::test_case named_tests[] = {
    benchmark(fixture_test("bench_sleep", 33, bench_sleep)),
    fixture_test("capture_from_spawned_thread", 35, capture_from_spawned_thread),
    fixture_test("checks_fail_three_times", 165, checks_fail_three_times),
    fixture_test("cleanup_runs_on_failure", 44, cleanup_runs_on_failure),
    fixture_test("fails_comparison", 49, fails_comparison),
    fixture_test("fails_comparison_with_message", 51, fails_comparison_with_message),
    fixture_test("fails_condition", 53, fails_condition),
    fixture_test("fails_silently", 58, fails_silently),
    fixture_test("fails_with_output", 60, fails_with_output),
    ignored(fixture_test("ignored_plain", 66, ignored_plain)),
    ignored(fixture_test("ignored_with_message", 68, ignored_with_message), "not ready yet"),
    fixture_test("interleave_a", 70, interleave_a),
    fixture_test("interleave_b", 78, interleave_b),
    fixture_test("invalid_utf8_output", 86, invalid_utf8_output),
    fixture_test("passes", 91, passes, runner::test_type::integration_test),
    fixture_test("passes_with_output", 93, passes_with_output),
    expecting_failure(fixture_test("should_fail_but_passes", 95, should_fail_but_passes), runner::should_fail::yes()),
    expecting_failure(fixture_test("should_fail_fails", 97, should_fail_fails), runner::should_fail::yes()),
    expecting_failure(fixture_test("should_fail_text_matches", 99, should_fail_text_matches),
                      runner::should_fail::with_text("boom")),
    expecting_failure(fixture_test("should_fail_text_mismatch", 101, should_fail_text_mismatch),
                      runner::should_fail::with_text("bang")),
    fixture_test("skips_at_run_time", 176, skips_at_run_time),
    fixture_test("slow_unit", 103, slow_unit),
    fixture_test("throws_exception", 105, throws_exception, runner::test_type::unknown),
};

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

// The whole table, sorted by name.
constexpr auto tests = [] {
    constexpr std::size_t named = std::size(named_tests);
    std::array<runner::test_case, named + many_count> all{};
    std::copy(std::begin(named_tests), std::end(named_tests), all.begin());
    for (std::size_t i = 0; i < many_count; ++i) {
        all[named + i] = fixture_test(std::string_view(many_names[i].data(), many_names[i].size()), 0, trivial);
    }
    std::sort(all.begin(), all.end(), [](const auto& a, const auto& b) { return a.name < b.name; });
    return all;
}();

// The second table, sorted by name: how the runner deals with output.
constexpr runner::test_case output_tests[] = {
    fixture_test("escapes_through_plain_thread", 134, escapes_through_plain_thread),
    fixture_test("escapes_through_stdio_and_descriptor", 128, escapes_through_stdio_and_descriptor),
    fixture_test("joined_thread_outlives_its_test", 141, joined_thread_outlives_its_test),
    fixture_test("passes", 91, passes, runner::test_type::integration_test),
    fixture_test("writes_40_mib", 152, writes_40_mib),
    fixture_test("writes_a_sync_lookalike", 161, writes_a_sync_lookalike),
    fixture_test("writes_for_a_second", 108, writes_for_a_second),
};

}  // namespace

// RUNNER_FIXTURE_TABLE=output picks the second table.
int main(int argc, char** argv) {
    const char* table = std::getenv("RUNNER_FIXTURE_TABLE");
    if (table != nullptr && std::string_view(table) == "output") {
        runner::run_suite(runner::process_arguments(argc, argv), output_tests);
    } else {
        runner::run_suite(runner::process_arguments(argc, argv), tests);
    }
}
