/*
 * Provides the runner's Windows services: UTF-8 arguments, paths and output, thread names, a
 * backtrace of module offsets, and console colours. Text is converted between UTF-8 and the UTF-16
 * that the wide calls use. colors() examines the console once and keeps the result;
 * set_stdout_color relies on it to choose between an escape sequence and console attributes.
 */
#include <windows.h>
#include <fcntl.h>
#include <io.h>
#include <shellapi.h>

#include <cstdlib>
#include <mutex>

#include "platform.hpp"
#include "runner/text.hpp"

namespace runner::platform {
namespace {

// Console state for colours when the console does not take escape sequences.
struct console_colors {
    HANDLE handle = INVALID_HANDLE_VALUE;
    bool escapes = false;
    // Stands in for the real attributes when they cannot be read.
    WORD original = FOREGROUND_RED | FOREGROUND_GREEN | FOREGROUND_BLUE;
};

// Initialised on the first call. The attributes found then are what a reset returns to, so that
// call must come before anything changes them.
const console_colors& colors() {
    static const console_colors state = [] {
        console_colors s;
        s.handle = ::GetStdHandle(STD_OUTPUT_HANDLE);
        DWORD mode = 0;
        if (::GetConsoleMode(s.handle, &mode)) {
            // A console may refuse this mode; the result decides which way set_stdout_color works.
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

void prepare_process() {
    // Reports are UTF-8 with bare line feeds, byte for byte.
    _setmode(_fileno(stdout), _O_BINARY);
    _setmode(_fileno(stderr), _O_BINARY);
    ::SetConsoleOutputCP(CP_UTF8);
}

// Ignores argc and argv and splits the process's UTF-16 command line instead, so characters
// outside the ANSI code page survive. Gives an empty list when the split fails.
std::vector<std::string> arguments(int, char**) {
    int count = 0;
    LPWSTR* wide = ::CommandLineToArgvW(::GetCommandLineW(), &count);
    std::vector<std::string> result;
    if (wide == nullptr) return result;
    result.reserve(static_cast<std::size_t>(count));
    for (int i = 0; i < count; ++i) result.push_back(utf16_to_utf8_lossy(wide[i]));
    ::LocalFree(wide);
    return result;
}

void set_thread_name(std::string_view name) {
    // SetThreadDescription exists from Windows 10 1607 on; look it up so the
    // runner still starts where it does not.
    using set_description_fn = HRESULT(WINAPI*)(HANDLE, PCWSTR);
    // Looked up once, on the first call; where the function is missing the thread simply stays
    // unnamed.
    static const auto set_description = reinterpret_cast<set_description_fn>(reinterpret_cast<void*>(
        ::GetProcAddress(::GetModuleHandleW(L"kernel32.dll"), "SetThreadDescription")));
    if (set_description != nullptr) set_description(::GetCurrentThread(), utf8_to_utf16(name).c_str());
}

std::uint64_t thread_id() { return ::GetCurrentThreadId(); }

std::string backtrace() {
    void* frames[62];
    const USHORT count = ::CaptureStackBackTrace(0, 62, frames, nullptr);
    std::string text = "stack backtrace:\n";
    for (USHORT i = 0; i < count; ++i) {
        HMODULE module = nullptr;
        wchar_t module_name[MAX_PATH] = L"?";
        // The flags make the call treat the argument as an address inside a module and leave the
        // module's reference count alone, so there is nothing to free. If no module is found,
        // `module` is null, the name stays "?" and the offset printed is the whole address.
        if (::GetModuleHandleExW(GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS | GET_MODULE_HANDLE_EX_FLAG_UNCHANGED_REFCOUNT,
                                 static_cast<LPCWSTR>(frames[i]), &module)) {
            ::GetModuleFileNameW(module, module_name, MAX_PATH);
        }
        // Long enough: two-digit index, 16 hex digits and the fixed text come to 26 characters.
        // The module name is added separately because it can be far longer.
        char line[64];
        // The offset is the address less the module's load address: 0x7ff61234 in a module at
        // 0x7ff60000 prints +0x1234.
        std::snprintf(line, sizeof line, "  %u: +0x%llx ", static_cast<unsigned>(i),
                      static_cast<unsigned long long>(static_cast<const char*>(frames[i]) -
                                                      reinterpret_cast<const char*>(module)));
        text += line;
        text += utf16_to_utf8_lossy(module_name);
        text += '\n';
    }
    return text;
}

// GetConsoleMode succeeds only on a console handle, so output sent to a file or pipe gives false.
bool stdout_is_terminal() {
    DWORD mode = 0;
    return ::GetConsoleMode(::GetStdHandle(STD_OUTPUT_HANDLE), &mode) != 0;
}

bool set_stdout_color(std::FILE* out, int color) {
    const console_colors& console = colors();
    if (console.escapes) {
        return write_color_escape(out, color);
    }
    // Attributes colour whatever reaches the console after they are set, so buffered text must go
    // out first or it would take the new colour.
    if (std::fflush(out) != 0) return false;
    WORD attributes = console.original;
    // Replaces the low four foreground bits and keeps the background: original 0x17 with colour 2
    // gives 0x10 | 0x08 | 0x02 = 0x1A. A negative colour leaves the original attributes in place.
    if (color >= 0) {
        // Terminal colour numbers: bit 0 red, bit 1 green, bit 2 blue.
        attributes = static_cast<WORD>((console.original & ~0x0F) | FOREGROUND_INTENSITY |
                                       ((color & 1) ? FOREGROUND_RED : 0) | ((color & 2) ? FOREGROUND_GREEN : 0) |
                                       ((color & 4) ? FOREGROUND_BLUE : 0));
    }
    ::SetConsoleTextAttribute(console.handle, attributes);
    return true;
}

// With `append` the existing contents are kept, otherwise the file is emptied. Binary mode keeps
// line feeds as written.
std::FILE* open_for_writing(const std::string& path, bool append) {
    // "N": not inherited by child processes.
    return ::_wfopen(utf8_to_utf16(path).c_str(), append ? L"abN" : L"wbN");
}

void advise_large_buffer(void*, std::size_t) {
    // Large pages need a privilege that test runs do not have.
}

}  // namespace runner::platform
