/*
 * Turns floating-point values and paths into text, and fills the "{}" places of a pattern with
 * arguments that are already text. Nothing here depends on the locale or keeps state between
 * calls.
 */
#include "runner/format.hpp"

#include <charconv>
#include <filesystem>
#include <type_traits>

namespace runner {

namespace {

template <class Float>
std::string shortest(Float value) {
    char buffer[64];
    const auto result = std::to_chars(buffer, buffer + sizeof buffer, value);
    // to_chars writes no terminating null, so the end pointer gives the length.
    return std::string(buffer, result.ptr);
}

}  // namespace

// Each type keeps its own overload: 0.1f gives "0.1", but widened to double it would give
// "0.10000000149011612".
std::string display(float value) { return shortest(value); }
std::string display(double value) { return shortest(value); }
std::string display(long double value) { return shortest(value); }

namespace detail {

static_assert(std::is_same_v<std::filesystem::path::value_type, path_char>);
static_assert(filesystem_path<std::filesystem::path>);

std::string display_path(std::basic_string_view<path_char> native) {
    const auto text = std::filesystem::path(native).u8string();
    return std::string(reinterpret_cast<const char*>(text.data()), text.size());
}

std::string format_pieces(std::string_view pattern, std::initializer_list<std::string_view> arguments) {
    std::string out;
    out.reserve(pattern.size());
    auto argument = arguments.begin();
    for (std::size_t i = 0; i < pattern.size(); ++i) {
        const char c = pattern[i];
        const char next = i + 1 < pattern.size() ? pattern[i + 1] : '\0';
        if (c == '{' && next == '}') {
            // A "{}" with no argument left yields nothing; surplus arguments are ignored.
            if (argument != arguments.end()) out += *argument++;
            ++i;
            continue;
        }
        out += c;
        // With argument "x", "{{{}}}" becomes "{x}"; a lone brace is copied unchanged.
        if ((c == '{' || c == '}') && next == c) ++i;  // "{{" or "}}"
    }
    return out;
}

}  // namespace detail
}  // namespace runner
