#pragma once
// The bytes that the test child writes in its "output" mode, so that the
// tests can check every captured byte without keeping a copy.

#include <cstddef>

namespace test_child {

// Printable and without a short period, so that lost, repeated or reordered
// chunks show up.
inline char pattern_byte(std::size_t index, unsigned seed) {
    return static_cast<char>('!' + (index * 31 + index / 4093 + seed * 7) % 94);
}

}  // namespace test_child
