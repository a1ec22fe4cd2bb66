#pragma once
// Command lines for Windows programs. Portable, so that it is tested
// everywhere.

#include <string>
#include <string_view>

namespace runner {

// One argument quoted so that the Windows C runtime's command-line parsing
// (and CommandLineToArgvW) gives it back unchanged.
std::string quote_windows_argument(std::string_view argument);

}  // namespace runner
