#pragma once
// The environment of a child process: the inherited entries with the
// command's settings applied. Portable; the platform files read the
// inherited entries and build what their system call takes.

#include <algorithm>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace runner {

// The name of a "NAME=value" entry. Windows keeps per-drive directories in
// entries such as "=C:=C:\dir", whose name is "=C:".
template <class Char>
std::basic_string_view<Char> entry_name(std::basic_string_view<Char> entry) {
    return entry.substr(0, entry.find(Char('='), 1));
}

// The inherited entries that no setting names, then one "NAME=value" entry
// for each setting that no later setting of the same name replaces.
// `same_name(a, b)` compares two names as the system does.
template <class Char, class SameName>
std::vector<std::basic_string<Char>> merge_environment(
    std::vector<std::basic_string<Char>> inherited,
    const std::vector<std::pair<std::basic_string<Char>, std::basic_string<Char>>>& settings, SameName same_name) {
    using view = std::basic_string_view<Char>;
    auto is_set = [&](view name, std::size_t from) {
        return std::any_of(settings.begin() + from, settings.end(),
                           [&](const auto& setting) { return same_name(view(setting.first), name); });
    };
    std::vector<std::basic_string<Char>> entries;
    entries.reserve(inherited.size() + settings.size());
    for (auto& entry : inherited) {
        if (!is_set(entry_name(view(entry)), 0)) entries.push_back(std::move(entry));
    }
    for (std::size_t i = 0; i < settings.size(); ++i) {
        if (!is_set(settings[i].first, i + 1)) entries.push_back(settings[i].first + Char('=') + settings[i].second);
    }
    return entries;
}

// `entries` without those whose name is one of `names`.
template <class Char, class SameName>
std::vector<std::basic_string<Char>> without_entries(std::vector<std::basic_string<Char>> entries,
                                                     const std::vector<std::basic_string<Char>>& names,
                                                     SameName same_name) {
    using view = std::basic_string_view<Char>;
    std::erase_if(entries, [&](const std::basic_string<Char>& entry) {
        return std::any_of(names.begin(), names.end(),
                           [&](const auto& name) { return same_name(view(name), entry_name(view(entry))); });
    });
    return entries;
}

}  // namespace runner
