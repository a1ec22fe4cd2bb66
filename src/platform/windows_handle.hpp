#pragma once
// What the Windows files share: the handle owner and text queries. Windows
// only.

#include <windows.h>

#include <optional>
#include <string>

#include "runner/os_handle.hpp"

namespace platform {

using runner::unique_handle;

// Runs a Win32 text query that returns the length written, or the buffer
// size it needs (terminator included) when the buffer is too small, or 0.
template <class Query>
std::optional<std::wstring> query_text(Query query) {
    std::wstring buffer(MAX_PATH, L'\0');
    for (;;) {
        const DWORD length = query(buffer.data(), static_cast<DWORD>(buffer.size()));
        if (length == 0) return std::nullopt;
        if (length < buffer.size()) {
            buffer.resize(length);
            return buffer;
        }
        buffer.resize(std::size_t{length} + 1);
    }
}

}  // namespace platform
