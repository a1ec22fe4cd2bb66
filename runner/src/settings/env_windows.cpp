#include <windows.h>

#include "settings/options.hpp"
#include "runner/text.hpp"

namespace runner {

std::optional<std::string> process_env(const char* name) {
    const std::wstring wide_name = utf8_to_utf16(name);

    std::wstring value(64, L'\0');
    while (true) {
        // 0 is returned both for a missing and for an empty variable.
        ::SetLastError(ERROR_SUCCESS);
        const DWORD length =
            ::GetEnvironmentVariableW(wide_name.c_str(), value.data(), static_cast<DWORD>(value.size()));
        if (length == 0) {
            if (::GetLastError() == ERROR_ENVVAR_NOT_FOUND) return std::nullopt;
            return std::string();
        }
        if (length < value.size()) {
            value.resize(length);
            // Strict: an unpaired surrogate makes the whole value invalid,
            // where the system's converter would quietly substitute it.
            return utf16_to_utf8(value);
        }
        value.resize(length);  // the size needed, terminator included
    }
}

}  // namespace runner
