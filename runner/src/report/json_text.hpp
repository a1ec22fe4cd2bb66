#pragma once
// Text pieces of the machine-readable formats: JSON string bodies and times.

#include <string>
#include <string_view>

namespace runner {

// `text` as the body of a JSON string (without the quotes): quote,
// backslash and control characters escaped, everything else as it is.
std::string escape_json(std::string_view text);
// The same, appended to `escaped`.
void append_json_escaped(std::string_view text, std::string& escaped);

// Seconds as the shortest decimal that reads back to the same double, never
// with an exponent ("2", "0.0123456"). Non-finite values give "0".
std::string format_seconds(double seconds);

}  // namespace runner
