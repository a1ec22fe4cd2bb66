#include "tarn/trampoline.hpp"

#include <cstdio>
#include <cstdlib>
#include <cwctype>

#include <windows.h>

#include "tarn/handoff_step.hpp"
#include "tarn/wide_text.hpp"

namespace tarn {
namespace {

std::string last_error_text(const std::string& file) {
    const DWORD code = ::GetLastError();
    wchar_t* buffer = nullptr;
    const DWORD length = ::FormatMessageW(
        FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS, nullptr, code,
        0, reinterpret_cast<wchar_t*>(&buffer), 0, nullptr);
    std::string text = length > 0 ? wide_to_utf8(std::wstring_view(buffer, length)) : std::string("system error");
    if (buffer != nullptr) ::LocalFree(buffer);
    while (!text.empty() && (text.back() == '\n' || text.back() == '\r' || text.back() == ' ' || text.back() == '.')) {
        text.pop_back();
    }
    // The system's texts leave the file to the caller ("Bad EXE format for %1").
    if (const auto at = text.find("%1"); at != std::string::npos) text.replace(at, 2, file);
    return text + " (error " + std::to_string(code) + ")";
}

bool names_variable(const wchar_t* entry, std::wstring_view name) {
    for (std::size_t i = 0; i < name.size(); ++i) {
        if (entry[i] == L'\0' || std::towupper(entry[i]) != std::towupper(name[i])) return false;
    }
    return entry[name.size()] == L'=';
}

// This process's environment without the two flags, then the flags set.
std::wstring child_environment() {
    const std::wstring guard = utf8_to_wide(guard_variable);
    const std::wstring child = utf8_to_wide(handoff_child_variable);
    std::wstring block;
    if (wchar_t* strings = ::GetEnvironmentStringsW()) {
        for (const wchar_t* entry = strings; *entry != L'\0'; entry += std::wcslen(entry) + 1) {
            if (names_variable(entry, guard) || names_variable(entry, child)) continue;
            block.append(entry);
            block.push_back(L'\0');
        }
        ::FreeEnvironmentStringsW(strings);
    }
    for (const auto& name : {guard, child}) {
        block.append(name + L"=1");
        block.push_back(L'\0');
    }
    block.push_back(L'\0');
    return block;
}

// A job that ends the target with this process: if a wrapper kills us, the
// copy running in our place must not live on. Best effort.
HANDLE make_kill_on_close_job() {
    HANDLE job = ::CreateJobObjectW(nullptr, nullptr);
    if (job == nullptr) return nullptr;
    JOBOBJECT_EXTENDED_LIMIT_INFORMATION limits{};
    limits.BasicLimitInformation.LimitFlags = JOB_OBJECT_LIMIT_KILL_ON_JOB_CLOSE;
    if (!::SetInformationJobObject(job, JobObjectExtendedLimitInformation, &limits, sizeof limits)) {
        ::CloseHandle(job);
        return nullptr;
    }
    return job;
}

}  // namespace

std::string run_in_place(const std::filesystem::path& target, const std::vector<std::string>& arguments) {
    const std::string target_text = wide_to_utf8(target.native());
    std::string command_line = quote_windows_argument(target_text);
    for (const auto& argument : arguments) command_line += " " + quote_windows_argument(argument);
    std::wstring wide_command_line = utf8_to_wide(command_line);
    std::wstring environment = child_environment();

    STARTUPINFOW startup{};
    startup.cb = sizeof startup;
    startup.dwFlags = STARTF_USESTDHANDLES;
    startup.hStdInput = ::GetStdHandle(STD_INPUT_HANDLE);
    startup.hStdOutput = ::GetStdHandle(STD_OUTPUT_HANDLE);
    startup.hStdError = ::GetStdHandle(STD_ERROR_HANDLE);
    for (HANDLE handle : {startup.hStdInput, startup.hStdOutput, startup.hStdError}) {
        if (handle != nullptr && handle != INVALID_HANDLE_VALUE) {
            ::SetHandleInformation(handle, HANDLE_FLAG_INHERIT, HANDLE_FLAG_INHERIT);
        }
    }

    std::fflush(stdout);
    std::fflush(stderr);
    PROCESS_INFORMATION process{};
    if (!::CreateProcessW(target.c_str(), wide_command_line.data(), nullptr, nullptr, TRUE,
                          CREATE_UNICODE_ENVIRONMENT | CREATE_SUSPENDED, environment.data(), nullptr, &startup,
                          &process)) {
        return "trampoline spawn failed: " + last_error_text(target_text);
    }
    HANDLE job = make_kill_on_close_job();
    if (job != nullptr && !::AssignProcessToJobObject(job, process.hProcess)) {
        ::CloseHandle(job);
        job = nullptr;
    }
    ::ResumeThread(process.hThread);
    ::CloseHandle(process.hThread);

    // Ctrl+C reaches the target too; it decides, we only wait for it.
    ::SetConsoleCtrlHandler(nullptr, TRUE);
    ::WaitForSingleObject(process.hProcess, INFINITE);
    DWORD exit_code = 1;
    ::GetExitCodeProcess(process.hProcess, &exit_code);
    ::CloseHandle(process.hProcess);
    if (job != nullptr) ::CloseHandle(job);
    std::exit(static_cast<int>(exit_code));
}

}  // namespace tarn
