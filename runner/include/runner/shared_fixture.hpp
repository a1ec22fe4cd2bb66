#pragma once
// Fixtures set up once and shared: by every test of the executable, or by
// the tests of one group (runner::group; a test's group is its name up to
// the last "::").
//
//   struct message_server {
//       void set_up() { REQUIRE(process.start()); }
//       void tear_down() { CHECK_EQ(process.stop(), 0); }
//       server_process process;
//   };
//   RUNNER_SHARED_FIXTURE(message_server);           // for every test
//   constexpr runner::group storage{"storage"};
//   RUNNER_SHARED_FIXTURE(message_store, storage);   // for the tests of that group
//
//   RUNNER_TEST(sends) { runner::shared<message_server>().process.send("x"); ... }
//
// The object is made, and its `set_up()` run (both may be left out), on
// the thread of the first test that it is for, just before that test's
// body, whose output then holds what the set-up wrote; the other tests that
// it is for wait until it is done. A failed set-up fails that test and
// every later one that the fixture is for, and none of their bodies runs:
// each with "the shared set-up of message_server failed: <message>" (the
// first, when a check failed, with that check's own report), at the failed
// check or, when the set-up threw, at the RUNNER_SHARED_FIXTURE.
// runner::shared<T>() gives the object to a test (a test outside its group
// sets it up then, if nothing has yet).
//
// When the run has ended, every shared fixture that was made has its
// `tear_down()` run and is destroyed, latest first; a failed tear-down ends
// the run with "error: the shared tear-down of message_server failed:
// <message>" and exit status 101, after the report. Nothing is set up for a
// listing, and nothing is torn down after a run stopped early (fail-fast, a
// crash) while tests may still run. A test in a process of its own
// (HARNESS_ISOLATE) sets up in that process, and tears down when it ends,
// where a failed tear-down fails the test.
//
// `set_up` and `tear_down` are public members.

#include <source_location>
#include <string>
#include <string_view>
#include <utility>

#include "runner/check.hpp"
#include "runner/registration.hpp"

namespace runner {

namespace detail {

// One shared fixture: what the runner keeps of it.
struct shared_fixture_entry {
    std::string_view type_name;
    std::string_view group;  // empty: every test
    void (*set_up)();        // makes the object and sets it up
    void (*tear_down)();     // tears it down and destroys it; nothing when it was never made
    std::source_location where;  // of its RUNNER_SHARED_FIXTURE: where a set-up that threw failed
};

// Adds `entry` (which lives until the process ends) to the registry.
void register_shared_fixture(shared_fixture_entry& entry);

// Sets `entry` up unless it is, from a test; fails the test when its
// set-up failed, now or before.
void use_shared_fixture(shared_fixture_entry& entry);

template <class T>
struct shared_object {
    static inline T* object = nullptr;
    static inline shared_fixture_entry* entry = nullptr;

    static void set_up() {
        object = new T();
        if constexpr (requires { object->set_up(); }) object->set_up();
    }
    static void tear_down() {
        if (object == nullptr) return;
        struct destroy {
            ~destroy() { delete std::exchange(object, nullptr); }
        } at_end;
        if constexpr (requires { object->tear_down(); }) object->tear_down();
    }
};

template <class T>
struct shared_registrar {
    explicit shared_registrar(std::string_view type_name, std::string_view group_name = {},
                              std::source_location at = std::source_location::current()) {
        static shared_fixture_entry entry{type_name, group_name, &shared_object<T>::set_up,
                                          &shared_object<T>::tear_down, at};
        shared_object<T>::entry = &entry;
        register_shared_fixture(entry);
    }
    shared_registrar(std::string_view type_name, const group& tests,
                     std::source_location at = std::source_location::current())
        : shared_registrar(type_name, tests.name, at) {}
};

}  // namespace detail

// The object of the shared fixture T, set up (see above).
template <class T>
T& shared() {
    static_assert(requires { detail::shared_object<T>::entry; });
    if (detail::shared_object<T>::entry == nullptr) {
        fail("no RUNNER_SHARED_FIXTURE registers this type");
    }
    detail::use_shared_fixture(*detail::shared_object<T>::entry);
    return *detail::shared_object<T>::object;
}

}  // namespace runner

#define RUNNER_SHARED_FIXTURE(type, ...)                                                                      \
    static const ::runner::detail::shared_registrar<type> RUNNER_DETAIL_JOIN(runner_shared_fixture_, __COUNTER__)( \
        #type __VA_OPT__(, ) __VA_ARGS__)
