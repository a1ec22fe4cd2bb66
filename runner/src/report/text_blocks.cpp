#include "report/text_blocks.hpp"

#include <algorithm>

#include "runner/text.hpp"

namespace runner {

std::size_t block_end(std::string_view bytes, std::size_t limit) {
    if (limit >= bytes.size()) return bytes.size();
    const auto continues = [&](std::size_t at) { return (static_cast<unsigned char>(bytes[at]) & 0xC0) == 0x80; };
    // Decoding starts afresh at a byte that does not continue a sequence, and
    // after three continuation bytes, since no sequence is longer than four:
    // a cut there changes nothing.
    for (std::size_t end = limit; end > 0 && end + 3 >= limit; --end) {
        if (!continues(end)) return end;
    }
    if (limit > 3) return limit;
    std::size_t end = 1;
    while (end < 4 && end < bytes.size() && continues(end)) ++end;
    return end;
}

void write_blocks(output& out, std::string_view bytes, escape_block escape, std::size_t block_size) {
    std::string escaped;
    while (!bytes.empty()) {
        const std::size_t end = block_end(bytes, block_size);
        const std::string decoded = decode_utf8_lossy(bytes.substr(0, end));
        bytes.remove_prefix(end);
        if (escape == nullptr) {
            out.write(decoded);
            continue;
        }
        escaped.clear();
        escape(decoded, escaped);
        out.write(escaped);
    }
}

}  // namespace runner
