/*
 * Does the file, process and environment work through the wide-character Win32 calls, converting
 * between UTF-8 and UTF-16 at the edges. File handles are held by unique_handle, and each failed
 * call is turned into an error before the handle closes on return, since closing could change the
 * thread's last error. Reading and writing loop over chunks, while copying is left to the system.
 */
#include <windows.h>

#include <algorithm>
#include <utility>

#include "runner/text.hpp"
#include "platform/files.hpp"
#include "platform/windows_handle.hpp"

namespace platform {

// Handles from CreateFileW are not inheritable, so no child process started
// meanwhile keeps the file open.
expected<void, system_error> write_file(const std::filesystem::path& file, std::string_view bytes) {
    unique_handle out(::CreateFileW(file.c_str(), GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_DELETE, nullptr,
                                    CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr));
    if (!out) return unexpected(last_file_error("create file", file));
    while (!bytes.empty()) {
        // WriteFile takes a 32-bit count, so one call gets at most 1 GiB. With full writes, 2.5
        // GiB goes out as 1, 1 and 0.5 GiB.
        const DWORD chunk = static_cast<DWORD>(std::min<std::size_t>(bytes.size(), 1u << 30));
        DWORD written = 0;
        if (!::WriteFile(out.get(), bytes.data(), chunk, &written, nullptr)) {
            return unexpected(last_file_error("write file", file));
        }
        // Advances by what was written, not by `chunk`, so a short write resumes at the right
        // byte.
        bytes.remove_prefix(written);
    }
    // Closed by hand because the destructor could not report a failure.
    if (!out.close()) return unexpected(last_file_error("write file", file));
    return {};
}

expected<std::string, system_error> read_file(const std::filesystem::path& file) {
    // Sharing everything lets the file open even while another process has it open for writing or
    // deletes it, provided that process shares reading.
    const unique_handle in(::CreateFileW(file.c_str(), GENERIC_READ,
                                         FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                                         OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr));
    if (!in) return unexpected(last_file_error("open file", file));
    std::string bytes;
    char buffer[1 << 16];
    for (;;) {
        DWORD count = 0;
        if (!::ReadFile(in.get(), buffer, sizeof buffer, &count, nullptr)) {
            return unexpected(last_file_error("read file", file));
        }
        // For a file, success with zero bytes is the end; a short count is not.
        if (count == 0) break;
        bytes.append(buffer, count);
    }
    return bytes;
}

expected<void, system_error> copy_file(const std::filesystem::path& from, const std::filesystem::path& to) {
    // FALSE is bFailIfExists: an existing target is replaced.
    if (!::CopyFileW(from.c_str(), to.c_str(), FALSE)) {
        system_error error = last_file_error("copy", from);
        // The failure may lie with either file, so the text names both: "copy 'a' to 'b'".
        error.operation += " to '" + path_text(to) + "'";
        return unexpected(std::move(error));
    }
    return {};
}

std::string path_text(const std::filesystem::path& path) { return runner::utf16_to_utf8_lossy(path.native()); }

std::filesystem::path path_from_text(std::string_view text) { return std::filesystem::path(runner::utf8_to_utf16(text)); }

std::uint32_t current_process_id() noexcept { return ::GetCurrentProcessId(); }

bool process_alive(std::uint32_t pid) noexcept {
    if (pid == 0) return false;
    // SYNCHRONIZE is what the wait below needs; the limited query right serves GetExitCodeProcess.
    const unique_handle process(::OpenProcess(PROCESS_QUERY_LIMITED_INFORMATION | SYNCHRONIZE, FALSE, pid));
    // Access denied proves that the process exists; other errors count as no such process.
    if (!process) return ::GetLastError() == ERROR_ACCESS_DENIED;
    // Opening is not proof of life, as an ended process keeps its id while someone holds a handle
    // to it. Its handle is signalled once it ends, so a wait of zero milliseconds tells: a timeout
    // means still running.
    switch (::WaitForSingleObject(process.get(), 0)) {
        case WAIT_TIMEOUT: return true;
        case WAIT_OBJECT_0: return false;
        // The wait itself failed, so the exit code decides; if that cannot be read either, the
        // answer is false.
        default: {
            DWORD code = 0;
            return ::GetExitCodeProcess(process.get(), &code) && code == STILL_ACTIVE;
        }
    }
}

std::optional<std::filesystem::path> environment_path(const char* name) {
    const std::wstring wide_name = runner::utf8_to_utf16(name);
    auto value = query_text([&](wchar_t* buffer, DWORD size) {
        return ::GetEnvironmentVariableW(wide_name.c_str(), buffer, size);
    });
    if (!value) return std::nullopt;
    return std::filesystem::path(std::move(*value));
}

}  // namespace platform
