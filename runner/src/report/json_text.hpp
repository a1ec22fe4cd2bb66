#pragma once
// JSON string bodies.

#include <string>
#include <string_view>

namespace runner {

// `text` as the body of a JSON string (without the quotes): quote,
// backslash and control characters escaped, everything else as it is.
std::string escape_json(std::string_view text);
// The same, appended to `escaped`.
void append_json_escaped(std::string_view text, std::string& escaped);

}  // namespace runner
