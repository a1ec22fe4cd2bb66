#include "handoff/canonical.hpp"

#include <string>
#include <string_view>

#include "handoff/path_compare.hpp"
#include "platform/windows_handle.hpp"

namespace handoff::detail {
namespace {

// Longer plain paths may fail to open; the verbatim form has no such limit.
constexpr std::size_t longest_plain_path = 246;

bool rooted_on_a_drive(std::wstring_view text, const path_prefix<wchar_t>& prefix) {
    return text.size() > prefix.size && (text[prefix.size] == L'\\' || text[prefix.size] == L'/');
}

// A path that the system resolves against the current directory or drive,
// or one too long for the plain form, is made absolute and verbatim; a
// verbatim path is taken exactly as written.
std::optional<std::wstring> openable_path(const std::wstring& text) {
    const auto prefix = parse_prefix<wchar_t>(text);
    if (prefix && prefix->verbatim()) return text;
    const bool absolute = prefix && (prefix->kind != prefix_kind::disk || rooted_on_a_drive(text, *prefix));
    if (absolute && text.size() <= longest_plain_path) return text;

    auto full = platform::query_text([&](wchar_t* buffer, DWORD size) {
        return GetFullPathNameW(text.c_str(), size, buffer, nullptr);
    });
    if (!full) return std::nullopt;
    const auto full_prefix = parse_prefix<wchar_t>(*full);
    if (!full_prefix || full_prefix->kind == prefix_kind::disk) return L"\\\\?\\" + *full;
    switch (full_prefix->kind) {
        case prefix_kind::unc:
            return L"\\\\?\\UNC\\" + full->substr(2);
        case prefix_kind::device:
            return L"\\\\?\\" + full->substr(4);
        default:
            return full;
    }
}

}  // namespace

std::optional<std::filesystem::path> canonical_path(const std::filesystem::path& path) noexcept {
    try {
        const std::wstring& text = path.native();
        if (text.find(L'\0') != std::wstring::npos) return std::nullopt;
        const auto openable = openable_path(text);
        if (!openable) return std::nullopt;

        // No access right is needed to ask for the name; backup semantics let
        // directories open too.
        const platform::unique_handle file(CreateFileW(openable->c_str(), 0,
                                                       FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                                                       OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr));
        if (!file) return std::nullopt;
        auto final_path = platform::query_text([&](wchar_t* buffer, DWORD size) {
            return GetFinalPathNameByHandleW(file.get(), buffer, size, 0);
        });
        if (!final_path) return std::nullopt;
        return std::filesystem::path(std::move(*final_path));
    } catch (...) {  // out of memory
        return std::nullopt;
    }
}

}  // namespace handoff::detail
