/*
 * Converts between paths and UTF-8 text held in std::string, going through u8string so that the
 * platform's narrow encoding plays no part.
 */
#include "tarn/text.hpp"

#include <exception>

namespace tarn {

std::string to_utf8(const std::filesystem::path& path) {
    try {
        const std::u8string text = path.u8string();
        return std::string(text.begin(), text.end());
    } catch (const std::exception&) {
        // A Windows name with an unpaired surrogate: show it rather than nothing.
        std::string text;
        for (const auto unit : path.native()) {
            const auto code = static_cast<unsigned long>(unit);
            // Replaces every non-ASCII unit, even a valid one, so a proper surrogate pair shows as
            // two U+FFFD marks.
            text += code < 0x80 ? std::string(1, static_cast<char>(code)) : std::string("\xEF\xBF\xBD");
        }
        return text;
    }
}

std::filesystem::path path_from_utf8(std::string_view text) {
    return std::filesystem::path(std::u8string(text.begin(), text.end()));
}

}  // namespace tarn
