#pragma once
// Tests on eight or sixteen bytes at once, for the scans that skip plain
// text (ASCII runs while checking UTF-8, bytes that need no escape in a
// report): each answers for a whole word or block whether any of its bytes
// needs a closer look.

#include <bit>
#include <cstddef>
#include <cstdint>
#include <cstring>

#if defined(__SSE2__) || defined(_M_X64) || defined(_M_AMD64)
#include <emmintrin.h>
#define RUNNER_WORD_SCAN_SSE2 1
#endif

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

// Sixteen bytes at once (with SSE2, which every x86-64 processor has; two
// words elsewhere), for the scans that skip long plain runs.
inline constexpr std::size_t block_size = 16;

// Whether all sixteen bytes at `data` are ASCII.
inline bool block_is_ascii(const char* data) {
#ifdef RUNNER_WORD_SCAN_SSE2
    return _mm_movemask_epi8(_mm_loadu_si128(reinterpret_cast<const __m128i*>(data))) == 0;
#else
    return !has_non_ascii(load(data) | load(data + size));
#endif
}

// A mask of the sixteen bytes at `data`, a bit per byte (the lowest for the
// first): its lowest bit, if any, marks the first byte that is below `below`
// (1 to 128) or one of `bytes`; bits above it may mark others. Zero when
// none is.
template <std::uint8_t... bytes>
std::uint32_t block_mask(const char* data, std::uint8_t below) {
#ifdef RUNNER_WORD_SCAN_SSE2
    const __m128i block = _mm_loadu_si128(reinterpret_cast<const __m128i*>(data));
    // Unsigned `byte < below` as `min(byte, below - 1) == byte`.
    const __m128i low = _mm_set1_epi8(static_cast<char>(below - 1));
    __m128i found = _mm_cmpeq_epi8(_mm_min_epu8(block, low), block);
    ((found = _mm_or_si128(found, _mm_cmpeq_epi8(block, _mm_set1_epi8(static_cast<char>(bytes))))), ...);
    return static_cast<std::uint32_t>(_mm_movemask_epi8(found));
#else
    for (std::size_t half = 0; half < 2; ++half) {
        const std::uint64_t word = load(data + half * size);
        std::uint64_t found = below_mask(word, below);
        ((found |= byte_mask(word, bytes)), ...);
        if (found != 0) return std::uint32_t{1} << (half * size + bytes_before_flag(found));
    }
    return 0;
#endif
}

}  // namespace runner::word_scan
