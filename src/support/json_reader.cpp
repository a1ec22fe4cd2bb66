#include "support/json_reader.hpp"

#include <cstdio>

#include "support/quote.hpp"

namespace support {
namespace {

// nlohmann reports a failed final "expect end of input" as an ordinary syntax
// error; this suffix is how that case (a complete value, then more) shows.
constexpr std::string_view end_of_input_suffix = "; expected end of input";

// The library's message reads "[json.exception.parse_error.101] parse error at
// line 1, column 2: syntax error ..."; keep the location as numbers and the
// description after it as the message.
json_error to_json_error(const nlohmann::json::parse_error& error) {
    std::string_view what = error.what();
    json_error result;
    const auto at = what.find(" at line ");
    if (at != std::string_view::npos) {
        unsigned long line = 0;
        unsigned long column = 0;
        if (std::sscanf(what.data() + at, " at line %lu, column %lu", &line, &column) == 2) {
            result.line = line;
            result.column = column;
        }
    }
    const auto colon = what.find(": ", at == std::string_view::npos ? 0 : at);
    result.message = std::string(colon == std::string_view::npos ? what : what.substr(colon + 2));
    if (result.message.ends_with(end_of_input_suffix)) result.message = "trailing characters";
    return result;
}

}  // namespace

std::string debug_string(const json_error& error) {
    return "Error(" + quote(error.message) + ", line: " + std::to_string(error.line) +
           ", column: " + std::to_string(error.column) + ")";
}

expected<nlohmann::json, json_error> parse_json(std::string_view text) {
    try {
        return nlohmann::json::parse(text.begin(), text.end());
    } catch (const nlohmann::json::parse_error& error) {
        return unexpected(to_json_error(error));
    }
}

}  // namespace support
