/*
 * Words the report of a failed matcher and checks a text against a regular expression.
 */
#include "runner/matchers.hpp"

#include <regex>

#include "runner/format.hpp"

namespace runner::detail {

std::string that_report(std::string_view expression, std::string_view wanted, std::string_view shown,
                        std::string_view message) {
    return format("expected `{}` to {}{}{}\n  value: {}", expression, wanted, message.empty() ? "" : ": ", message,
                  shown);
}

bool whole_match(std::string_view pattern, std::string_view text, const std::source_location& where) {
    std::regex compiled;
    try {
        compiled.assign(pattern.begin(), pattern.end());
    } catch (const std::regex_error& error) {
        fail(format("{} is not a regular expression: {}", debug(pattern), error.what()), where);
    }
    // regex_match asks the pattern to cover the entire text: `b` does not match `abc`, though
    // regex_search would find it there.
    return std::regex_match(text.begin(), text.end(), compiled);
}

}  // namespace runner::detail
