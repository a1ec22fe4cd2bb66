#pragma once
// The runner's side of exit checks (runner/exit_check.hpp): counting them
// in each test, and the child that runs one check's statement.

#include <string>
#include <string_view>

namespace runner {

// On a test's thread, as its body starts: its exit checks count from one.
void start_counting_exit_checks();

// In a child started for an exit check: `ordinal` (as the parent counted,
// in text) names the check whose statement runs; `verdict` is the channel
// on which the child says that the statement returned or threw.
void run_exit_check_here(std::string_view ordinal, std::string verdict);

}  // namespace runner
