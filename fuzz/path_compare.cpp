// The lexical path comparison on arbitrary texts, in both styles and all
// three unit types: reflexive, symmetric, transitive; the fast check for
// identical texts never changes the answer of the component walk; the units'
// width changes nothing; and a path equals the text rebuilt from its own
// components (dropped empty names and interior dots make no difference).
//
// Input: a style byte, then up to three paths separated by NUL bytes.

#include <optional>
#include <string>
#include <string_view>

#include "fuzz_check.hpp"
#include "handoff/path_compare.hpp"

namespace {

using handoff::detail::component_kind;
using handoff::detail::path_style;

template <class Char>
std::basic_string<Char> widen(std::string_view text) {
    std::basic_string<Char> wide;
    for (const char c : text) wide.push_back(static_cast<Char>(static_cast<unsigned char>(c)));
    return wide;
}

// The comparison without its fast check: both component walks, pairwise.
template <class Char>
bool walk_equal(std::basic_string_view<Char> a, std::basic_string_view<Char> b, path_style style) {
    handoff::detail::reverse_components<Char> x(a, style);
    handoff::detail::reverse_components<Char> y(b, style);
    for (;;) {
        const auto p = x.next();
        const auto q = y.next();
        if (!p || !q) return !p && !q;
        if (!handoff::detail::components_equal(*p, *q)) return false;
    }
}

// The path written again from its components: the prefix as written, a
// backslash (or slash) for the root, names joined by the separator.
std::string rebuilt(std::string_view text, path_style style) {
    const char separator = style == path_style::windows ? '\\' : '/';
    handoff::detail::reverse_components<char> walk(text, style);
    std::string prefix;
    bool root = false;
    std::vector<std::string> names;
    while (const auto part = walk.next()) {
        switch (part->kind) {
            case component_kind::prefix: prefix = std::string(text.substr(0, part->prefix.size)); break;
            case component_kind::root: root = true; break;
            case component_kind::current_dir: names.insert(names.begin(), "."); break;
            case component_kind::parent_dir: names.insert(names.begin(), ".."); break;
            case component_kind::normal: names.insert(names.begin(), std::string(part->name)); break;
        }
    }
    std::string result = prefix;
    if (root) result += separator;
    for (std::size_t i = 0; i < names.size(); ++i) {
        if (i > 0) result += separator;
        result += names[i];
    }
    return result;
}

template <class Char>
bool equal_as(std::string_view a, std::string_view b, path_style style) {
    const auto x = widen<Char>(a);
    const auto y = widen<Char>(b);
    return handoff::detail::paths_equal<Char>(x, y, style);
}

void check_pair(std::string_view a, std::string_view b, path_style style) {
    const bool equal = handoff::detail::paths_equal<char>(a, b, style);
    FUZZ_CHECK(equal == handoff::detail::paths_equal<char>(b, a, style), "not symmetric: '%.*s' '%.*s'",
               static_cast<int>(a.size()), a.data(), static_cast<int>(b.size()), b.data());
    FUZZ_CHECK(equal == walk_equal<char>(a, b, style), "fast check and walk disagree: '%.*s' '%.*s'",
               static_cast<int>(a.size()), a.data(), static_cast<int>(b.size()), b.data());
    FUZZ_CHECK(equal == equal_as<char16_t>(a, b, style) && equal == equal_as<wchar_t>(a, b, style),
               "the unit width changes the answer: '%.*s' '%.*s'", static_cast<int>(a.size()), a.data(),
               static_cast<int>(b.size()), b.data());
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size == 0) return 0;
    const path_style style = (data[0] & 1) != 0 ? path_style::posix : path_style::windows;
    auto paths = fuzz::split_at_nul(fuzz::as_text(data + 1, size - 1));
    paths.resize(3);

    for (const std::string& path : paths) {
        FUZZ_CHECK(handoff::detail::paths_equal<char>(path, path, style), "not reflexive: '%s'", path.c_str());
        FUZZ_CHECK(walk_equal<char>(path, path, style), "the walk of '%s' differs from itself", path.c_str());
        const std::string again = rebuilt(path, style);
        FUZZ_CHECK(handoff::detail::paths_equal<char>(path, again, style), "'%s' differs from its rebuilt '%s'",
                   path.c_str(), again.c_str());
    }
    check_pair(paths[0], paths[1], style);
    check_pair(paths[1], paths[2], style);
    check_pair(paths[0], paths[2], style);
    const bool ab = handoff::detail::paths_equal<char>(paths[0], paths[1], style);
    const bool bc = handoff::detail::paths_equal<char>(paths[1], paths[2], style);
    if (ab && bc) {
        FUZZ_CHECK(handoff::detail::paths_equal<char>(paths[0], paths[2], style), "not transitive: '%s' '%s' '%s'",
                   paths[0].c_str(), paths[1].c_str(), paths[2].c_str());
    }
    // Rebuilt paths compare as their originals do.
    FUZZ_CHECK(ab == handoff::detail::paths_equal<char>(rebuilt(paths[0], style), rebuilt(paths[1], style), style),
               "rebuilding changes the answer for '%s' '%s'", paths[0].c_str(), paths[1].c_str());
    return 0;
}
