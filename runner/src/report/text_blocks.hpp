#pragma once
// Large texts (a test's captured output) go to a report block by block: each
// block is decoded (lossy UTF-8) and escaped for the format on its way out,
// so that no copy of the whole text is ever made.

#include <cstddef>
#include <string>
#include <string_view>

#include "report/output.hpp"

namespace runner {

// Appends `decoded` (valid UTF-8) to `into`, escaped for a format.
using escape_block = void (*)(std::string_view decoded, std::string& into);

inline constexpr std::size_t text_block_size = std::size_t{1} << 20;

// Where a block of about `limit` bytes from the start of `bytes` may end:
// before a sequence that the bytes after `limit` would complete, so that
// decoding block by block gives what decoding the whole would. A block holds
// at least the sequence it starts with, though that may exceed `limit`.
std::size_t block_end(std::string_view bytes, std::size_t limit);

// Writes `bytes` to `out` decoded, each block escaped by `escape` (or, with
// none, as decoded).
void write_blocks(output& out, std::string_view bytes, escape_block escape = nullptr,
                  std::size_t block_size = text_block_size);

}  // namespace runner
