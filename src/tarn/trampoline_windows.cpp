#include "tarn/trampoline.hpp"

#include <cstdio>
#include <cstdlib>

#include <windows.h>

#include "tarn/handoff_step.hpp"
#include "runner/text.hpp"
#include "platform/child_start_expected.hpp"
#include "runner/windows_quote.hpp"

namespace tarn {
namespace {

std::string last_error_text(const std::string& file) {
    const DWORD code = ::GetLastError();
    wchar_t* buffer = nullptr;
    const DWORD length = ::FormatMessageW(
        FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS, nullptr, code,
        0, reinterpret_cast<wchar_t*>(&buffer), 0, nullptr);
    std::string text = length > 0 ? runner::utf16_to_utf8_lossy(std::wstring_view(buffer, length)) : std::string("system error");
    if (buffer != nullptr) ::LocalFree(buffer);
    text.erase(text.find_last_not_of("\r\n .") + 1);
    // The system's texts leave the file to the caller ("Bad EXE format for %1").
    if (const auto at = text.find("%1"); at != std::string::npos) text.replace(at, 2, file);
    return text + " (error " + std::to_string(code) + ")";
}

}  // namespace

std::string run_in_place(const std::filesystem::path& target, const std::vector<std::string>& arguments) {
    const std::string target_text = runner::utf16_to_utf8_lossy(target.native());
    std::string command_line = runner::quote_windows_argument(target_text);
    for (const auto& argument : arguments) command_line += " " + runner::quote_windows_argument(argument);
    std::wstring wide_command_line = runner::utf8_to_utf16(command_line);
    auto environment =
        platform::environment_block({{std::string(guard_variable), "1"}});
    if (!environment) return "trampoline spawn failed: " + environment.error().code.message();

    // A job that ends the target with this process: if a wrapper kills us,
    // the copy running in our place must not live on. The target is in it
    // from its creation, so no kill can come between. Best effort: where no
    // job can be made, the target runs without one.
    auto job = platform::make_kill_on_close_job();
    platform::start_attributes attributes;
    if (job) {
        auto made = attributes.init(job->get(), {});
        if (!made) return "trampoline spawn failed: " + made.error().code.message();
    }

    STARTUPINFOEXW startup{};
    startup.StartupInfo.cb = sizeof startup;
    startup.StartupInfo.dwFlags = STARTF_USESTDHANDLES;
    startup.StartupInfo.hStdInput = ::GetStdHandle(STD_INPUT_HANDLE);
    startup.StartupInfo.hStdOutput = ::GetStdHandle(STD_OUTPUT_HANDLE);
    startup.StartupInfo.hStdError = ::GetStdHandle(STD_ERROR_HANDLE);
    for (HANDLE handle : {startup.StartupInfo.hStdInput, startup.StartupInfo.hStdOutput, startup.StartupInfo.hStdError}) {
        if (handle != nullptr && handle != INVALID_HANDLE_VALUE) {
            ::SetHandleInformation(handle, HANDLE_FLAG_INHERIT, HANDLE_FLAG_INHERIT);
        }
    }
    startup.lpAttributeList = attributes.get();

    std::fflush(stdout);
    std::fflush(stderr);
    PROCESS_INFORMATION process{};
    const DWORD flags =
        CREATE_UNICODE_ENVIRONMENT | (startup.lpAttributeList != nullptr ? EXTENDED_STARTUPINFO_PRESENT : 0);
    if (!::CreateProcessW(target.c_str(), wide_command_line.data(), nullptr, nullptr, TRUE, flags, environment->data(),
                          nullptr, &startup.StartupInfo, &process)) {
        return "trampoline spawn failed: " + last_error_text(target_text);
    }
    const platform::unique_handle child(process.hProcess);
    const platform::unique_handle child_thread(process.hThread);

    // Ctrl+C reaches the target too; it decides, we only wait for it.
    ::SetConsoleCtrlHandler(nullptr, TRUE);
    ::WaitForSingleObject(child.get(), INFINITE);
    DWORD exit_code = 1;
    ::GetExitCodeProcess(child.get(), &exit_code);
    std::exit(static_cast<int>(exit_code));
}

}  // namespace tarn
