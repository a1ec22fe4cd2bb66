#pragma once
// The runner's side of shared fixtures (runner/shared_fixture.hpp).

#include <string>
#include <string_view>
#include <vector>

namespace runner {

// Just before a test's body, on its thread: sets up every shared fixture
// that the test is for, unless it is; fails the test when one's set-up
// failed.
void set_up_shared_fixtures(std::string_view test_name);

// Once no test runs any more: tears down every shared fixture that was
// made, latest first; the message of each failed tear-down. With `output`,
// what the tear-downs write (failure reports included) is kept there
// instead of going to the standard streams.
std::vector<std::string> tear_down_shared_fixtures(std::string* output = nullptr);

}  // namespace runner
