#include "tarn/store_file.hpp"

#include <system_error>

#include <windows.h>

#include "platform/windows_handle.hpp"
#include "tarn/inbox.hpp"
#include "platform/files.hpp"

namespace tarn {
namespace {

// The lock covers one byte far past any message's end: byte-range locks on
// Windows are enforced, and this one must not keep anybody from reading.
constexpr DWORD lock_offset_low = 0xFFFFFFFEu;
constexpr DWORD lock_offset_high = 0x7FFFFFFFu;

open_failure failure_of(DWORD error) {
    open_failure failure;
    failure.reason = std::system_category().message(static_cast<int>(error));
    switch (error) {
        case ERROR_FILE_NOT_FOUND:
        case ERROR_PATH_NOT_FOUND:
        case ERROR_DELETE_PENDING: failure.problem = open_problem::missing; break;
        case ERROR_ACCESS_DENIED: failure.problem = open_problem::denied; break;
        case ERROR_LOCK_VIOLATION:
        case ERROR_SHARING_VIOLATION: failure.problem = open_problem::busy; break;
        case ERROR_DISK_FULL:
        case ERROR_HANDLE_DISK_FULL: failure.problem = open_problem::no_space; break;
        default: failure.problem = open_problem::other;
    }
    return failure;
}

// Every handle of the store shares everything, so that a file being read
// can still be renamed or removed by another process.
constexpr DWORD share_all = FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE;

bool lock(HANDLE handle) {
    OVERLAPPED where{};
    where.Offset = lock_offset_low;
    where.OffsetHigh = lock_offset_high;
    return ::LockFileEx(handle, LOCKFILE_EXCLUSIVE_LOCK | LOCKFILE_FAIL_IMMEDIATELY, 0, 1, 0, &where) != 0;
}

}  // namespace

platform::expected<locked_file, open_failure> locked_file::open_plain(const std::filesystem::path& path,
                                                                     link_rule links) {
    // Refused, a link itself is opened, never what it points to. Directories
    // open too, to be told apart from files that cannot be read.
    const DWORD link_flag = links == link_rule::refuse ? FILE_FLAG_OPEN_REPARSE_POINT : 0;
    HANDLE handle = ::CreateFileW(path.c_str(), GENERIC_READ, share_all, nullptr, OPEN_EXISTING,
                                  link_flag | FILE_FLAG_BACKUP_SEMANTICS, nullptr);
    if (handle == INVALID_HANDLE_VALUE) return platform::unexpected(failure_of(::GetLastError()));
    locked_file file{platform::unique_handle(handle)};
    // A pipe or a device is no disk file, and a read of it could wait.
    if (::GetFileType(handle) != FILE_TYPE_DISK) {
        return platform::unexpected(open_failure{open_problem::not_plain, "not a plain file"});
    }
    BY_HANDLE_FILE_INFORMATION info{};
    if (!::GetFileInformationByHandle(handle, &info)) return platform::unexpected(failure_of(::GetLastError()));
    const DWORD odd = FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_DEVICE |
                      (links == link_rule::refuse ? FILE_ATTRIBUTE_REPARSE_POINT : 0);
    if ((info.dwFileAttributes & odd) != 0) {
        return platform::unexpected(open_failure{open_problem::not_plain, "not a plain file"});
    }
    file.size_ = (static_cast<std::uint64_t>(info.nFileSizeHigh) << 32) | info.nFileSizeLow;
    return file;
}

platform::expected<locked_file, open_failure> locked_file::open_message(const std::filesystem::path& path) {
    auto file = open_plain(path, link_rule::refuse);
    if (!file) return file;
    const HANDLE handle = file->handle_.get();
    BY_HANDLE_FILE_INFORMATION info{};
    if (!::GetFileInformationByHandle(handle, &info)) return platform::unexpected(failure_of(::GetLastError()));
    if (info.nNumberOfLinks != 1) return platform::unexpected(open_failure{open_problem::not_plain, "not a plain file"});
    if (!lock(handle)) return platform::unexpected(failure_of(::GetLastError()));
    // Locked: re-read the size, a writer may have finished meanwhile.
    LARGE_INTEGER size{};
    if (!::GetFileSizeEx(handle, &size)) return platform::unexpected(failure_of(::GetLastError()));
    file->size_ = static_cast<std::uint64_t>(size.QuadPart);
    return file;
}

platform::expected<locked_file, open_failure> locked_file::open_lock(const std::filesystem::path& path) {
    HANDLE handle = ::CreateFileW(path.c_str(), GENERIC_READ | GENERIC_WRITE, share_all, nullptr, OPEN_ALWAYS,
                                  FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
    if (handle == INVALID_HANDLE_VALUE) {
        const DWORD error = ::GetLastError();
        // A directory in its place is refused as "access denied" before any
        // flag of ours is looked at.
        const DWORD attributes = ::GetFileAttributesW(path.c_str());
        if (error == ERROR_ACCESS_DENIED && attributes != INVALID_FILE_ATTRIBUTES &&
            (attributes & (FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_REPARSE_POINT)) != 0) {
            return platform::unexpected(open_failure{open_problem::not_plain, "not a plain file"});
        }
        return platform::unexpected(failure_of(error));
    }
    locked_file file{platform::unique_handle(handle)};
    BY_HANDLE_FILE_INFORMATION info{};
    if (!::GetFileInformationByHandle(handle, &info)) return platform::unexpected(failure_of(::GetLastError()));
    if ((info.dwFileAttributes & (FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_REPARSE_POINT)) != 0) {
        return platform::unexpected(open_failure{open_problem::not_plain, "not a plain file"});
    }
    if (!lock(handle)) return platform::unexpected(failure_of(::GetLastError()));
    return file;
}

std::optional<std::size_t> locked_file::read(char* buffer, std::size_t capacity, std::string& reason) {
    DWORD got = 0;
    const DWORD wanted = capacity > 0x40000000u ? 0x40000000u : static_cast<DWORD>(capacity);
    if (!::ReadFile(handle_.get(), buffer, wanted, &got, nullptr)) {
        reason = std::system_category().message(static_cast<int>(::GetLastError()));
        return std::nullopt;
    }
    return static_cast<std::size_t>(got);
}

bool locked_file::still_named_by(const std::filesystem::path& path) const {
    // A file removed while open keeps its name until the last handle closes
    // (delete pending), and may still open by that name: it is gone all the
    // same.
    FILE_STANDARD_INFO standard{};
    if (!::GetFileInformationByHandleEx(handle_.get(), FileStandardInfo, &standard, sizeof standard) ||
        standard.DeletePending) {
        return false;
    }
    const platform::unique_handle named(::CreateFileW(path.c_str(), 0, share_all, nullptr, OPEN_EXISTING,
                                                     FILE_FLAG_OPEN_REPARSE_POINT | FILE_FLAG_BACKUP_SEMANTICS,
                                                     nullptr));
    BY_HANDLE_FILE_INFORMATION a{};
    BY_HANDLE_FILE_INFORMATION b{};
    return named && ::GetFileInformationByHandle(named.get(), &a) &&
           ::GetFileInformationByHandle(handle_.get(), &b) && a.dwVolumeSerialNumber == b.dwVolumeSerialNumber &&
           a.nFileIndexHigh == b.nFileIndexHigh && a.nFileIndexLow == b.nFileIndexLow;
}

std::error_code locked_file::remove(const std::filesystem::path& path) const {
    // Removing an open file only marks it: its name stays, and may even
    // open, until the last handle closes. Renamed first to a sender's
    // temporary name (which no poll delivers, and which is cleared once its
    // writer, this process, is gone), the message's own name is free at
    // once.
    const std::filesystem::path retired = path.parent_path() / platform::path_from_text("." + new_message_name() + ".tmp");
    const bool moved = ::MoveFileExW(path.c_str(), retired.c_str(), 0) != 0;
    if (!::DeleteFileW((moved ? retired : path).c_str()) && !moved) {
        return {static_cast<int>(::GetLastError()), std::system_category()};
    }
    return {};
}

bool is_transient_file_error(const std::error_code& error) {
    // Another process has the file open without sharing it, or is removing
    // it; both pass. The C runtime reports the first as "permission denied".
    if (error.category() == std::system_category()) {
        const int code = error.value();
        return code == ERROR_SHARING_VIOLATION || code == ERROR_LOCK_VIOLATION || code == ERROR_ACCESS_DENIED;
    }
    return error == std::errc::permission_denied || error == std::errc::device_or_resource_busy;
}

}  // namespace tarn
