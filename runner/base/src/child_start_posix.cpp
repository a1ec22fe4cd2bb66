/*
 * Turns strings into the null-ended pointer array that exec-style calls expect, and builds a
 * child's environment from this process's own.
 */
#include "runner/child_start.hpp"

#include <functional>

#include "runner/environment.hpp"

extern "C" char** environ;

namespace runner {

std::vector<char*> pointers_to(std::vector<std::string>& texts) {
    std::vector<char*> pointers;
    pointers.reserve(texts.size() + 1);
    // These pointers stay valid only while `texts` lives and its strings are left alone.
    for (std::string& text : texts) pointers.push_back(text.data());
    pointers.push_back(nullptr);
    return pointers;
}

std::vector<std::string> child_environment(const environment_settings& settings,
                                           const std::vector<std::string>& removed) {
    std::vector<std::string> inherited;
    for (char** entry = environ; entry != nullptr && *entry != nullptr; ++entry) inherited.emplace_back(*entry);
    // Removal comes before the merge, so a name in both `removed` and `settings` loses just its
    // inherited entry.
    return merge_environment(without_entries(std::move(inherited), removed, std::equal_to<>()), settings,
                             std::equal_to<>());
}

}  // namespace runner
