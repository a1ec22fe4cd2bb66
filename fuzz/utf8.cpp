// Lossy UTF-8 decoding on arbitrary bytes: the result is valid UTF-8, valid
// input comes back unchanged, decoding twice changes nothing more, and the
// replacements are exactly those of a reference decoder written from the
// table of well-formed byte sequences (one U+FFFD per maximal subpart).

#include <array>
#include <string>
#include <string_view>

#include "fuzz_check.hpp"
#include "runner/text.hpp"

namespace {

struct byte_range {
    unsigned char low;
    unsigned char high;
};

struct sequence_row {
    std::size_t length;
    std::array<byte_range, 4> bytes;
};

constexpr byte_range tail{0x80, 0xBF};

// The well-formed byte sequences, one row per lead range.
constexpr std::array<sequence_row, 9> well_formed{{
    {1, {{{0x00, 0x7F}}}},
    {2, {{{0xC2, 0xDF}, tail}}},
    {3, {{{0xE0, 0xE0}, {0xA0, 0xBF}, tail}}},
    {3, {{{0xE1, 0xEC}, tail, tail}}},
    {3, {{{0xED, 0xED}, {0x80, 0x9F}, tail}}},
    {3, {{{0xEE, 0xEF}, tail, tail}}},
    {4, {{{0xF0, 0xF0}, {0x90, 0xBF}, tail, tail}}},
    {4, {{{0xF1, 0xF3}, tail, tail, tail}}},
    {4, {{{0xF4, 0xF4}, {0x80, 0x8F}, tail, tail}}},
}};

std::string reference_decode(std::string_view bytes) {
    std::string out;
    std::size_t at = 0;
    while (at < bytes.size()) {
        std::size_t longest_prefix = 0;
        bool whole = false;
        for (const sequence_row& row : well_formed) {
            std::size_t k = 0;
            while (k < row.length && at + k < bytes.size()) {
                const auto b = static_cast<unsigned char>(bytes[at + k]);
                if (b < row.bytes[k].low || b > row.bytes[k].high) break;
                ++k;
            }
            if (k == row.length) {
                whole = true;
                longest_prefix = k;
                break;
            }
            if (k > longest_prefix) longest_prefix = k;
        }
        if (whole) {
            out.append(bytes.substr(at, longest_prefix));
            at += longest_prefix;
        } else {
            out += "\xEF\xBF\xBD";
            at += longest_prefix == 0 ? 1 : longest_prefix;
        }
    }
    return out;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view bytes = fuzz::as_text(data, size);
    const std::string decoded = runner::decode_utf8_lossy(bytes);
    FUZZ_CHECK(fuzz::is_valid_utf8(decoded), "the result is not valid UTF-8");
    if (fuzz::is_valid_utf8(bytes)) FUZZ_CHECK(decoded == bytes, "valid input was changed");
    FUZZ_CHECK(runner::decode_utf8_lossy(decoded) == decoded, "decoding the result changed it");
    FUZZ_CHECK(decoded == reference_decode(bytes), "the replacements differ from the reference decoder");
    return 0;
}
