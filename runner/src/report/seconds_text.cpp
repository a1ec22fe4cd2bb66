#include "report/seconds_text.hpp"

#include <charconv>
#include <cmath>
#include <system_error>

namespace runner {

std::string format_seconds(double seconds) {
    // Readers choke on "nan" and "-0" alike; a clock never yields them anyway.
    if (!std::isfinite(seconds) || seconds == 0) return "0";
    // Fixed notation of a double needs at most 1 + 309 digits, or "0." and
    // 323 zeros before the shortest digits of a subnormal.
    char buffer[512];
    const auto [end, error] = std::to_chars(buffer, buffer + sizeof buffer, seconds, std::chars_format::fixed);
    if (error != std::errc{}) return "0";
    return std::string(buffer, end);
}

}  // namespace runner
