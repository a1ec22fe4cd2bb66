/*
 * Writes and copies files through Win32 calls and converts between UTF-8 text and the UTF-16 that
 * Windows paths hold. Failures come back as values whose operation text names the path, which
 * path_text renders.
 */
#include <windows.h>

#include <algorithm>

#include "support/files.hpp"

namespace support {

// Handles from CreateFileW are not inheritable, so no child process started
// meanwhile keeps the file open.
expected<void, system_error> write_file(const std::filesystem::path& file, std::string_view bytes) {
    HANDLE out = ::CreateFileW(file.c_str(), GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_DELETE, nullptr,
                               CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (out == INVALID_HANDLE_VALUE) return unexpected(last_system_error(describe("create file", file)));
    while (!bytes.empty()) {
        // WriteFile takes a 32-bit count, so larger data goes in pieces of at most 1 GiB: 2.5 GiB
        // takes three full writes, the last of 0.5 GiB.
        const DWORD chunk = static_cast<DWORD>(std::min<std::size_t>(bytes.size(), 1u << 30));
        DWORD written = 0;
        if (!::WriteFile(out, bytes.data(), chunk, &written, nullptr)) {
            auto error = last_system_error(describe("write file", file));
            ::CloseHandle(out);
            return unexpected(std::move(error));
        }
        // Advances by what was really written, so a short write resumes at the first unwritten
        // byte.
        bytes.remove_prefix(written);
    }
    if (!::CloseHandle(out)) return unexpected(last_system_error(describe("write file", file)));
    return {};
}

expected<void, system_error> copy_file(const std::filesystem::path& from, const std::filesystem::path& to) {
    // FALSE turns off fail-if-exists, so an existing target is replaced.
    if (!::CopyFileW(from.c_str(), to.c_str(), FALSE)) {
        return unexpected(last_system_error(describe("copy", from) + " to '" + path_text(to) + "'"));
    }
    return {};
}

std::string path_text(const std::filesystem::path& path) {
    // Without WC_ERR_INVALID_CHARS an unpaired surrogate becomes U+FFFD.
    const std::wstring& wide = path.native();
    if (wide.empty()) return {};
    const int length = static_cast<int>(wide.size());
    // The first call only measures. Given an explicit length, it counts no terminator: one U+00E9
    // unit gives size 2.
    const int size = ::WideCharToMultiByte(CP_UTF8, 0, wide.data(), length, nullptr, 0, nullptr, nullptr);
    std::string text(static_cast<std::size_t>(size), '\0');
    ::WideCharToMultiByte(CP_UTF8, 0, wide.data(), length, text.data(), size, nullptr, nullptr);
    return text;
}

std::filesystem::path path_from_text(std::string_view text) {
    if (text.empty()) return {};
    const int length = static_cast<int>(text.size());
    // Measures in UTF-16 units, not characters: the four bytes of U+1F600 give 2.
    const int size = ::MultiByteToWideChar(CP_UTF8, 0, text.data(), length, nullptr, 0);
    std::wstring wide(static_cast<std::size_t>(size), L'\0');
    ::MultiByteToWideChar(CP_UTF8, 0, text.data(), length, wide.data(), size);
    return std::filesystem::path(wide);
}

std::uint32_t current_process_id() noexcept { return ::GetCurrentProcessId(); }

}  // namespace support
