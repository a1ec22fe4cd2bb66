#pragma once
// Tests on eight bytes at once, for the scans that skip plain text while
// escaping a report's output: each answers for a whole word whether any of
// its bytes needs a closer look.

#include <cstdint>
#include <cstring>

namespace runner::word_scan {

inline constexpr std::size_t size = sizeof(std::uint64_t);

inline std::uint64_t load(const char* data) {
    std::uint64_t word;
    std::memcpy(&word, data, sizeof word);
    return word;
}

// Whether a byte of `word` is below `n`, for n up to 128.
constexpr bool has_below(std::uint64_t word, std::uint8_t n) {
    constexpr std::uint64_t ones = 0x0101010101010101u;
    constexpr std::uint64_t highs = 0x8080808080808080u;
    return ((word - ones * n) & ~word & highs) != 0;
}

// Whether a byte of `word` is `byte`.
constexpr bool has_byte(std::uint64_t word, std::uint8_t byte) {
    return has_below(word ^ (0x0101010101010101u * byte), 1);
}

}  // namespace runner::word_scan
