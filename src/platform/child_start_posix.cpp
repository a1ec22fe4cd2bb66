/*
 * Builds what an exec takes: an environment merged from this process's own and the settings, and a
 * null-terminated array of pointers into such texts.
 */
#include <string_view>
#include <utility>

#include "platform/child_start.hpp"
#include "runner/environment.hpp"

extern "C" char** environ;

namespace support {

std::vector<char*> pointers_to(std::vector<std::string>& texts) {
    std::vector<char*> pointers;
    pointers.reserve(texts.size() + 1);
    // Growing or changing a string afterwards may move its text and leave the pointer dangling.
    for (std::string& text : texts) pointers.push_back(text.data());
    pointers.push_back(nullptr);
    return pointers;
}

std::vector<std::string> child_environment(const std::vector<std::pair<std::string, std::string>>& settings) {
    std::vector<std::string> inherited;
    // environ itself can be null, for instance after clearenv().
    for (char** entry = environ; entry != nullptr && *entry != nullptr; ++entry) inherited.emplace_back(*entry);
    return runner::merge_environment(std::move(inherited), settings,
                             [](std::string_view a, std::string_view b) { return a == b; });
}

}  // namespace support
