#pragma once
// The JSON reader: one whole text in, one value or a located error out.

#include <cstddef>
#include <limits>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "platform/expected.hpp"

namespace platform {

// A parsed JSON value. Objects keep their members in order of first
// appearance; a key that repeats keeps its last value at its first place.
using json_value = nlohmann::ordered_json;

struct json_error {
    std::string message;
    std::size_t line = 0;    // 1-based
    std::size_t column = 0;  // 1-based, in bytes
};

// Debug form: Error("<message>", line: L, column: C)
std::string debug_string(const json_error& error);

// Parses `text` as exactly one JSON value. Only whitespace may follow it;
// anything else gives the message "trailing characters". A key that repeats
// in an object keeps its last value, at the place where it first appeared.
// An array or object nested more than `max_depth` levels deep (the outermost
// is level 1) gives the message "nested too deeply" at its opening bracket,
// before anything is built: every level costs memory, so text from outside
// is read with a bound.
expected<json_value, json_error> parse_json(std::string_view text,
                                            std::size_t max_depth = std::numeric_limits<std::size_t>::max());

}  // namespace platform
