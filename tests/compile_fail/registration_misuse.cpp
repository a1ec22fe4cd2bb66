// Must not compile: a test name registered twice in one source, and a
// constant table whose names are not unique and sorted.

#include <array>

#include "runner/registration.hpp"

RUNNER_TEST(same) {}
#if defined(TWICE_IN_ONE_SOURCE)
RUNNER_TEST(same) {}
#endif

void body() {}

constexpr auto table = runner::checked_table(std::array{
    runner::test_at("alpha", body, runner::test_type::unit_test, "t.cpp", 1, 1),
#if defined(DUPLICATE_IN_TABLE)
    runner::test_at("alpha", body, runner::test_type::unit_test, "t.cpp", 2, 1),
#elif defined(UNSORTED_TABLE)
    runner::test_at("a", body, runner::test_type::unit_test, "t.cpp", 2, 1),
#endif
    runner::test_at("beta", body, runner::test_type::unit_test, "t.cpp", 3, 1),
});
