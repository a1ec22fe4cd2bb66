#pragma once
// The debug form of a value, as comparison reports and failure messages show
// it:
//   texts                 quoted and escaped: "a\n"
//   integers, booleans    signed decimal, true / false
//   floating point        the shortest text that reads back to the same value ("0.1", "nan", "-inf")
//   enumerations          their number (unless they have a form of their own, below)
//   optionals             Some(...) or None
//   containers            [1, 2, 3]; sets {1, 2}; maps {"a": 1, "b": 2}
//   pairs, tuples         (1, "a")
//   variants              the form of the value they hold
//   a type of your own    its `debug_string(value)`, else its `operator<<`
// and "{?}" for a value with no debug form.
//
// `debug_string` is found by argument-dependent lookup alone: declare it in
// the namespace of the type it shows (for a type in the global namespace,
// there), before or after including the runner's headers. A `debug_string`
// elsewhere, say for a standard type, is never used, whatever the order.

#include <concepts>
#include <cstddef>
#include <iosfwd>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>

#include "runner/format.hpp"
#include "runner/text.hpp"

namespace runner {

namespace detail::lookup {

// Hides every debug_string outside the runner from the lookup below, so
// that only the namespaces of the value's type are searched.
void debug_string() = delete;

template <class T>
concept has_debug_string = requires(const T& value) {
    { debug_string(value) } -> std::convertible_to<std::string>;
};

template <class T>
std::string call_debug_string(const T& value) {
    return debug_string(value);
}

}  // namespace detail::lookup

template <class T>
concept has_debug_string = detail::lookup::has_debug_string<T>;

inline std::string debug(std::nullopt_t) { return "None"; }

namespace detail {

// A std::error_code, known by what it offers, so that a source needs
// <system_error> only when it uses them (a std::error_condition has no
// default_error_condition()).
template <class T>
concept error_code = requires(const T& code) {
    { code.value() } -> std::same_as<int>;
    { code.message() } -> std::same_as<std::string>;
    code.category().name();
    code.default_error_condition();
};

// "Os { code: 2, message: \"No such file or directory\" }"
std::string debug_error(int value, const std::string& message);

template <class T, template <class...> class Template>
inline constexpr bool specialises = false;
template <template <class...> class Template, class... Arguments>
inline constexpr bool specialises<Template<Arguments...>, Template> = true;

template <class T>
concept streamable = !std::is_pointer_v<T> && !std::is_array_v<T> &&
                     requires(std::ostream& out, const T& value) { out << value; };

template <class T>
concept iterable = std::is_array_v<T> || requires(const T& value) {
    value.begin();
    value.end();
};

template <class T>
concept keyed = requires {
    typename T::key_type;
    typename T::value_type;
};

template <class T>
concept mapping = keyed<T> && requires { typename T::mapped_type; };

template <class T>
concept tuple_like = requires { std::tuple_size<T>::value; };

template <class T>
concept variant_like = requires(const T& value) {
    { value.index() } -> std::convertible_to<std::size_t>;
    { value.valueless_by_exception() } -> std::convertible_to<bool>;
};

// Out of line, so that a test's source needs no stream header but the one
// its operator<< needs.
std::string streamed(const void* value, void (*write)(std::ostream&, const void*));

template <class T>
void write_streamed(std::ostream& out, const void* value) {
    out << *static_cast<const T*>(value);
}

}  // namespace detail

// One template rather than overloads, so that no value reaches a form
// through a conversion (a double or a pointer through bool).
template <class T>
std::string debug(const T& value) {
    if constexpr (detail::filesystem_path<T>) {
        return quote(display(value));
    } else if constexpr (detail::error_code<T>) {
        return detail::debug_error(value.value(), value.message());
    } else if constexpr (std::same_as<T, bool>) {
        return value ? "true" : "false";
    } else if constexpr (std::integral<T>) {
        return std::to_string(value);
    } else if constexpr (std::floating_point<T>) {
        return display(value);
    } else if constexpr (has_debug_string<T>) {
        return detail::lookup::call_debug_string(value);
    } else if constexpr (std::is_enum_v<T> && !detail::streamable<T>) {
        return std::to_string(static_cast<std::underlying_type_t<T>>(value));
    } else if constexpr (std::same_as<T, std::nullptr_t>) {
        return "nullptr";
    } else if constexpr (std::is_pointer_v<T> && std::convertible_to<T, const char*>) {
        return value == nullptr ? "nullptr" : quote(value);
    } else if constexpr (std::convertible_to<const T&, std::string_view>) {
        return quote(std::string_view(value));
    } else if constexpr (detail::specialises<T, std::optional>) {
        return value ? "Some(" + debug(*value) + ")" : std::string("None");
    } else if constexpr (detail::streamable<T>) {
        return detail::streamed(&value, &detail::write_streamed<T>);
    } else if constexpr (detail::iterable<T>) {
        constexpr bool braces = detail::keyed<T>;
        std::string text(1, braces ? '{' : '[');
        for (const auto& element : value) {
            if (text.size() > 1) text += ", ";
            if constexpr (detail::mapping<T>) {
                text += debug(element.first) + ": " + debug(element.second);
            } else {
                text += debug(element);
            }
        }
        return text + (braces ? '}' : ']');
    } else if constexpr (detail::tuple_like<T>) {
        return [&value]<std::size_t... I>(std::index_sequence<I...>) {
            std::string text = "(";
            ((text += (I == 0 ? "" : ", ") + debug(get<I>(value))), ...);
            return text + ")";
        }(std::make_index_sequence<std::tuple_size<T>::value>{});
    } else if constexpr (detail::variant_like<T>) {
        if (value.valueless_by_exception()) return "valueless";
        return visit([](const auto& held) { return debug(held); }, value);
    } else {
        return "{?}";
    }
}

}  // namespace runner
