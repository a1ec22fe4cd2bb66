#include "platform/json_reader.hpp"

#include <algorithm>
#include <optional>

#include "runner/text.hpp"

namespace platform {
namespace {

// nlohmann reports a failed final "expect end of input" as an ordinary syntax
// error; this suffix is how that case (a complete value, then more) shows.
constexpr std::string_view end_of_input_suffix = "; expected end of input";

// 1-based line and column of byte `offset` of `text`.
void locate(std::string_view text, std::size_t offset, json_error& error) {
    const std::string_view before = text.substr(0, offset);
    const std::size_t line_start = before.rfind('\n') + 1;  // 0 when on the first line
    error.line = 1 + static_cast<std::size_t>(std::ranges::count(before, '\n'));
    error.column = 1 + before.size() - line_start;
}

// The library's message reads "[json.exception.parse_error.101] parse error at
// line 1, column 2: syntax error ..."; keep the description after the
// location as the message. The position comes from the byte offset instead:
// the library's own column is 0 when the fault is a line feed.
json_error to_json_error(const json_value::parse_error& error, std::string_view text) {
    std::string_view what = error.what();
    json_error result;
    const auto at = what.find(" at line ");
    const auto colon = what.find(": ", at == std::string_view::npos ? 0 : at);
    result.message = std::string(colon == std::string_view::npos ? what : what.substr(colon + 2));
    if (result.message.ends_with(end_of_input_suffix)) result.message = "trailing characters";
    // `byte` counts the last character read, 1-based (the end of input too).
    locate(text, error.byte > 0 ? error.byte - 1 : 0, result);
    return result;
}

// A number too large for its type: the library names the number but gives
// no position, so find the number in the text.
json_error to_json_error(const json_value::exception& error, std::string_view text) {
    std::string_view what = error.what();
    if (const auto end_of_id = what.find("] "); end_of_id != std::string_view::npos) what.remove_prefix(end_of_id + 2);
    json_error result{std::string(what)};
    const auto open = what.find('\'');
    const auto close = what.rfind('\'');
    const auto at = open < close ? text.find(what.substr(open + 1, close - open - 1)) : std::string_view::npos;
    locate(text, at == std::string_view::npos ? 0 : at, result);
    return result;
}

// The offset of the first bracket that opens level `max_depth + 1`, if any.
// Only brackets outside strings count; whether the text is JSON at all is
// left to the parser.
std::optional<std::size_t> too_deep_at(std::string_view text, std::size_t max_depth) {
    std::size_t depth = 0;
    bool in_string = false;
    for (std::size_t i = 0; i < text.size(); ++i) {
        const char c = text[i];
        if (in_string) {
            if (c == '\\') {
                ++i;
            } else if (c == '"') {
                in_string = false;
            }
        } else if (c == '"') {
            in_string = true;
        } else if (c == '[' || c == '{') {
            if (++depth > max_depth) return i;
        } else if ((c == ']' || c == '}') && depth > 0) {
            --depth;
        }
    }
    return std::nullopt;
}

}  // namespace

std::string debug_string(const json_error& error) {
    return "Error(" + runner::quote(error.message) + ", line: " + std::to_string(error.line) +
           ", column: " + std::to_string(error.column) + ")";
}

expected<json_value, json_error> parse_json(std::string_view text, std::size_t max_depth) {
    if (const auto at = too_deep_at(text, max_depth)) {
        json_error error{"nested too deeply"};
        locate(text, *at, error);
        return unexpected(std::move(error));
    }
    try {
        json_value value = json_value::parse(text.begin(), text.end());
        // The library stops at a NUL byte as if the text ended there. Valid
        // JSON holds none outside the value (inside, it must be escaped).
        if (const auto nul = text.find('\0'); nul != std::string_view::npos) {
            json_error error{"trailing characters"};
            locate(text, nul, error);
            return unexpected(std::move(error));
        }
        return value;
    } catch (const json_value::parse_error& error) {
        return unexpected(to_json_error(error, text));
    } catch (const json_value::exception& error) {
        return unexpected(to_json_error(error, text));
    }
}

}  // namespace platform
