#pragma once
// Message formatting: each "{}" takes the next argument's display form;
// "{{" and "}}" stand for braces.

#include <concepts>
#include <cstdint>
#include <filesystem>
#include <initializer_list>
#include <string>
#include <string_view>
#include <type_traits>

namespace runner {

// The display form: text as it is, numbers in decimal, booleans as words.
inline std::string display(std::string_view text) { return std::string(text); }
inline std::string display(const char* text) { return text; }
inline std::string display(const std::string& text) { return text; }
inline std::string display(bool value) { return value ? "true" : "false"; }
inline std::string display(char c) { return std::string(1, c); }
template <std::integral T>
    requires(!std::same_as<T, bool> && !std::same_as<T, char>)
std::string display(T value) {
    return std::to_string(value);
}
std::string display(double value);
std::string display(const std::filesystem::path& path);

namespace detail {
std::string format_pieces(std::string_view pattern, std::initializer_list<std::string_view> arguments);
}

template <class... Args>
std::string format(std::string_view pattern, const Args&... arguments) {
    if constexpr (sizeof...(Args) == 0) {
        return detail::format_pieces(pattern, {});
    } else {
        const std::string shown[] = {display(arguments)...};
        return [&]<std::size_t... I>(std::index_sequence<I...>) {
            return detail::format_pieces(pattern, {std::string_view(shown[I])...});
        }(std::index_sequence_for<Args...>{});
    }
}

}  // namespace runner
