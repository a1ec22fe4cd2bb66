#pragma once
#include <string>
#include <string_view>

namespace support {

// The debug form of a text: in double quotes, with quotes, backslashes and
// control characters escaped ("\n", "\t", "\r", "\0", "\u{1b}"); everything
// else, non-ASCII included, is copied unchanged.
std::string quote(std::string_view text);

}  // namespace support
