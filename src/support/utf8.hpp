#pragma once
#include <string>
#include <string_view>

namespace support {

// Decodes bytes as UTF-8, replacing each maximal ill-formed subsequence (as
// the Unicode standard defines it for U+FFFD substitution) by one U+FFFD.
// Valid UTF-8 comes back unchanged. Never fails.
std::string decode_utf8_lossy(std::string_view bytes);

}  // namespace support
