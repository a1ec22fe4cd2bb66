#pragma once
// The debug form of a value, as comparison reports and failure messages show
// it: texts quoted and escaped, integers in signed decimal, optionals as
// Some(...) or None, and any type with a `debug_string` found by lookup.

#include <concepts>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>
#include <type_traits>

#include "runner/text.hpp"

namespace runner {

template <class T>
concept has_debug_string = requires(const T& value) {
    { debug_string(value) } -> std::convertible_to<std::string>;
};

inline std::string debug(std::string_view text) { return quote(text); }
inline std::string debug(const char* text) { return quote(text); }
inline std::string debug(const std::string& text) { return quote(text); }
inline std::string debug(bool value) { return value ? "true" : "false"; }
template <std::integral T>
    requires(!std::same_as<T, bool>)
std::string debug(T value) {
    return std::to_string(value);
}
std::string debug(const std::filesystem::path& path);
std::string debug(const std::error_code& code);

template <class T>
    requires has_debug_string<T>
std::string debug(const T& value) {
    return debug_string(value);
}

template <class T>
std::string debug(const std::optional<T>& value) {
    if (!value) return "None";
    return "Some(" + debug(*value) + ")";
}

inline std::string debug(std::nullopt_t) { return "None"; }

}  // namespace runner
