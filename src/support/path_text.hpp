#pragma once
// A path as UTF-8 text for error messages.

#include <filesystem>
#include <string>

namespace support::detail {

inline std::string path_text(const std::filesystem::path& path) {
    const std::u8string text = path.u8string();
    return std::string(text.begin(), text.end());
}

}  // namespace support::detail
