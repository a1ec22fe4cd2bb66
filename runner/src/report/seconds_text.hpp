#pragma once
// How the machine-readable formats (JSON's exec_time, JUnit's time) write a
// duration.

#include <string>

namespace runner {

// Seconds as the shortest decimal that reads back to the same double, never
// with an exponent ("2", "0.0123456"). Non-finite values give "0".
std::string format_seconds(double seconds);

}  // namespace runner
