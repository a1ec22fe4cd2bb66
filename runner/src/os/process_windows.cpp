/*
 * Windows side of the process functions: prepares the output streams, fetches the arguments as
 * UTF-8 and names console events.
 */
#include <windows.h>
#include <fcntl.h>
#include <io.h>
#include <shellapi.h>

#include <cstdio>
#include <string>
#include <vector>

#include "os/process.hpp"
#include "runner/format.hpp"
#include "runner/text.hpp"

namespace runner::os {

void prepare_process() {
    // Reports are UTF-8 with bare line feeds, byte for byte.
    _setmode(_fileno(stdout), _O_BINARY);
    _setmode(_fileno(stderr), _O_BINARY);
    ::SetConsoleOutputCP(CP_UTF8);
}

// Ignores argv, which arrives in the ANSI code page and may have lost characters, and splits the
// wide command line instead.
std::vector<std::string> arguments(int, char**) {
    int count = 0;
    // The array and its strings are one block, so a single LocalFree releases them, after the
    // copies are made.
    LPWSTR* wide = ::CommandLineToArgvW(::GetCommandLineW(), &count);
    std::vector<std::string> result;
    // A failed split gives an empty list, without even the program's name.
    if (wide == nullptr) return result;
    result.reserve(static_cast<std::size_t>(count));
    for (int i = 0; i < count; ++i) result.push_back(utf16_to_utf8_lossy(wide[i]));
    ::LocalFree(wide);
    return result;
}

bool debugger_attached() { return ::IsDebuggerPresent() != 0; }

std::string describe_interruption(int interruption) {
    switch (interruption) {
        case CTRL_C_EVENT: return "Ctrl+C";
        case CTRL_BREAK_EVENT: return "Ctrl+Break";
        case CTRL_CLOSE_EVENT: return "the console was closed";
        case CTRL_LOGOFF_EVENT: return "the user logged off";
        case CTRL_SHUTDOWN_EVENT: return "the system shut down";
        default: return format("console event {}", interruption);
    }
}

}  // namespace runner::os
