#pragma once
// Tests on eight bytes at once, for the scans that skip plain text (ASCII
// runs while checking UTF-8, bytes that need no escape in a report): each
// answers for a whole word whether any of its bytes needs a closer look.

#include <bit>
#include <cstddef>
#include <cstdint>
#include <cstring>

namespace runner::word_scan {

inline constexpr std::size_t size = sizeof(std::uint64_t);

inline std::uint64_t load(const char* data) {
    std::uint64_t word;
    std::memcpy(&word, data, sizeof word);
    return word;
}

// A mask with the high bit set in the lowest byte of `word` that is below
// `n` (n up to 128), and maybe in bytes above it: a borrow can flag those
// wrongly, never the lowest. Zero when no byte is below `n`.
constexpr std::uint64_t below_mask(std::uint64_t word, std::uint8_t n) {
    constexpr std::uint64_t ones = 0x0101010101010101u;
    constexpr std::uint64_t highs = 0x8080808080808080u;
    return (word - ones * n) & ~word & highs;
}

// The same for the bytes of `word` that are `byte`.
constexpr std::uint64_t byte_mask(std::uint64_t word, std::uint8_t byte) {
    return below_mask(word ^ (0x0101010101010101u * byte), 1);
}

constexpr bool has_below(std::uint64_t word, std::uint8_t n) { return below_mask(word, n) != 0; }

// Whether any byte of `word` is not ASCII.
constexpr bool has_non_ascii(std::uint64_t word) { return (word & 0x8080808080808080u) != 0; }
constexpr bool has_byte(std::uint64_t word, std::uint8_t byte) { return byte_mask(word, byte) != 0; }

// How many bytes of a word loaded by load() come before the first byte a
// non-zero mask flags; where the order of bytes in a word is not the
// memory's, none are skipped.
inline std::size_t bytes_before_flag(std::uint64_t mask) {
    if constexpr (std::endian::native == std::endian::little) return static_cast<std::size_t>(std::countr_zero(mask)) / 8;
    return 0;
}

}  // namespace runner::word_scan
