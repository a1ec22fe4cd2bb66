#pragma once
// Large texts (a test's captured output) go to a report block by block: each
// block is decoded (lossy UTF-8) and escaped for the format on its way out,
// so that no copy of the whole text is ever made.

#include <cstddef>
#include <functional>
#include <string>
#include <string_view>

#include "captured_output.hpp"
#include "report/output.hpp"

namespace runner {

// Appends `decoded` (valid UTF-8) to `into`, escaped for a format.
using escape_block = std::function<void(std::string_view decoded, std::string& into)>;

inline constexpr std::size_t text_block_size = std::size_t{1} << 20;

// Writes `text` to `out` decoded, in blocks of about `block_size` bytes, each
// escaped by `escape` (or, with none, as decoded). The result is the same as
// decoding and escaping the whole text at once.
void write_blocks(output& out, const captured_output& text, const escape_block& escape = nullptr,
                  std::size_t block_size = text_block_size);

}  // namespace runner
