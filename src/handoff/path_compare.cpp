/*
 * Decides whether two path texts are equal by walking both from the last component to the first
 * and comparing step by step. The constructor of reverse_components parses the prefix once and
 * derives from it which characters separate, where the names begin and which dots count. next()
 * then moves a cursor down to that point and ends with the root and the prefix. Components are
 * views into the text, so nothing is copied. Names are compared as written: no case folding, and
 * ".." is not resolved.
 */
#include "handoff/path_compare.hpp"

#include <algorithm>
#include <type_traits>

namespace handoff::detail {
namespace {

template <class Char>
bool is_either_separator(Char c) noexcept {
    return c == '/' || c == '\\';
}

template <class Char>
bool is_ascii_letter(Char c) noexcept {
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z');
}

template <class Char>
Char ascii_lower(Char c) noexcept {
    return c >= 'A' && c <= 'Z' ? static_cast<Char>(c + ('a' - 'A')) : c;
}

// This form of std::equal also compares the lengths, so a mere start of the text does not match.
// Case counts: "unc" is not "UNC".
template <class Char>
bool is_text(std::basic_string_view<Char> text, std::string_view ascii) noexcept {
    return std::equal(text.begin(), text.end(), ascii.begin(), ascii.end());
}

// The name from `begin` up to the next separator (of the given test) or the end.
template <class Char, class Separates>
std::basic_string_view<Char> name_at(std::basic_string_view<Char> text, std::size_t begin,
                                     Separates separates) noexcept {
    // `begin` may equal the text size, which gives an empty name, but must not exceed it: substr
    // would throw, and that ends the process in a noexcept function. The callers check the size
    // before they step over a separator.
    std::size_t end = begin;
    while (end < text.size() && !separates(text[end])) ++end;
    return text.substr(begin, end - begin);
}

template <class Char>
bool is_backslash(Char c) noexcept {
    return c == '\\';
}

// Text after "\\?\": only the backslash separates here.
template <class Char>
path_prefix<Char> parse_verbatim(std::basic_string_view<Char> text) noexcept {
    constexpr std::size_t head = 4;
    const auto name = name_at(text, head, is_backslash<Char>);
    const std::size_t after_name = head + name.size();
    // In \\?\UNC\srv\share\x the server starts at 8, the share at 12, and the prefix spans 17
    // units, leaving the next backslash to be the root. Without a backslash after it, "UNC" is an
    // ordinary verbatim name.
    if (is_text(name, "UNC") && after_name < text.size()) {
        const std::size_t server_begin = after_name + 1;
        const auto server = name_at(text, server_begin, is_backslash<Char>);
        std::size_t end = server_begin + server.size();
        std::basic_string_view<Char> share;
        if (end < text.size()) {
            share = name_at(text, end + 1, is_backslash<Char>);
            end += 1 + share.size();
        }
        return {prefix_kind::verbatim_unc, end, server, share};
    }
    // The drive must be the whole name: \\?\C:x stays a plain verbatim prefix named "C:x".
    if (name.size() == 2 && is_ascii_letter(name[0]) && name[1] == ':') {
        return {prefix_kind::verbatim_disk, after_name, name.substr(0, 1), {}};
    }
    return {prefix_kind::verbatim, after_name, name, {}};
}

// Text after two separators, none of them verbatim: device or UNC.
template <class Char>
std::optional<path_prefix<Char>> parse_double_separator(std::basic_string_view<Char> text) noexcept {
    if (text.size() >= 4 && text[2] == '.' && is_either_separator(text[3])) {
        const auto name = name_at(text, 4, is_either_separator<Char>);
        return path_prefix<Char>{prefix_kind::device, 4 + name.size(), name, {}};
    }
    const auto server = name_at(text, 2, is_either_separator<Char>);
    const std::size_t after_server = 2 + server.size();
    // A server without a share is no prefix. The leading separators then act as a plain root, so
    // \\srv splits into a root and the name "srv".
    if (server.empty() || after_server == text.size()) return std::nullopt;
    const auto share = name_at(text, after_server + 1, is_either_separator<Char>);
    if (share.empty()) return std::nullopt;
    return path_prefix<Char>{prefix_kind::unc, after_server + 1 + share.size(), server, share};
}

}  // namespace

template <class Char>
std::optional<path_prefix<Char>> parse_prefix(std::basic_string_view<Char> text) noexcept {
    // Verbatim only with backslashes: "//?/" is a UNC prefix on server "?".
    if (text.size() >= 4 && is_backslash(text[0]) && is_backslash(text[1]) && text[2] == '?' && is_backslash(text[3])) {
        return parse_verbatim(text);
    }
    if (text.size() >= 2 && is_either_separator(text[0]) && is_either_separator(text[1])) {
        return parse_double_separator(text);
    }
    if (text.size() >= 2 && is_ascii_letter(text[0]) && text[1] == ':') {
        // A separator after the colon is not part of the prefix. It is what later tells C:\x,
        // which has a root, from C:x, which has none.
        return path_prefix<Char>{prefix_kind::disk, 2, text.substr(0, 1), {}};
    }
    return std::nullopt;
}

template <class Char>
bool components_equal(const path_component<Char>& first, const path_component<Char>& second) noexcept {
    if (first.kind != second.kind) return false;
    switch (first.kind) {
        case component_kind::normal:
            return first.name == second.name;
        case component_kind::prefix: {
            const auto& a = first.prefix;
            const auto& b = second.prefix;
            // The same place written in two kinds of prefix is unequal here: C:\x does not match
            // \\?\C:\x.
            if (a.kind != b.kind) return false;
            if (a.kind == prefix_kind::disk || a.kind == prefix_kind::verbatim_disk) {
                // Both parsers that make these kinds set the name to exactly one letter, so index
                // 0 exists.
                return ascii_lower(a.name[0]) == ascii_lower(b.name[0]);
            }
            return a.name == b.name && a.share == b.share;  // only UNC kinds have a share
        }
        case component_kind::root:
        case component_kind::current_dir:
        case component_kind::parent_dir:
            return true;
    }
    return false;
}

template <class Char>
reverse_components<Char>::reverse_components(std::basic_string_view<Char> text,
                                             path_style style) noexcept
    : text_(text), cursor_(text.size()) {
    if (style == path_style::windows) {
        prefix_ = parse_prefix(text);
        if (prefix_ && prefix_->verbatim()) {
            // After a verbatim prefix "/" is an ordinary character of a name, and "." is a
            // component wherever it stands.
            slash_separates_ = false;
            every_dot_counts_ = true;
        }
    } else {
        backslash_separates_ = false;
    }
    const std::size_t body = prefix_ ? prefix_->size : 0;
    // Only the separator right after the prefix is the root. For C:\a the body starts at 2 and the
    // names at 3.
    const bool written_root = body < text.size() && separates(text[body]);
    names_begin_ = body + (written_root ? 1 : 0);
    // UNC and device prefixes name a root of their own.
    has_root_ = written_root ||
                (prefix_ && (prefix_->kind == prefix_kind::unc || prefix_->kind == prefix_kind::device));
    // Makes "./a" differ from "a", while "a/./b" equals "a/b" because an inner dot is skipped.
    leading_dot_counts_ = !prefix_ && !has_root_;
}

template <class Char>
bool reverse_components<Char>::separates(Char c) const noexcept {
    return (slash_separates_ && c == '/') || (backslash_separates_ && is_backslash(c));
}

// Works through the stages names, root, prefix and done, and falls through to the next one when a
// stage has nothing to give. C:\a\b yields b, a, the root, then the prefix. The cursor never goes
// below names_begin_, so the units of the root and prefix are not read as names.
template <class Char>
std::optional<path_component<Char>> reverse_components<Char>::next() noexcept {
    while (stage_ == stage::names) {
        while (cursor_ > names_begin_ && separates(text_[cursor_ - 1])) --cursor_;
        // The loop above has dropped runs of separators, trailing ones included, so "a//b/" gives
        // the same components as "a/b".
        if (cursor_ == names_begin_) {
            stage_ = stage::root;
            break;
        }
        std::size_t begin = cursor_;
        while (begin > names_begin_ && !separates(text_[begin - 1])) --begin;
        const auto name = text_.substr(begin, cursor_ - begin);
        cursor_ = begin;
        // Handed out as it stands, without cancelling the name before it: "a/../b" is not equal to
        // "b".
        if (is_text(name, "..")) return path_component<Char>{component_kind::parent_dir, {}, {}};
        if (is_text(name, ".")) {
            const bool counts = every_dot_counts_ || (leading_dot_counts_ && begin == names_begin_);
            if (counts) return path_component<Char>{component_kind::current_dir, {}, {}};
            continue;
        }
        return path_component<Char>{component_kind::normal, name, {}};
    }
    if (stage_ == stage::root) {
        stage_ = stage::prefix;
        if (has_root_) return path_component<Char>{component_kind::root, {}, {}};
    }
    if (stage_ == stage::prefix) {
        stage_ = stage::done;
        if (prefix_) return path_component<Char>{component_kind::prefix, {}, *prefix_};
    }
    return std::nullopt;
}

template <class Char>
bool paths_equal(std::basic_string_view<Char> first, std::basic_string_view<Char> second,
                 path_style style) noexcept {
    // Identical texts carry the same prefix, verbatim or not: no split needed.
    if (first == second) return true;
    reverse_components<Char> a(first, style);
    reverse_components<Char> b(second, style);
    for (;;) {
        const auto x = a.next();
        const auto y = b.next();
        // Equal only if both run out in the same step. For "a/b" and "/a/b" the second still has
        // its root, so the result is false.
        if (!x || !y) return !x && !y;
        if (!components_equal(*x, *y)) return false;
    }
}

bool native_paths_equal(const std::filesystem::path& first,
                        const std::filesystem::path& second) noexcept {
    using native_unit = std::filesystem::path::value_type;
    // Wide native text is the Windows kind (UTF-16 units); narrow is POSIX bytes.
    constexpr path_style style =
        std::is_same_v<native_unit, wchar_t> ? path_style::windows : path_style::posix;
    return paths_equal<native_unit>(first.native(), second.native(), style);
}

// The template bodies are in this source file, so other source files can link only against the
// unit types instantiated here. A new unit type needs its own line below.
#define HANDOFF_PATH_COMPARE_INSTANTIATE(Char)                                                  \
    template std::optional<path_prefix<Char>> parse_prefix(std::basic_string_view<Char>) noexcept; \
    template bool components_equal(const path_component<Char>&, const path_component<Char>&)    \
        noexcept;                                                                               \
    template class reverse_components<Char>;                                                    \
    template bool paths_equal(std::basic_string_view<Char>, std::basic_string_view<Char>,       \
                              path_style) noexcept;

HANDOFF_PATH_COMPARE_INSTANTIATE(char)
HANDOFF_PATH_COMPARE_INSTANTIATE(char16_t)
HANDOFF_PATH_COMPARE_INSTANTIATE(wchar_t)

#undef HANDOFF_PATH_COMPARE_INSTANTIATE

}  // namespace handoff::detail
