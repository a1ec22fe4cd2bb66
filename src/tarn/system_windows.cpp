#include "tarn/system.hpp"

#include <fcntl.h>
#include <io.h>

#include <cstdio>

#include <windows.h>
#include <shellapi.h>

#include "runner/text.hpp"
#include "support/files.hpp"

namespace tarn {

void prepare_standard_streams() {
    _setmode(_fileno(stdin), _O_BINARY);
    _setmode(_fileno(stdout), _O_BINARY);
    _setmode(_fileno(stderr), _O_BINARY);
}

std::vector<std::string> command_line_arguments(int argc, char** argv) {
    int count = 0;
    LPWSTR* wide = ::CommandLineToArgvW(::GetCommandLineW(), &count);
    std::vector<std::string> arguments;
    if (wide == nullptr) {
        // Cannot happen short of exhausted memory; the ANSI form beats nothing.
        for (int i = 1; i < argc; ++i) arguments.emplace_back(argv[i]);
        return arguments;
    }
    for (int i = 1; i < count; ++i) arguments.push_back(runner::utf16_to_utf8_lossy(wide[i]));
    ::LocalFree(wide);
    return arguments;
}

std::optional<std::filesystem::path> current_executable() {
    std::wstring buffer(MAX_PATH, L'\0');
    for (;;) {
        const DWORD length = ::GetModuleFileNameW(nullptr, buffer.data(), static_cast<DWORD>(buffer.size()));
        if (length == 0) return std::nullopt;
        if (length < buffer.size()) {
            buffer.resize(length);
            return std::filesystem::path(buffer);
        }
        if (buffer.size() >= 32768) return std::nullopt;
        buffer.resize(buffer.size() * 2);
    }
}

std::optional<std::filesystem::path> home_directory() {
    if (auto home = support::environment_path("USERPROFILE")) return home;
    return support::environment_path("HOME");
}

}  // namespace tarn
