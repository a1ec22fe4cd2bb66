/*
 * Converts between UTF-8 and UTF-16, checks and repairs UTF-8, and quotes text for display.
 * valid_utf8_prefix finds how far the input is well formed, and decode_utf8_lossy builds on it to
 * replace each broken part with U+FFFD. utf8_to_utf16 repairs its input first, so its own decoding
 * loop can do without checks. In the other direction one routine serves both the strict and the
 * lossy conversion.
 */
#include "runner/text.hpp"

#include <cstddef>
#include <cstdint>
#include <cstdio>

#include "runner/word_scan.hpp"

namespace runner {
namespace {

// The range of the second byte depends on the lead byte: it excludes
// overlongs (E0, F0), surrogates (ED) and code points above U+10FFFF (F4).
constexpr bool valid_second(unsigned char lead, unsigned char b) {
    switch (lead) {
        case 0xE0: return b >= 0xA0 && b <= 0xBF;
        case 0xED: return b >= 0x80 && b <= 0x9F;
        case 0xF0: return b >= 0x90 && b <= 0xBF;
        case 0xF4: return b >= 0x80 && b <= 0x8F;
        default: return b >= 0x80 && b <= 0xBF;
    }
}

constexpr bool is_continuation(unsigned char b) { return b >= 0x80 && b <= 0xBF; }

// Length of the well-formed sequence at `at`; otherwise 0, with `*subpart` set
// to the length of the maximal subpart (at least 1) that one U+FFFD replaces.
std::size_t well_formed_at(std::string_view bytes, std::size_t at, std::size_t* subpart) {
    const auto lead = static_cast<unsigned char>(bytes[at]);
    const std::size_t length = utf8_sequence_length(lead);
    *subpart = 1;
    if (length == 0) return 0;
    // `*subpart` grows with each accepted byte, so a sequence that breaks off reports how much of
    // it was good: E2 82 followed by 41 returns 0 with a subpart of 2.
    for (std::size_t i = 1; i < length; ++i) {
        if (at + i >= bytes.size()) return 0;
        const auto b = static_cast<unsigned char>(bytes[at + i]);
        if (i == 1 ? !valid_second(lead, b) : !is_continuation(b)) return 0;
        *subpart = i + 1;
    }
    return length;
}

// The lead byte holds the top bits and each further byte six more: U+20AC becomes E2 82 AC.
// Surrogates are not checked here, so callers must keep them out.
void append_utf8(std::string& out, char32_t code_point) {
    if (code_point < 0x80) {
        out += static_cast<char>(code_point);
    } else if (code_point < 0x800) {
        out += static_cast<char>(0xC0 | (code_point >> 6));
        out += static_cast<char>(0x80 | (code_point & 0x3F));
    } else if (code_point < 0x10000) {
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

constexpr bool is_high_surrogate(char32_t unit) { return unit >= 0xD800 && unit <= 0xDBFF; }
constexpr bool is_low_surrogate(char32_t unit) { return unit >= 0xDC00 && unit <= 0xDFFF; }

// UTF-8 of `units`; an unpaired surrogate gives false when `strict`, else
// U+FFFD.
bool append_utf16(std::string& out, std::wstring_view units, bool strict) {
    out.reserve(units.size());
    for (std::size_t i = 0; i < units.size(); ++i) {
        // wchar_t is wider than 16 bits on some platforms, and may be signed; the mask leaves just
        // the UTF-16 unit.
        const char32_t unit = static_cast<char32_t>(units[i]) & 0xFFFF;
        // After the last unit, 0 stands in for the next one. It is no low surrogate, so a trailing
        // high surrogate counts as unpaired.
        const char32_t low = i + 1 < units.size() ? static_cast<char32_t>(units[i + 1]) & 0xFFFF : 0;
        if (is_high_surrogate(unit) && is_low_surrogate(low)) {
            // Each surrogate carries ten bits: D83D DE00 gives 0x10000 + (0x3D << 10) + 0x200 =
            // U+1F600.
            append_utf8(out, 0x10000 + ((unit - 0xD800) << 10) + (low - 0xDC00));
            ++i;
        } else if (is_high_surrogate(unit) || is_low_surrogate(unit)) {
            if (strict) return false;
            out += utf8_replacement;
        } else {
            append_utf8(out, unit);
        }
    }
    return true;
}

}  // namespace

std::string quote(std::string_view text) {
    std::string out;
    out.reserve(text.size() + 2);
    out += '"';
    for (char c : text) {
        switch (c) {
            case '"': out += "\\\""; break;
            case '\\': out += "\\\\"; break;
            case '\n': out += "\\n"; break;
            case '\r': out += "\\r"; break;
            case '\t': out += "\\t"; break;
            case '\0': out += "\\0"; break;
            default:
                // The cast matters where char is signed: bytes from 0x80 up would be negative and
                // pass for control characters. They are copied as they are, so UTF-8 text stays
                // readable.
                if (static_cast<unsigned char>(c) < 0x20 || c == 0x7f) {
                    char buffer[12];
                    std::snprintf(buffer, sizeof buffer, "\\u{%x}", static_cast<unsigned char>(c));
                    out += buffer;
                } else {
                    out += c;
                }
        }
    }
    out += '"';
    return out;
}

std::optional<std::string> utf16_to_utf8(std::wstring_view units) {
    std::string out;
    // On failure `out` may hold the text before the bad unit; it is dropped, so the caller gets
    // all or nothing.
    if (!append_utf16(out, units, true)) return std::nullopt;
    return out;
}

std::string utf16_to_utf8_lossy(std::wstring_view units) {
    std::string out;
    append_utf16(out, units, false);
    return out;
}

std::wstring utf8_to_utf16(std::string_view text) {
    // The loop below relies on this: in valid text each lead byte has a nonzero length and all its
    // continuation bytes are present.
    const std::string valid = decode_utf8_lossy(text);
    std::wstring out;
    out.reserve(valid.size());
    for (std::size_t at = 0; at < valid.size();) {
        const auto lead = static_cast<unsigned char>(valid[at]);
        const std::size_t length = utf8_sequence_length(lead);
        // The mask strips the length marker from the lead byte: 0x1F, 0x0F and 0x07 for two, three
        // and four bytes. A single byte is taken whole, since the same shift would give 0x3F and
        // lose a bit of 'A' (0x41).
        char32_t code_point = length == 1 ? lead : lead & (0xFF >> (length + 1));
        for (std::size_t i = 1; i < length; ++i) {
            code_point = (code_point << 6) | (static_cast<unsigned char>(valid[at + i]) & 0x3F);
        }
        at += length;
        if (code_point >= 0x10000) {
            // Code points above U+FFFF need a pair: U+1F600 leaves 0xF600, which splits into D83D
            // and DE00.
            code_point -= 0x10000;
            out += static_cast<wchar_t>(0xD800 + (code_point >> 10));
            out += static_cast<wchar_t>(0xDC00 + (code_point & 0x3FF));
        } else {
            out += static_cast<wchar_t>(code_point);
        }
    }
    return out;
}

std::size_t valid_utf8_prefix(std::string_view bytes) {
    std::size_t at = 0;
    while (at < bytes.size()) {
        // ASCII runs, sixteen bytes at a time, then eight.
        while (at + word_scan::block_size <= bytes.size() && word_scan::block_is_ascii(bytes.data() + at)) {
            at += word_scan::block_size;
        }
        while (at + word_scan::size <= bytes.size() && !word_scan::has_non_ascii(word_scan::load(bytes.data() + at))) {
            at += word_scan::size;
        }
        // The block loops can end exactly at the end of the input, where bytes[at] must not be
        // read.
        if (at == bytes.size()) break;
        // A block that is not pure ASCII, or a short tail, is walked byte by byte up to the next
        // multi-byte sequence.
        if (static_cast<unsigned char>(bytes[at]) < 0x80) {
            ++at;
            continue;
        }
        std::size_t subpart = 0;
        const std::size_t length = well_formed_at(bytes, at, &subpart);
        // Broken and cut-off sequences both stop here, so the result always lies on a character
        // boundary.
        if (length == 0) break;
        at += length;
    }
    return at;
}

std::string decode_utf8_lossy(std::string_view bytes) {
    std::string out;
    std::size_t at = valid_utf8_prefix(bytes);
    if (at == bytes.size()) return std::string(bytes);  // all valid: one copy
    out.reserve(bytes.size() + 2);
    for (;;) {
        out.append(bytes.substr(0, at));
        if (at == bytes.size()) break;
        std::size_t subpart = 0;
        // Called only for the subpart; the prefix ended at `at`, so the sequence there is known to
        // be broken.
        well_formed_at(bytes, at, &subpart);
        out += utf8_replacement;
        // The subpart is at least 1, so every round moves on. For 61 FF 62 the first round writes
        // "a" and U+FFFD and drops two bytes, and the second writes "b" and ends.
        bytes.remove_prefix(at + subpart);
        at = valid_utf8_prefix(bytes);
    }
    return out;
}

}  // namespace runner
