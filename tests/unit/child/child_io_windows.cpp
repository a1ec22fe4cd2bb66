/*
 * Does the test child's work with Win32 calls on raw handles, converting between UTF-16 and the
 * UTF-8 that the rest of the child uses. Unlike a version relying on argv, it asks the system for
 * the command line and its own path, so start_self() does not depend on arguments() having run.
 * Failed output ends the process with 101, a failed start or announcement with 102.
 */
#include <windows.h>
#include <shellapi.h>

#include <cstdlib>
#include <cwchar>

#include "child_io.hpp"
#include "runner/text.hpp"

namespace test_child {

void write_all(stream target, std::string_view bytes) {
    HANDLE handle = GetStdHandle(target == stream::out ? STD_OUTPUT_HANDLE : STD_ERROR_HANDLE);
    while (!bytes.empty()) {
        DWORD written = 0;
        if (!WriteFile(handle, bytes.data(), static_cast<DWORD>(bytes.size()), &written, nullptr)) ExitProcess(101);
        bytes.remove_prefix(written);
    }
}

std::size_t read_stdin_to_end() {
    HANDLE handle = GetStdHandle(STD_INPUT_HANDLE);
    char buffer[4096];
    std::size_t total = 0;
    DWORD count = 0;
    while (ReadFile(handle, buffer, sizeof buffer, &count, nullptr) && count > 0) total += count;
    return total;  // ERROR_BROKEN_PIPE is end of file
}

// The command line as CommandLineToArgvW splits it, which is what the runner's
// quoting must survive; argv would be in the ANSI code page.
std::vector<std::string> arguments(int, char**) {
    int count = 0;
    LPWSTR* wide = CommandLineToArgvW(GetCommandLineW(), &count);
    std::vector<std::string> args;
    for (int i = 0; i < count; ++i) args.push_back(runner::utf16_to_utf8_lossy(wide[i]));
    LocalFree(wide);
    return args;
}

std::vector<std::string> environment_values(std::string_view name) {
    const std::wstring wide_name = runner::utf8_to_utf16(name);
    std::vector<std::string> values;
    wchar_t* block = GetEnvironmentStringsW();
    // The block is a run of null-terminated strings closed by an empty one, so each step skips the
    // text and its terminator.
    for (const wchar_t* entry = block; *entry != L'\0'; entry += std::wcslen(entry) + 1) {
        const std::wstring_view text = entry;
        // The search starts at index 1 because Windows keeps entries such as "=C:=C:\dir", whose
        // names begin with an equals sign; here the name is "=C:".
        const std::size_t equals = text.find(L'=', 1);
        if (equals == std::wstring_view::npos) continue;
        // TRUE ignores case, so "Path" matches "PATH". Lengths are passed because the name inside
        // the entry is not null-terminated.
        if (CompareStringOrdinal(text.data(), static_cast<int>(equals), wide_name.data(),
                                 static_cast<int>(wide_name.size()), TRUE) == CSTR_EQUAL) {
            values.push_back(runner::utf16_to_utf8_lossy(text.substr(equals + 1)));
        }
    }
    FreeEnvironmentStringsW(block);
    return values;
}

void start_self(const std::vector<std::string>& args) {
    wchar_t self[MAX_PATH];
    GetModuleFileNameW(nullptr, self, MAX_PATH);
    std::wstring line = L"\"" + std::wstring(self) + L"\"";
    // Arguments are joined without quoting, so one containing a space would arrive as two; the
    // program path is quoted because it may contain spaces.
    for (const std::string& arg : args) line += L" " + runner::utf8_to_utf16(arg);  // plain words only
    STARTUPINFOW startup{};
    startup.cb = sizeof startup;
    startup.dwFlags = STARTF_USESTDHANDLES;
    startup.hStdInput = GetStdHandle(STD_INPUT_HANDLE);
    startup.hStdOutput = GetStdHandle(STD_OUTPUT_HANDLE);
    startup.hStdError = GetStdHandle(STD_ERROR_HANDLE);
    PROCESS_INFORMATION started{};
    // Handle inheritance must be on for the standard handles set above to work in the copy.
    // CreateProcessW may write to the command line, so it gets the string's own buffer.
    if (!CreateProcessW(self, line.data(), nullptr, nullptr, TRUE, 0, nullptr, nullptr, &startup, &started)) {
        ExitProcess(102);
    }
    // Closing these handles does not end the copy; it only gives up this process's hold on it.
    CloseHandle(started.hThread);
    CloseHandle(started.hProcess);
}

void die_abnormally() { ExitProcess(0xC0000005); }  // the status of an access violation

std::string extra_descriptors() { return {}; }

// Wine does not hand a parent's error mode on to its children, so there the
// answer says nothing about the parent.
std::string crash_dialogs_off() {
    if ((::GetErrorMode() & SEM_NOGPFAULTERRORBOX) != 0) return "1";
    const HMODULE ntdll = ::GetModuleHandleW(L"ntdll.dll");
    // Wine's ntdll exports wine_get_version and the Windows one does not, which tells them apart.
    const bool wine = ntdll != nullptr && ::GetProcAddress(ntdll, "wine_get_version") != nullptr;
    return wine ? "not inherited under Wine" : "0";
}

void announce_and_hold(const std::string& path) {
    // Append-only access puts each write at the end of the file, and the sharing flags let several
    // children hold it open at once. OPEN_ALWAYS creates a missing file.
    HANDLE file = CreateFileW(runner::utf8_to_utf16(path).c_str(), FILE_APPEND_DATA,
                              FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr, OPEN_ALWAYS,
                              FILE_ATTRIBUTE_NORMAL, nullptr);
    const std::string line = std::to_string(GetCurrentProcessId()) + "\n";
    DWORD written = 0;
    if (file == INVALID_HANDLE_VALUE || !WriteFile(file, line.data(), static_cast<DWORD>(line.size()), &written, nullptr) ||
        written != line.size()) {
        ExitProcess(102);
    }
    // The file is closed before the endless wait, so a held child does not keep it open.
    CloseHandle(file);
    for (;;) Sleep(INFINITE);
}

}  // namespace test_child
