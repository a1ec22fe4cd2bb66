#pragma once
// Checks of a value against a matcher: what the value must be like, said
// once, with a failure that says it back.
//
//   REQUIRE_THAT(value, matcher [, fmt...])
//   CHECK_THAT(value, matcher [, fmt...])
//         "expected `value` to <what the matcher wants>[: message]\n  value: V"
//
//   runner::contains(x)             a text holding the text x, or a range holding an element == x
//                                     "contain \"x\"", "contain 3"
//   runner::starts_with(text)       "start with \"text\""
//   runner::ends_with(text)         "end with \"text\""
//   runner::matches_regex(pattern)  the whole text matches the ECMAScript regular expression
//                                     "match the regular expression \"pattern\""
//   runner::elements_in_any_order(a, b, ...)
//                                   a range holding exactly these elements, in any order
//                                   (each as often as it is given)
//                                     "hold the elements [a, b] in any order"
//
// A matcher of your own is any type with `bool matches(const T&) const`
// and `std::string describe() const` (the words after "expected `value` to").

#include <concepts>
#include <cstddef>
#include <source_location>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <vector>

#include "runner/check.hpp"
#include "runner/debug.hpp"

namespace runner {

template <class Matcher, class Value>
concept matcher_for = requires(const Matcher& matcher, const Value& value) {
    { matcher.matches(value) } -> std::convertible_to<bool>;
    { matcher.describe() } -> std::convertible_to<std::string>;
};

namespace detail {

template <class T>
concept text_like = std::convertible_to<const T&, std::string_view>;

// "expected `expression` to <wanted>[: message]\n  value: <shown>"
std::string that_report(std::string_view expression, std::string_view wanted, std::string_view shown,
                        std::string_view message);

// Whether the whole of `text` matches `pattern`; fails at `where` when the
// pattern is not a regular expression.
bool whole_match(std::string_view pattern, std::string_view text, const std::source_location& where);

template <class Needle>
class contains_matcher {
public:
    explicit contains_matcher(Needle needle) : needle_(std::move(needle)) {}

    template <class Value>
    bool matches(const Value& value) const {
        if constexpr (text_like<Value> && text_like<Needle>) {
            return std::string_view(value).find(std::string_view(needle_)) != std::string_view::npos;
        } else {
            for (const auto& element : value) {
                if (element == needle_) return true;
            }
            return false;
        }
    }
    std::string describe() const { return "contain " + debug(needle_); }

private:
    Needle needle_;
};

class affix_matcher {
public:
    affix_matcher(std::string affix, bool at_start) : affix_(std::move(affix)), at_start_(at_start) {}
    bool matches(std::string_view text) const { return at_start_ ? text.starts_with(affix_) : text.ends_with(affix_); }
    std::string describe() const { return (at_start_ ? "start with " : "end with ") + debug(affix_); }

private:
    std::string affix_;
    bool at_start_;
};

class regex_matcher {
public:
    regex_matcher(std::string pattern, std::source_location where) : pattern_(std::move(pattern)), where_(where) {}
    bool matches(std::string_view text) const { return whole_match(pattern_, text, where_); }
    std::string describe() const { return "match the regular expression " + debug(pattern_); }

private:
    std::string pattern_;
    std::source_location where_;
};

template <class Element>
class any_order_matcher {
public:
    explicit any_order_matcher(std::vector<Element> wanted) : wanted_(std::move(wanted)) {}

    template <class Range>
    bool matches(const Range& value) const {
        std::vector<bool> taken(wanted_.size(), false);
        std::size_t count = 0;
        for (const auto& element : value) {
            ++count;
            bool found = false;
            for (std::size_t i = 0; i < wanted_.size() && !found; ++i) {
                if (!taken[i] && element == wanted_[i]) taken[i] = found = true;
            }
            if (!found) return false;
        }
        return count == wanted_.size();
    }
    std::string describe() const { return "hold the elements " + debug(wanted_) + " in any order"; }

private:
    std::vector<Element> wanted_;
};

// A text matcher keeps its own copy of the text: a matcher may outlive the
// temporary it was made from.
template <class T>
using kept = std::conditional_t<text_like<T>, std::string, std::remove_cvref_t<T>>;

}  // namespace detail

template <class Needle>
detail::contains_matcher<detail::kept<Needle>> contains(const Needle& needle) {
    return detail::contains_matcher<detail::kept<Needle>>(detail::kept<Needle>(needle));
}

inline detail::affix_matcher starts_with(std::string_view text) { return {std::string(text), true}; }
inline detail::affix_matcher ends_with(std::string_view text) { return {std::string(text), false}; }
inline detail::regex_matcher matches_regex(std::string_view pattern,
                                           std::source_location where = std::source_location::current()) {
    return detail::regex_matcher(std::string(pattern), where);
}

template <class First, class... Rest>
detail::any_order_matcher<detail::kept<First>> elements_in_any_order(const First& first, const Rest&... rest) {
    using element = detail::kept<First>;
    return detail::any_order_matcher<element>(std::vector<element>{element(first), element(rest)...});
}

}  // namespace runner

#define RUNNER_DETAIL_THAT(failed, value, matcher, ...)                                                     \
    do {                                                                                                    \
        const auto& runner_value_ = (value);                                                                \
        const auto& runner_matcher_ = (matcher);                                                            \
        static_assert(::runner::matcher_for<std::remove_cvref_t<decltype(runner_matcher_)>,                 \
                                            std::remove_cvref_t<decltype(runner_value_)>>,                  \
                      "the second argument of REQUIRE_THAT / CHECK_THAT must be a matcher of the value");  \
        if (!runner_matcher_.matches(runner_value_))                                                        \
            failed(::runner::detail::that_report(#value, runner_matcher_.describe(),                        \
                                                 ::runner::debug(runner_value_), RUNNER_DETAIL_MESSAGE(__VA_ARGS__))); \
    } while (false)

#define REQUIRE_THAT(value, matcher, ...) RUNNER_DETAIL_THAT(::runner::fail, value, matcher __VA_OPT__(, ) __VA_ARGS__)
#define CHECK_THAT(value, matcher, ...) \
    RUNNER_DETAIL_THAT(::runner::detail::check_failed, value, matcher __VA_OPT__(, ) __VA_ARGS__)
