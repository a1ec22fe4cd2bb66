// The options a test is registered with, as they reach its record.

#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>

#include "runner/registration.hpp"

namespace {

using namespace std::chrono_literals;

// Any duration becomes whole milliseconds, towards zero as duration_cast
// gives them.
TEST(time_limit_option, any_duration_in_whole_milliseconds) {
    struct {
        std::int64_t given;
        std::int64_t expected;
    } const cases[] = {
        {runner::time_limit(3s).milliseconds, 3000},
        {runner::time_limit(250ms).milliseconds, 250},
        {runner::time_limit(2min).milliseconds, 120000},
        {runner::time_limit(1999us).milliseconds, 1},
        {runner::time_limit(-1500000ns).milliseconds, -1},
        {runner::time_limit(std::chrono::duration<double>(0.2505)).milliseconds, 250},
        {runner::time_limit(std::chrono::hours(24 * 365)).milliseconds, std::int64_t{24} * 365 * 3600 * 1000},
        // periods that are not a power of ten of a second: thirds (1000/3 ms) and
        // 5/8 s (reduced to 625 ms before the count is multiplied)
        {runner::time_limit(std::chrono::duration<long, std::ratio<1, 3>>(7)).milliseconds, 2333},
        {runner::time_limit(std::chrono::duration<std::int64_t, std::ratio<5, 8>>(std::int64_t{1} << 51)).milliseconds,
         std::int64_t{625} << 51},
    };
    for (const auto& c : cases) EXPECT_EQ(c.given, c.expected);
}

TEST(time_limit_option, reaches_the_record) {
    const runner::detail::registration entry = runner::detail::with_options(runner::time_limit(1500ms));
    ASSERT_TRUE(entry.test.time_limit_ms.has_value());
    EXPECT_EQ(*entry.test.time_limit_ms, 1500);
    EXPECT_FALSE(runner::detail::with_options().test.time_limit_ms.has_value());
}

}  // namespace
