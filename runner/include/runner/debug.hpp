#pragma once
// The debug form of a value, as comparison reports and failure messages show
// it: texts quoted and escaped, integers in signed decimal, floating-point
// numbers as the shortest text that reads back to the same value ("0.1",
// "nan", "-inf"), enumerations as their number, optionals as Some(...) or None, any type with a
// `debug_string` found by lookup, and "{?}" for a value with no debug form.

#include <concepts>
#include <cstddef>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>
#include <type_traits>

#include "runner/format.hpp"
#include "runner/text.hpp"

namespace runner {

template <class T>
concept has_debug_string = requires(const T& value) {
    { debug_string(value) } -> std::convertible_to<std::string>;
};

std::string debug(const std::filesystem::path& path);
std::string debug(const std::error_code& code);
inline std::string debug(std::nullopt_t) { return "None"; }

// One template rather than overloads, so that no value reaches a form
// through a conversion (a double or a pointer through bool).
template <class T>
std::string debug(const T& value) {
    if constexpr (std::same_as<T, bool>) {
        return value ? "true" : "false";
    } else if constexpr (std::integral<T>) {
        return std::to_string(value);
    } else if constexpr (std::floating_point<T>) {
        return display(value);
    } else if constexpr (std::is_enum_v<T>) {
        return std::to_string(static_cast<std::underlying_type_t<T>>(value));
    } else if constexpr (has_debug_string<T>) {
        return debug_string(value);
    } else if constexpr (std::same_as<T, std::nullptr_t>) {
        return "nullptr";
    } else if constexpr (std::is_pointer_v<T> && std::convertible_to<T, const char*>) {
        return value == nullptr ? "nullptr" : quote(value);
    } else if constexpr (std::convertible_to<const T&, std::string_view>) {
        return quote(std::string_view(value));
    } else {
        return "{?}";
    }
}

template <class T>
std::string debug(const std::optional<T>& value) {
    if (!value) return "None";
    return "Some(" + debug(*value) + ")";
}

}  // namespace runner
