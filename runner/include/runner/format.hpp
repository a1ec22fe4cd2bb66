#pragma once
// Message formatting: each "{}" takes the next argument's display form;
// "{{" and "}}" stand for braces. The count of "{}" is checked against
// the arguments at compile time.

#include <concepts>
#include <cstdint>
#include <initializer_list>
#include <string>
#include <string_view>
#include <type_traits>

namespace runner {

namespace detail {

// The character of the platform's own spelling of paths.
#ifdef _WIN32
using path_char = wchar_t;
#else
using path_char = char;
#endif

// A std::filesystem::path, known by what it offers, so that a source needs
// <filesystem> only when it uses paths.
template <class T>
concept filesystem_path = requires(const T& path) {
    { path.native() } -> std::same_as<const std::basic_string<path_char>&>;
    path.u8string();
    path.lexically_normal();
    path.has_root_directory();
};

// A path's display form, from its native spelling.
std::string display_path(std::basic_string_view<path_char> native);

}  // namespace detail

// The display form: text as it is, numbers in decimal, booleans as words,
// paths in UTF-8.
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
// The shortest text that reads back to the same value ("0.1", "nan", "-inf").
std::string display(float value);
std::string display(double value);
std::string display(long double value);
template <detail::filesystem_path Path>
std::string display(const Path& path) {
    return detail::display_path(path.native());
}

namespace detail {

std::string format_pieces(std::string_view pattern, std::initializer_list<std::string_view> arguments);

// The number of "{}" in `pattern`, read as format_pieces reads it.
constexpr std::size_t placeholder_count(std::string_view pattern) {
    std::size_t count = 0;
    for (std::size_t i = 0; i < pattern.size(); ++i) {
        const char c = pattern[i];
        if (c == '{' && i + 1 < pattern.size() && pattern[i + 1] == '}') {
            ++count;
            ++i;
        } else if ((c == '{' || c == '}') && i + 1 < pattern.size() && pattern[i + 1] == c) {
            ++i;
        }
    }
    return count;
}

}  // namespace detail

// A pattern checked when the program is compiled: it must hold one "{}" per
// argument, so that no argument is dropped and no text left out.
template <class... Args>
class format_string {
public:
    template <class Text>
        requires std::convertible_to<const Text&, std::string_view>
    consteval format_string(const Text& text) : text_(text) {
        if (detail::placeholder_count(text_) != sizeof...(Args)) {
            // Not a constant expression: the call does not compile.
            throw "runner::format: the number of {} placeholders differs from the number of arguments";
        }
    }
    constexpr std::string_view text() const { return text_; }

private:
    std::string_view text_;
};

template <class... Args>
std::string format(format_string<std::type_identity_t<Args>...> pattern, const Args&... arguments) {
    if constexpr (sizeof...(Args) == 0) {
        return detail::format_pieces(pattern.text(), {});
    } else {
        const std::string shown[] = {display(arguments)...};
        return [&]<std::size_t... I>(std::index_sequence<I...>) {
            return detail::format_pieces(pattern.text(), {std::string_view(shown[I])...});
        }(std::index_sequence_for<Args...>{});
    }
}

}  // namespace runner

// Pastes two tokens after expanding them: a name of its own for each use of
// a macro, as RUNNER_DETAIL_JOIN(prefix_, __COUNTER__).
#define RUNNER_DETAIL_JOIN2(a, b) a##b
#define RUNNER_DETAIL_JOIN(a, b) RUNNER_DETAIL_JOIN2(a, b)
