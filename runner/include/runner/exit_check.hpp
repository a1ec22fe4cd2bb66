#pragma once
// Checks that a statement ends the process: with an exit status, or by a
// crash. Each runs the statement in a fresh start of this executable (never
// a fork of this process, threads and all), which runs only the test, up to
// this check, then the statement; the test's own process goes on.
//
//   REQUIRE_EXITS(statement, status [, fmt...])
//       passes when the statement ends the process with that exit status
//       (exit(), std::quick_exit(), _exit()).
//   REQUIRE_CRASHES(statement [, fmt...])
//       passes when it ends the process by a crash: a fatal signal on POSIX
//       (abort(), a fault), an unhandled exception or abort() on Windows.
//
// Their failures:
//   "expected `statement` to exit with status 3, it exited with status 1"
//   "expected `statement` to crash, it returned"
//   "..., it crashed: signal 11 (SIGSEGV)"
//   "..., it threw std::runtime_error: \"what()\""
//   "..., the test did not reach the check in a process of its own (it passed)"
// with ": message" after, when the check has one. What the statement's
// process writes goes into the test's output. CHECK_EXITS and CHECK_CRASHES
// do not stop the test.
//
// The child finds the check by its place among the exit checks that the
// test makes on its own thread, so everything before it must run in the
// child as in the parent: an exit check belongs on the test's own thread,
// after steps that go the same way each time. The child runs the fixture's
// set-up and the test's steps before the check again; nothing after it.

#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "runner/check.hpp"

namespace runner::detail {

// How the statement of an exit check is to end its process.
struct exit_expectation {
    bool crash = false;
    int status = 0;
};

// Runs the statement as the check says (in a child, or here when this
// process is that child); the failure's message, or nothing when it passes.
std::optional<std::string> exit_check(std::string_view statement, exit_expectation expected, std::string_view message,
                                      void (*run)(void*), void* context);

template <class Statement>
std::optional<std::string> exit_check(std::string_view statement, exit_expectation expected, std::string message,
                                      Statement&& run) {
    return exit_check(
        statement, expected, message, [](void* context) { (*static_cast<std::remove_reference_t<Statement>*>(context))(); },
        &run);
}

}  // namespace runner::detail

#define RUNNER_DETAIL_EXIT_CHECK(failed, expected, statement, ...)                                               \
    do {                                                                                                         \
        if (std::optional<std::string> runner_failure_ = ::runner::detail::exit_check(                         \
                #statement, expected, RUNNER_DETAIL_MESSAGE(__VA_ARGS__), [&]() -> void { statement; }))       \
            failed(std::move(*runner_failure_));                                                                \
    } while (false)

#define REQUIRE_EXITS(statement, status, ...)                                                                   \
    RUNNER_DETAIL_EXIT_CHECK(::runner::fail, (::runner::detail::exit_expectation{false, (status)}), statement \
                             __VA_OPT__(, ) __VA_ARGS__)
#define CHECK_EXITS(statement, status, ...)                                                                     \
    RUNNER_DETAIL_EXIT_CHECK(::runner::detail::check_failed,                                                    \
                             (::runner::detail::exit_expectation{false, (status)}), statement __VA_OPT__(, ) __VA_ARGS__)
#define REQUIRE_CRASHES(statement, ...)                                                                      \
    RUNNER_DETAIL_EXIT_CHECK(::runner::fail, (::runner::detail::exit_expectation{true, 0}), statement         \
                             __VA_OPT__(, ) __VA_ARGS__)
#define CHECK_CRASHES(statement, ...)                                                                        \
    RUNNER_DETAIL_EXIT_CHECK(::runner::detail::check_failed, (::runner::detail::exit_expectation{true, 0}),    \
                             statement __VA_OPT__(, ) __VA_ARGS__)
