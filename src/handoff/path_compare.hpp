#pragma once
// Lexical path comparison: path texts split into components and compared
// without touching the file system or allocating.

#include <cstddef>
#include <filesystem>
#include <optional>
#include <string_view>

namespace handoff::detail {

// Windows text has prefixes and two separators; POSIX text has "/" only.
// Both styles are built for char, char16_t and wchar_t units, so either is
// testable on any platform.
enum class path_style { windows, posix };

enum class prefix_kind { verbatim, verbatim_unc, verbatim_disk, device, unc, disk };

enum class component_kind { prefix, root, current_dir, parent_dir, normal };

template <class Char>
struct path_prefix {
    prefix_kind kind = prefix_kind::disk;
    std::size_t size = 0;  // code units of the text that the prefix spans
    // Verbatim or device name, UNC server, or the one-unit drive letter.
    std::basic_string_view<Char> name;
    std::basic_string_view<Char> share;  // UNC kinds only

    bool verbatim() const noexcept {
        return kind == prefix_kind::verbatim || kind == prefix_kind::verbatim_unc || kind == prefix_kind::verbatim_disk;
    }
};

// The prefix at the start of Windows path text, if any.
template <class Char>
std::optional<path_prefix<Char>> parse_prefix(std::basic_string_view<Char> text) noexcept;

template <class Char>
struct path_component {
    component_kind kind = component_kind::normal;
    std::basic_string_view<Char> name;  // normal components only
    path_prefix<Char> prefix;           // prefix components only
};

// Equal kinds and, for a prefix, the parts its kind shares (drive letters
// without regard to ASCII case); for a normal name, identical units.
template <class Char>
bool components_equal(const path_component<Char>& first, const path_component<Char>& second) noexcept;

// The components of a path from the last towards the first; views into the
// text, which must outlive the iterator.
template <class Char>
class reverse_components {
public:
    reverse_components(std::basic_string_view<Char> text, path_style style) noexcept;

    // The next component towards the start; nothing once past the first.
    std::optional<path_component<Char>> next() noexcept;

private:
    enum class stage { names, root, prefix, done };

    bool separates(Char unit) const noexcept;

    std::basic_string_view<Char> text_;
    std::optional<path_prefix<Char>> prefix_;
    std::size_t names_begin_ = 0;
    std::size_t cursor_ = 0;
    bool slash_separates_ = true;
    bool backslash_separates_ = true;
    bool has_root_ = false;
    bool every_dot_counts_ = false;    // after a verbatim prefix
    bool leading_dot_counts_ = false;  // neither prefix nor root
    stage stage_ = stage::names;
};

template <class Char>
bool paths_equal(std::basic_string_view<Char> first, std::basic_string_view<Char> second,
                 path_style style) noexcept;

// The comparison in the style of the platform's native path text.
bool native_paths_equal(const std::filesystem::path& first,
                        const std::filesystem::path& second) noexcept;

}  // namespace handoff::detail
