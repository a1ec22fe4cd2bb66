#pragma once
// Paths as UTF-8 text, the encoding of everything the CLI reads and prints.

#include <filesystem>
#include <string>
#include <string_view>

namespace tarn {

// A path for printing; a part that is not valid Unicode becomes U+FFFD.
std::string to_utf8(const std::filesystem::path& path);

std::filesystem::path path_from_utf8(std::string_view text);

}  // namespace tarn
