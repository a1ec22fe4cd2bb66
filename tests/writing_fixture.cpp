// A test executable for testing what test bodies write with: reading a
// test's own output, and more. Some of these fail on purpose.

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <fstream>
#include <iostream>
#include <stdexcept>
#include <thread>

#ifdef _WIN32
#include <process.h>
#else
#include <unistd.h>
#endif

#include "runner/capture.hpp"
#include "runner/check.hpp"
#include "runner/context.hpp"
#include "runner/exit_check.hpp"
#include "runner/fixture.hpp"
#include "runner/matchers.hpp"
#include "runner/shared_fixture.hpp"
#include "runner/registration.hpp"
#include "runner/run_suite.hpp"

// Its own output, its thread's, and nothing of another test's.
RUNNER_TEST(reads_its_own_output) {
    std::cout << "first line\n";
    std::thread worker([capture = runner::current_capture()] {
        runner::capture_scope joined(capture);
        std::cerr << "from its thread\n";
    });
    worker.join();
    REQUIRE_EQ(runner::output_so_far(), "first line\nfrom its thread\n");
    std::cout << "more";
    REQUIRE_THAT(runner::output_so_far(), runner::ends_with("thread\nmore"));
}

// Runs beside reads_its_own_output, writing all the while.
RUNNER_TEST(reads_its_own_output_beside_another) {
    for (int i = 0; i < 1000; ++i) std::cout << "beside\n";
    REQUIRE_THAT(runner::output_so_far(), runner::starts_with("beside\n"));
    REQUIRE_EQ(runner::output_so_far().size(), 7000u);
}

RUNNER_TEST(own_output_is_not_as_expected) {
    std::cout << "abc";
    REQUIRE_THAT(runner::output_so_far(), runner::contains("xyz"));
}

RUNNER_TEST(fails_in_context) {
    const int size = 12;
    RUNNER_INFO("reading {}", "b.txt");
    RUNNER_CAPTURE(size);
    CHECK_LE(size, 10);
}

namespace {

// Says in the test's output what ran; set_up and tear_down are protected,
// and each may be told to fail.
class traced {
public:
    bool fail_set_up = false;
    bool fail_tear_down = false;

protected:
    void set_up() {
        std::cout << "set up\n";
        REQUIRE(!fail_set_up, "set-up failed");
    }
    void tear_down() {
        std::cout << "tear down\n";
        REQUIRE(!fail_tear_down, "tear-down failed");
    }
};

struct failing_set_up : traced {
    failing_set_up() { fail_set_up = true; }
};

struct failing_tear_down : traced {
    failing_tear_down() { fail_tear_down = true; }
};

struct constructed_only {
    int value = 7;
};

}  // namespace

RUNNER_TEST_F(traced, fixture_runs_around_the_body) {
    std::cout << "body\n";
    REQUIRE_EQ(runner::output_so_far(), "set up\nbody\n");
}

RUNNER_TEST_F(failing_set_up, fixture_set_up_fails) { std::cout << "body\n"; }

RUNNER_TEST_F(failing_tear_down, fixture_tear_down_fails) { std::cout << "body\n"; }

RUNNER_TEST_F(failing_tear_down, fixture_body_and_tear_down_fail, runner::test_type::integration_test) {
    REQUIRE(false, "body failed");
}

// The test's message: the body's failure, then the tear-down's.
constexpr auto both_in_order = runner::should_fail::with_text("body failed\ntear-down failed");
RUNNER_TEST_F(failing_tear_down, fixture_failures_in_order, both_in_order) {
    REQUIRE(false, "body failed");
}

RUNNER_TEST_F(constructed_only, fixture_without_set_up_or_tear_down) { REQUIRE_EQ(value, 7); }

namespace {

long runner_fixture_pid() {
#ifdef _WIN32
    return static_cast<long>(_getpid());
#else
    return static_cast<long>(::getpid());
#endif
}

}  // namespace

// Each statement ends a process of its own; this one goes on. What the
// statement's process writes is in the test's output.
RUNNER_TEST(exit_checks_pass) {
    REQUIRE_EXITS(std::exit(3), 3);
    REQUIRE_EXITS(std::_Exit(0), 0);
    REQUIRE_CRASHES(std::abort());
    CHECK_EXITS({
        std::cout << "in the child\n";
        std::exit(1);
    }, 1);
    REQUIRE_THAT(runner::output_so_far(), runner::contains("in the child\n"));
}

RUNNER_TEST_F(traced, exit_check_in_a_fixture) {
    std::cout << "body\n";
    REQUIRE_EXITS(std::exit(4), 4);
}

// Goes another way in the exit check's process than in its own: the first
// run that finds no marker file (WRITING_FIXTURE_MARKER) makes it and
// reaches the check, the check's own finds it and ends.
RUNNER_TEST(exit_check_not_reached) {
    const char* marker = std::getenv("WRITING_FIXTURE_MARKER");
    REQUIRE(marker != nullptr, "WRITING_FIXTURE_MARKER names a file to make");
    if (std::ifstream(marker).good()) return;
    std::ofstream(marker) << "made\n";
    REQUIRE_EXITS(std::exit(1), 1);
}

// The statement writes its process's id to WRITING_FIXTURE_MARKER and hangs.
RUNNER_TEST(exit_check_hangs) {
    REQUIRE_EXITS({
        std::ofstream(std::getenv("WRITING_FIXTURE_MARKER")) << runner_fixture_pid() << "\n";
        for (;;) std::this_thread::sleep_for(std::chrono::hours(1));
    }, 0);
}

RUNNER_TEST(exit_checks_fail) {
    CHECK_EXITS(static_cast<void>(0), 3);
    CHECK_EXITS(std::exit(1), 2, "why");
    CHECK_CRASHES(std::exit(0));
    CHECK_EXITS(std::abort(), 0);
    REQUIRE_CRASHES(throw std::runtime_error("no"));
}

namespace {

// Set up once for the tests of group "shared", however many run at once.
std::atomic<int> server_set_ups{0};
struct counted_server {
    void set_up() {
        std::cout << "server up\n";
        ++server_set_ups;
    }
    int port = 8080;
};
constexpr runner::group shared_group{"shared"};
RUNNER_SHARED_FIXTURE(counted_server, shared_group);

// Its set-up fails: so does every test of group "broken", without its body.
struct broken_server {
    void set_up() { REQUIRE(false, "no port"); }
};
constexpr runner::group broken_group{"broken"};
RUNNER_SHARED_FIXTURE(broken_server, broken_group);

// Its set-up throws rather than checks: the failure stands where it is
// registered.
struct diskless_store {
    void set_up() { throw std::runtime_error("no disk"); }
};
constexpr runner::group diskless_group{"diskless"};
RUNNER_SHARED_FIXTURE(diskless_store, diskless_group);

// Its tear-down fails, after the run.
struct leaky_store {
    void tear_down() { REQUIRE(false, "leaked 2 messages"); }
};
constexpr runner::group leaky_group{"leaky"};
RUNNER_SHARED_FIXTURE(leaky_store, leaky_group);

// A server whose set-up and tear-down use a store, registered before it:
// the store is made during the server's set-up, and must still be there,
// made once, when the server is torn down.
std::atomic<int> store_set_ups{0};
struct layered_store {
    void set_up() { ++store_set_ups; }
};
struct layered_server {
    void set_up() { runner::shared<layered_store>(); }
    void tear_down() {
        runner::shared<layered_store>();
        REQUIRE_EQ(store_set_ups.load(), 1, "the store was torn down before the server that uses it");
    }
};
constexpr runner::group layered_group{"layered"};
RUNNER_SHARED_FIXTURE(layered_server, layered_group);
RUNNER_SHARED_FIXTURE(layered_store, layered_group);

// For every test of the executable.
struct whole_run {
    bool ready = true;
};
RUNNER_SHARED_FIXTURE(whole_run);

}  // namespace

RUNNER_TEST(set_up_once, shared_group) {
    REQUIRE_EQ(runner::shared<counted_server>().port, 8080);
    REQUIRE_EQ(server_set_ups.load(), 1);
    REQUIRE(runner::shared<whole_run>().ready);
}

RUNNER_TEST(set_up_once_beside, shared_group) { REQUIRE_EQ(server_set_ups.load(), 1); }

RUNNER_TEST(no_body, broken_group) { std::cout << "body ran\n"; }

RUNNER_TEST(no_body_either, broken_group) { std::cout << "body ran\n"; }

RUNNER_TEST(no_store, diskless_group) { std::cout << "body ran\n"; }

RUNNER_TEST(uses_it, leaky_group) {}

RUNNER_TEST(uses_the_server, layered_group) { runner::shared<layered_server>(); }

int main(int argc, char** argv) {
    runner::run_suite(runner::process_arguments(argc, argv), runner::registered_tests());
}
