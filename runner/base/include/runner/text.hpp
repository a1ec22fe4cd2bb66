#pragma once
// Text utilities of the runner, shared with the rest of the project: the
// debug form of a text, lossy UTF-8 decoding, and UTF-16 <-> UTF-8 for the
// Windows API (portable code, so that it is tested everywhere).

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

namespace runner {

// The debug form of a text: in double quotes, with quotes, backslashes and
// control characters escaped ("\n", "\t", "\r", "\0", "\u{1b}"); everything
// else, non-ASCII included, is copied unchanged.
std::string quote(std::string_view text);

// U+FFFD REPLACEMENT CHARACTER, in UTF-8: what stands for bytes that are
// not text.
inline constexpr std::string_view utf8_replacement = "\xEF\xBF\xBD";

// Length of the well-formed UTF-8 sequence that the lead byte `b` starts, or
// 0 when no well-formed sequence starts with it (continuation bytes, C0, C1,
// F5..FF).
constexpr std::size_t utf8_sequence_length(unsigned char b) {
    if (b < 0x80) return 1;
    if (b < 0xC2) return 0;
    if (b < 0xE0) return 2;
    if (b < 0xF0) return 3;
    if (b < 0xF5) return 4;
    return 0;
}

// Decodes bytes as UTF-8, replacing each maximal ill-formed subsequence (as
// the Unicode standard defines it for U+FFFD substitution) by one U+FFFD.
// Valid UTF-8 comes back unchanged. Never fails.
std::string decode_utf8_lossy(std::string_view bytes);

// How many bytes at the start of `bytes` are valid UTF-8 (all of them when
// decode_utf8_lossy would change nothing).
std::size_t valid_utf8_prefix(std::string_view bytes);

// UTF-16 code units (as wchar_t, Windows' unit) to UTF-8. Strict: nothing
// when the text holds an unpaired surrogate. Lossy: each unpaired surrogate
// becomes U+FFFD.
std::optional<std::string> utf16_to_utf8(std::wstring_view units);
std::string utf16_to_utf8_lossy(std::wstring_view units);

// UTF-8 to UTF-16 code units; ill-formed input is decoded lossily first.
std::wstring utf8_to_utf16(std::string_view text);

}  // namespace runner
