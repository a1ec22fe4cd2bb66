// Tests that bring the whole process down, for testing how the runner
// reports a crash or an exit in the middle of a run. CRASH_FIXTURE_KIND
// picks how `b_crashes` ends the process; run with two test threads:
// `a_fails_first` fails and is reported, which frees the slot that
// `c_still_running` then takes; `b_crashes` waits until that test runs,
// then crashes; `d_never_starts` waits for a slot that never frees.
//
// With CRASH_FIXTURE_ALONE set (each test in a process of its own), nothing
// waits for another test: `b_crashes` crashes at once, and the others end.
// The kind "hang" makes `b_crashes` start a process (POSIX: it prints
// "helper <pid>", and writes the pid to the file CRASH_FIXTURE_ANNOUNCE
// names) and then wait for ever; the kind "escape" makes it start one in a
// session of its own, announce it likewise, and pass. The kind "second_fault" makes
// `b_crashes` dereference null and, once the report has ended (when the
// runner's early-exit handlers run), `c_still_running` abort.
//
// CRASH_FIXTURE_TABLE=all picks a second table instead, where every kind
// misbehaves at once, each in a test of its own named after it, between two
// tests that pass: the runner's worker must survive all of them.
// CRASH_FIXTURE_TABLE=queued picks a third: `a_misbehaves` writes
// numbered lines (3 MiB, so that a worker sends them on while it runs),
// then ends as CRASH_FIXTURE_KIND says, and the tests after it (waiting
// their turn while it runs) each add their name to the file
// CRASH_FIXTURE_RUNS names, so that a run can tell how often each ran.

#include <chrono>
#include <condition_variable>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iostream>
#include <mutex>
#include <stdexcept>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#ifndef _WIN32
#include <spawn.h>
#endif

#include "runner/check.hpp"
#include "runner/early_exit.hpp"
#include "runner/registration.hpp"
#include "runner/run_suite.hpp"

namespace {

std::mutex lock;
std::condition_variable changed;
bool c_started = false;
bool c_to_abort = false;

RUNNER_TEST(a_fails_first, runner::test_type::unknown) {
    std::cout << "a_fails_first fails before the crash" << std::endl;
    REQUIRE(false, "failed before the crash");
}

// Volatile, so that the compiler sees neither the null nor the end.
int* volatile nowhere = nullptr;
volatile int never = -1;
volatile int seven = 7;
volatile int zero = 0;

int recurse(int depth) {
    volatile char frame[1024];
    frame[0] = static_cast<char>(depth);
    if (depth == never) return 0;
    return recurse(depth + 1) + frame[0];
}

#ifndef _WIN32
// Whoever waits for the helper to start learns its pid here.
void announce(pid_t helper) {
    if (const char* file = std::getenv("CRASH_FIXTURE_ANNOUNCE")) {
        const std::string partial = std::string(file) + ".partial";
        std::ofstream(partial) << helper << "\n";
        std::rename(partial.c_str(), file);
    }
}
#endif

void crash(std::string_view kind) {
    if (kind == "null_dereference" || kind == "second_fault") {
        *nowhere = 1;
    } else if (kind == "divide_by_zero") {
        std::cout << seven / zero << std::endl;
    } else if (kind == "abort") {
        std::abort();
    } else if (kind == "thread_terminate") {
        std::thread([] { throw std::runtime_error("escaped a plain thread"); }).join();
    } else if (kind == "stack_overflow") {
        std::cout << recurse(0) << std::endl;
    } else if (kind == "exit") {
        std::exit(0);
#if !defined(_WIN32) || defined(_UCRT)
    } else if (kind == "quick_exit") {
        std::quick_exit(0);
#endif
    } else if (kind == "underscore_exit") {
        std::_Exit(0);
#ifndef _WIN32
    } else if (kind == "escape") {
        // A process in a session of its own, which outlives the test.
        pid_t helper = -1;
        char program[] = "/bin/sleep";
        char duration[] = "100000";
        char* arguments[] = {program, duration, nullptr};
        char* environment[] = {nullptr};
        posix_spawnattr_t attributes;
        ::posix_spawnattr_init(&attributes);
        ::posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSID);
        if (::posix_spawn(&helper, program, nullptr, &attributes, arguments, environment) == 0) announce(helper);
        ::posix_spawnattr_destroy(&attributes);
#endif
    } else if (kind == "hang") {
#ifndef _WIN32
        pid_t helper = -1;
        char program[] = "/bin/sleep";
        char duration[] = "100000";
        char* arguments[] = {program, duration, nullptr};
        char* environment[] = {nullptr};
        if (::posix_spawn(&helper, program, nullptr, nullptr, arguments, environment) == 0) {
            std::cout << "helper " << helper << std::endl;
            announce(helper);
        }
#endif
        std::unique_lock guard(lock);
        changed.wait(guard, [] { return false; });
    }
}

bool alone() { return std::getenv("CRASH_FIXTURE_ALONE") != nullptr; }

RUNNER_TEST(b_crashes, runner::test_type::unknown) {
    std::cout << "last words of b_crashes" << std::endl;
    std::unique_lock guard(lock);
    changed.wait(guard, [] { return c_started || alone(); });
    guard.unlock();
    const char* kind = std::getenv("CRASH_FIXTURE_KIND");
    crash(kind != nullptr ? kind : "");
}

RUNNER_TEST(c_still_running, runner::test_type::unknown) {
    std::cout << "c_still_running is running" << std::endl;
    std::unique_lock guard(lock);
    c_started = true;
    changed.notify_all();
    // Until the process ends.
    changed.wait(guard, [] { return alone() || c_to_abort; });
    if (c_to_abort) std::abort();
}

RUNNER_TEST(d_never_starts, runner::test_type::unknown) {
    std::cout << "d_never_starts ran" << std::endl;
    // What a process of its own must not pass on to what the test starts.
    if (const char* leaked = std::getenv("HARNESS_ISOLATED_TEST")) std::cout << "HARNESS_ISOLATED_TEST=" << leaked << "\n";
}

// A second fault while the first is being reported: the process must still
// end by the first.
void abort_c_still_running() noexcept {
    std::unique_lock guard(lock);
    c_to_abort = true;
    changed.notify_all();
    changed.wait(guard, [] { return false; });
}

template <const char* kind, const char* name = kind>
void misbehave() {
    std::cout << "last words of " << name << std::endl;
    crash(kind);
}

void passes() { std::cout << "passes" << std::endl; }

constexpr char null_dereference[] = "null_dereference";
constexpr char abort_call[] = "abort";
constexpr char thread_terminate[] = "thread_terminate";
constexpr char stack_overflow[] = "stack_overflow";
constexpr char exit_call[] = "exit";
constexpr char underscore_exit[] = "underscore_exit";
constexpr char hang[] = "hang";
constexpr char hang_with_a_limit[] = "hang_with_a_limit_of_its_own";

void add_test(std::vector<runner::test_case>& tests, std::string_view name, void (*body)()) {
    tests.push_back(runner::test_at(name, body, runner::test_type::unknown, "tests/crash_fixture.cpp", 1, 1));
}

std::vector<runner::test_case> all_at_once() {
    std::vector<runner::test_case> tests;
    const auto add = [&tests](std::string_view name, void (*body)()) { add_test(tests, name, body); };
    add("a_passes", &passes);
    add("abort", &misbehave<abort_call>);
    add("exit", &misbehave<exit_call>);
    add("hang", &misbehave<hang>);
    add(hang_with_a_limit, &misbehave<hang, hang_with_a_limit>);
    tests.back().time_limit_ms = 1500;
    add("null_dereference", &misbehave<null_dereference>);
    add("stack_overflow", &misbehave<stack_overflow>);
    add("thread_terminate", &misbehave<thread_terminate>);
    add("underscore_exit", &misbehave<underscore_exit>);
    add("z_passes", &passes);
    return tests;
}

constexpr int misbehaving_lines = 300'000;  // about 3 MiB

void misbehaves_as_told() {
    std::cout << "last words of a_misbehaves\n";
    for (int line = 0; line < misbehaving_lines; ++line) std::cout << "line " << line << "\n";
    std::cout << std::flush;
    const char* kind = std::getenv("CRASH_FIXTURE_KIND");
    crash(kind != nullptr ? kind : "");
}

template <const char* name>
void counts() {
    if (const char* runs = std::getenv("CRASH_FIXTURE_RUNS")) std::ofstream(runs, std::ios::app | std::ios::binary) << name << "\n";
    std::cout << name << " ran" << std::endl;
}

constexpr char b_counts[] = "b_counts";
constexpr char c_counts[] = "c_counts";
constexpr char d_counts[] = "d_counts";
constexpr char e_counts[] = "e_counts";

std::vector<runner::test_case> queued_behind() {
    std::vector<runner::test_case> tests;
    const auto add = [&tests](std::string_view name, void (*body)()) { add_test(tests, name, body); };
    add("a_misbehaves", &misbehaves_as_told);
    add(b_counts, &counts<b_counts>);
    add(c_counts, &counts<c_counts>);
    add(d_counts, &counts<d_counts>);
    add(e_counts, &counts<e_counts>);
    return tests;
}

}  // namespace

int main(int argc, char** argv) {
    const char* kind = std::getenv("CRASH_FIXTURE_KIND");
    if (kind != nullptr && std::string_view(kind) == "second_fault") runner::at_early_exit(&abort_c_still_running);
    const char* table = std::getenv("CRASH_FIXTURE_TABLE");
    if (table != nullptr && (std::string_view(table) == "all" || std::string_view(table) == "queued")) {
        const std::vector<runner::test_case> tests = std::string_view(table) == "all" ? all_at_once() : queued_behind();
        runner::run_suite(runner::process_arguments(argc, argv), tests);
    } else {
        runner::run_suite(runner::process_arguments(argc, argv), runner::registered_tests());
    }
}
