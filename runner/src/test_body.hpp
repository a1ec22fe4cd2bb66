#pragma once
// Running one test's body, on the calling thread, and judging how it ended:
// the same for a test run in-process and one run in a child of its own.

#include <chrono>
#include <memory>
#include <optional>
#include <string>

#include "capture_internal.hpp"
#include "report/events.hpp"

namespace runner {

// How a test's body ended.
struct body_outcome {
    std::optional<std::string> failure;  // the message it failed with, its failed checks first
    std::optional<std::string> skipped;  // the message it skipped itself with
    std::chrono::duration<double> time{};
};

// Runs the body of `test`, its output going into `buffer` when there is one.
body_outcome run_body(const test_case& test, const std::shared_ptr<detail::capture_buffer>& buffer);

// The result of a test whose body ended as `outcome`, by its should_fail
// mark. A skip counts only when no check failed before it.
test_result judge(const test_case& test, const body_outcome& outcome);

}  // namespace runner
