// rand_s is declared only when this is defined before the CRT headers.
#define _CRT_RAND_S
#include <stdlib.h>

#include <windows.h>

#include "test_support/temp_dir.hpp"
#include "platform/files.hpp"
#include "test_support/temp_dir_platform.hpp"
#include "platform/windows_handle.hpp"

namespace test_support {

std::filesystem::path system_temp_directory() {
    auto buffer = platform::query_text([](wchar_t* data, DWORD size) { return GetTempPathW(size, data); });
    if (!buffer) return std::filesystem::path(L"C:\\Windows\\Temp");
    // GetTempPathW ends the path with a separator; the joined names should not
    // carry a doubled one.
    if (buffer->size() > 3 && buffer->back() == L'\\') buffer->pop_back();
    return std::filesystem::path(std::move(*buffer));
}

namespace detail {

platform::expected<bool, platform::system_error> create_directory_exclusive(const std::filesystem::path& path) {
    if (CreateDirectoryW(path.c_str(), nullptr)) return true;
    if (GetLastError() == ERROR_ALREADY_EXISTS) return false;
    return platform::unexpected(platform::last_file_error("create temporary directory", path));
}

void fill_random(unsigned char* data, std::size_t size) {
    while (size > 0) {
        unsigned int value = 0;
        rand_s(&value);  // fails only for a null pointer
        for (int i = 0; i < 4 && size > 0; ++i, --size) {
            *data++ = static_cast<unsigned char>(value >> (8 * i));
        }
    }
}

}  // namespace detail
}  // namespace test_support
