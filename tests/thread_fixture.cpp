// A test that looks at the thread it runs on: the crash handler has what it
// needs there to report a stack overflow, wherever the test runs.

#include <cstddef>

#ifdef _WIN32
#include <windows.h>
#else
#include <signal.h>
#endif

#include "runner/check.hpp"
#include "runner/registration.hpp"
#include "runner/run_suite.hpp"

RUNNER_TEST(has_room_for_the_crash_handler) {
    constexpr std::size_t least = 64 * 1024;
#ifdef _WIN32
    ULONG guarantee = 0;  // asks for the thread's guarantee
    REQUIRE(::SetThreadStackGuarantee(&guarantee) != 0);
    REQUIRE_GE(static_cast<std::size_t>(guarantee), least);
#else
    stack_t current{};
    REQUIRE_EQ(::sigaltstack(nullptr, &current), 0);
    REQUIRE_EQ(current.ss_flags & SS_DISABLE, 0);
    REQUIRE_GE(current.ss_size, least);
#endif
}

int main(int argc, char** argv) {
    runner::run_suite(runner::process_arguments(argc, argv), runner::registered_tests());
}
