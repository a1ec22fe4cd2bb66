/*
 * Reads an environment variable through the wide Windows call and returns it as UTF-8. process_env
 * widens the name, fetches the value into a buffer that grows on demand, and hands it to
 * strict_utf8, which joins surrogate pairs and encodes through append_utf8. A missing variable and
 * one with invalid UTF-16 both give nullopt; an empty one gives an empty string.
 */
#include <windows.h>

#include "options.hpp"

namespace runner {
namespace {

void append_utf8(std::string& out, char32_t code_point) {
    if (code_point < 0x80) {
        out += static_cast<char>(code_point);
    } else if (code_point < 0x800) {
        out += static_cast<char>(0xC0 | (code_point >> 6));
        out += static_cast<char>(0x80 | (code_point & 0x3F));
    } else if (code_point < 0x10000) {
        // For example, 0x20AC becomes E2 82 AC.
        out += static_cast<char>(0xE0 | (code_point >> 12));
        out += static_cast<char>(0x80 | ((code_point >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (code_point & 0x3F));
    } else {
        out += static_cast<char>(0xF0 | (code_point >> 18));
        out += static_cast<char>(0x80 | ((code_point >> 12) & 0x3F));
        out += static_cast<char>(0x80 | ((code_point >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (code_point & 0x3F));
    }
}

// Strict: an unpaired surrogate makes the whole value invalid, where the
// system's converter would quietly substitute it.
std::optional<std::string> strict_utf8(std::wstring_view wide) {
    std::string out;
    out.reserve(wide.size());
    for (std::size_t i = 0; i < wide.size(); ++i) {
        const auto unit = static_cast<char32_t>(wide[i]);
        // A low half is consumed together with its high half below, so one met here has no
        // partner.
        if (unit >= 0xDC00 && unit <= 0xDFFF) return std::nullopt;
        if (unit >= 0xD800 && unit <= 0xDBFF) {
            if (i + 1 == wide.size()) return std::nullopt;
            const auto low = static_cast<char32_t>(wide[i + 1]);
            if (low < 0xDC00 || low > 0xDFFF) return std::nullopt;
            // Each half carries 10 bits: 0xD83D, 0xDE00 gives 0x10000 + 0xF400 + 0x200 = 0x1F600.
            append_utf8(out, 0x10000 + ((unit - 0xD800) << 10) + (low - 0xDC00));
            ++i;
        } else {
            append_utf8(out, unit);
        }
    }
    return out;
}

}  // namespace

std::optional<std::string> process_env(const char* name) {
    // The names are ASCII.
    std::wstring wide_name;
    for (const char* c = name; *c != '\0'; ++c) wide_name += static_cast<wchar_t>(static_cast<unsigned char>(*c));

    std::wstring value(64, L'\0');
    // Repeats because the variable can grow between two calls.
    while (true) {
        // 0 is returned both for a missing and for an empty variable.
        ::SetLastError(ERROR_SUCCESS);
        const DWORD length =
            ::GetEnvironmentVariableW(wide_name.c_str(), value.data(), static_cast<DWORD>(value.size()));
        if (length == 0) {
            if (::GetLastError() == ERROR_ENVVAR_NOT_FOUND) return std::nullopt;
            return std::string();
        }
        // On success the length leaves out the terminator, so it stays below the buffer size; 64
        // characters need 65 and take another round.
        if (length < value.size()) {
            value.resize(length);
            return strict_utf8(value);
        }
        value.resize(length);  // the size needed, terminator included
    }
}

}  // namespace runner
