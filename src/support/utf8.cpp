#include "support/utf8.hpp"

#include <cstddef>

namespace support {
namespace {

constexpr std::string_view replacement = "\xEF\xBF\xBD";

// Length of the well-formed sequence that the lead byte `b` starts, or 0 when
// no well-formed sequence starts with it (continuation bytes, C0, C1, F5..FF).
constexpr std::size_t sequence_length(unsigned char b) {
    if (b < 0x80) return 1;
    if (b < 0xC2) return 0;
    if (b < 0xE0) return 2;
    if (b < 0xF0) return 3;
    if (b < 0xF5) return 4;
    return 0;
}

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
    const std::size_t length = sequence_length(lead);
    *subpart = 1;
    if (length == 0) return 0;
    for (std::size_t i = 1; i < length; ++i) {
        if (at + i >= bytes.size()) return 0;
        const auto b = static_cast<unsigned char>(bytes[at + i]);
        if (i == 1 ? !valid_second(lead, b) : !is_continuation(b)) return 0;
        *subpart = i + 1;
    }
    return length;
}

}  // namespace

std::string decode_utf8_lossy(std::string_view bytes) {
    std::string out;
    std::size_t copied = 0;  // bytes[copied, at) are valid and not yet copied
    std::size_t at = 0;
    while (at < bytes.size()) {
        if (static_cast<unsigned char>(bytes[at]) < 0x80) {
            ++at;
            continue;
        }
        std::size_t subpart = 0;
        if (const std::size_t length = well_formed_at(bytes, at, &subpart)) {
            at += length;
            continue;
        }
        if (out.empty()) out.reserve(bytes.size() + 2);
        out.append(bytes, copied, at - copied);
        out += replacement;
        at += subpart;
        copied = at;
    }
    if (copied == 0) return std::string(bytes);  // all valid: one copy
    out.append(bytes, copied, std::string_view::npos);
    return out;
}

}  // namespace support
