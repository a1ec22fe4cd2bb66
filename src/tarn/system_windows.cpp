#include "tarn/system.hpp"

#include <fcntl.h>
#include <io.h>

#include <cstdio>

#include <windows.h>
#include <shellapi.h>

#include "runner/text.hpp"
#include "platform/files.hpp"
#include "platform/windows_handle.hpp"

namespace tarn {

// In text mode the C runtime would turn "\n" into "\r\n" on output and the reverse on input,
// changing message bytes.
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
    // A name cut short comes back as long as the buffer: ask for twice the room.
    auto name = platform::query_text([](wchar_t* buffer, DWORD size) {
        const DWORD length = ::GetModuleFileNameW(nullptr, buffer, size);
        return length < size ? length : size * 2;
    });
    if (!name) return std::nullopt;
    return std::filesystem::path(std::move(*name));
}

std::optional<std::uint64_t> process_start_token(process_id pid) {
    if (pid <= 0 || pid > 0xFFFFFFFF) return std::nullopt;
    const platform::unique_handle process(
        ::OpenProcess(PROCESS_QUERY_LIMITED_INFORMATION, FALSE, static_cast<DWORD>(pid)));
    FILETIME created{}, exited{}, kernel{}, user{};
    if (!process || !::GetProcessTimes(process.get(), &created, &exited, &kernel, &user)) return std::nullopt;
    const std::uint64_t token = (static_cast<std::uint64_t>(created.dwHighDateTime) << 32) | created.dwLowDateTime;
    if (token == 0) return std::nullopt;
    return token;
}

std::optional<std::filesystem::path> home_directory() {
    if (auto home = platform::environment_path("USERPROFILE")) return home;
    return platform::environment_path("HOME");
}

}  // namespace tarn
