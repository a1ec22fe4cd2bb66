#pragma once
// UTF-16 <-> UTF-8 for the Windows API calls (Windows only).

#include <string>
#include <string_view>

namespace tarn {

std::string wide_to_utf8(std::wstring_view text);
std::wstring utf8_to_wide(std::string_view text);

}  // namespace tarn
