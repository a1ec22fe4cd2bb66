#include <windows.h>
#include <io.h>

#include <cstdio>

#include "os/terminal.hpp"

namespace runner::os {
namespace {

// Console state for colours when the console does not take escape sequences.
struct console_colors {
    HANDLE handle = INVALID_HANDLE_VALUE;
    bool escapes = false;
    WORD original = FOREGROUND_RED | FOREGROUND_GREEN | FOREGROUND_BLUE;
};

// Of the console behind `out`, the report's stream (standard output, or its
// private duplicate once standard output leads into the capture's pipe).
const console_colors& colors(std::FILE* out) {
    static const console_colors state = [out] {
        console_colors s;
        s.handle = reinterpret_cast<HANDLE>(_get_osfhandle(_fileno(out)));
        DWORD mode = 0;
        if (::GetConsoleMode(s.handle, &mode)) {
            s.escapes = ::SetConsoleMode(s.handle, mode | ENABLE_VIRTUAL_TERMINAL_PROCESSING) != 0;
            CONSOLE_SCREEN_BUFFER_INFO info;
            if (::GetConsoleScreenBufferInfo(s.handle, &info)) s.original = info.wAttributes;
        } else {
            s.escapes = true;  // not a console: a terminal emulator or a file
        }
        return s;
    }();
    return state;
}

}  // namespace

bool stdout_is_terminal() {
    DWORD mode = 0;
    return ::GetConsoleMode(::GetStdHandle(STD_OUTPUT_HANDLE), &mode) != 0;
}

bool set_stdout_color(std::FILE* out, int color) {
    const console_colors& console = colors(out);
    if (console.escapes) return write_color_escape(out, color);
    if (std::fflush(out) != 0) return false;
    WORD attributes = console.original;
    if (color >= 0) {
        // Terminal colour numbers: bit 0 red, bit 1 green, bit 2 blue.
        attributes = static_cast<WORD>((console.original & ~0x0F) | FOREGROUND_INTENSITY |
                                       ((color & 1) ? FOREGROUND_RED : 0) | ((color & 2) ? FOREGROUND_GREEN : 0) |
                                       ((color & 4) ? FOREGROUND_BLUE : 0));
    }
    ::SetConsoleTextAttribute(console.handle, attributes);
    return true;
}

}  // namespace runner::os
