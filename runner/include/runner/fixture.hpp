#pragma once
// Tests with a fixture: a type whose set-up and tear-down run around each
// test that names it, and whose members the test's body uses.
//
//   struct inbox {
//       void set_up() { REQUIRE(store.open()); }
//       void tear_down() { CHECK_EQ(store.leaked(), 0); }
//       message_store store;
//   };
//
//   RUNNER_TEST_F(inbox, keeps_a_message) { REQUIRE_EQ(store.size(), 0u); }
//   RUNNER_TEST_F(inbox, drops_nothing, runner::test_type::integration_test) { ... }
//
// For each test, a fresh object of a type derived from the fixture is made
// (its constructor is a set-up too), then `set_up()` runs, then the body (a
// member function of that type, so it sees the fixture's public and
// protected members), then `tear_down()`, then the destructor. `set_up` and
// `tear_down` may be left out, and may be protected.
//
// Checks work in both as in the body. A failure in set_up ends it and the
// body is not run; tear_down runs all the same (whatever set_up did not get
// to do, it must cope with). A failure in tear_down fails the test; after a
// failed body, the test's message holds the body's failure, then the
// tear-down's. Only a destructor cannot check: an exception that leaves it
// ends the process, so checks belong in tear_down. A fixture's constructor
// that fails leaves nothing to tear down.
//
// The options after the name are those of RUNNER_TEST; so is the rule for
// the recorded position (the invocation on one line).

#include <exception>
#include <string>
#include <string_view>
#include <utility>

#include "runner/check.hpp"
#include "runner/registration.hpp"

namespace runner::detail {

// Keeps the message of a failure whose report is in the test's output
// already, as a failed non-fatal check (nothing outside a running test).
void add_reported_failure(std::string message);

// What ends the test when the body (or set-up) ended as `ended` and then
// the tear-down failed with `tear_down`: the two failures in order.
inline std::exception_ptr with_tear_down_failure(std::exception_ptr ended, const assertion_failure& tear_down) {
    try {
        std::rethrow_exception(ended);
    } catch (const assertion_failure& body) {
        return std::make_exception_ptr(assertion_failure(body.message() + "\n" + tear_down.message(), body.where()));
    } catch (...) {
        add_reported_failure(tear_down.message());
        return ended;
    }
}

template <class Test>
void run_with_fixture() {
    Test test;
    std::exception_ptr ended;
    try {
        if constexpr (requires { test.set_up(); }) test.set_up();
        test.runner_body();
    } catch (...) {
        ended = std::current_exception();
    }
    if constexpr (requires { test.tear_down(); }) {
        try {
            test.tear_down();
        } catch (const assertion_failure& failure) {
            if (!ended) throw;
            ended = with_tear_down_failure(ended, failure);
        } catch (const test_skipped&) {
            if (!ended) throw;
        } catch (...) {
            if (!ended) throw;
            check_failed("the tear-down ended with an exception: " + thrown_instead());
        }
    }
    if (ended) std::rethrow_exception(ended);
}

}  // namespace runner::detail

#define RUNNER_TEST_F(fixture, name, ...)                                                                \
    namespace {                                                                                          \
    struct runner_fixture_test_##name final : fixture {                                                  \
        void runner_body();                                                                              \
        friend void ::runner::detail::run_with_fixture<runner_fixture_test_##name>();                    \
    };                                                                                                   \
    }                                                                                                    \
    static void name() { ::runner::detail::run_with_fixture<runner_fixture_test_##name>(); }             \
    [[maybe_unused]] static const bool runner_registered_##name = ::runner::detail::register_test(       \
        RUNNER_DETAIL_SITE(name, &name, "RUNNER_TEST_F(", #fixture, "", RUNNER_DETAIL_TEXT(__VA_ARGS__)) \
            __VA_OPT__(, ::runner::detail::with_options(__VA_ARGS__)));                                  \
    void runner_fixture_test_##name::runner_body()
