/*
 * Converts paths to and from text and reports the process id; path_from_text keeps the bytes
 * unchecked, while path_text decodes them lossily.
 */
#include <unistd.h>

#include "support/files.hpp"
#include "support/utf8.hpp"

namespace support {

std::string path_text(const std::filesystem::path& path) { return decode_utf8_lossy(path.native()); }

std::filesystem::path path_from_text(std::string_view text) { return std::filesystem::path(std::string(text)); }

std::uint32_t current_process_id() noexcept { return static_cast<std::uint32_t>(::getpid()); }

}  // namespace support
