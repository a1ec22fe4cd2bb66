#include "report/text_blocks.hpp"

#include <algorithm>

#include "runner/text.hpp"

namespace runner {
namespace {

// How much of `bytes` can be decoded before more bytes are known: all but a
// sequence at the end that those bytes could complete.
std::size_t complete_prefix(std::string_view bytes) {
    // Decoding starts afresh at a lead byte, and no sequence is longer than
    // four bytes: only a lead among the last three can be waiting for more.
    for (std::size_t back = 1; back <= 3 && back <= bytes.size(); ++back) {
        const auto byte = static_cast<unsigned char>(bytes[bytes.size() - back]);
        if (byte < 0x80) break;
        if (byte < 0xC0) continue;
        return utf8_sequence_length(byte) > back ? bytes.size() - back : bytes.size();
    }
    return bytes.size();
}

}  // namespace

void write_blocks(output& out, const captured_output& text, const escape_block& escape, std::size_t block_size) {
    // Decodes and escapes one block; `decoded` and `escaped` are reused.
    std::string decoded;
    std::string escaped;
    const auto write_block = [&](std::string_view bytes) {
        if (bytes.empty()) return;
        std::string_view block = bytes;  // valid as it is: no copy
        if (valid_utf8_prefix(bytes) != bytes.size()) {
            decoded = decode_utf8_lossy(bytes);
            block = decoded;
        }
        if (!escape) return out.write(block);
        escaped.clear();
        escape(block, escaped);
        out.write(escaped);
    };
    block_size = std::max<std::size_t>(block_size, 1);
    // Bytes held back: a block's open sequence, or a chunk's short end.
    std::string pending;
    for (const std::string_view chunk : text.chunks()) {
        std::string_view rest = chunk;
        while (!rest.empty()) {
            if (pending.empty() && rest.size() > block_size) {
                // Straight from the chunk: no copy.
                if (const std::size_t end = complete_prefix(rest.substr(0, block_size)); end > 0) {
                    write_block(rest.substr(0, end));
                    rest.remove_prefix(end);
                    continue;
                }
            }
            const std::size_t room = pending.size() < block_size ? block_size - pending.size() : 1;
            const std::size_t taken = std::min(room, rest.size());
            pending.append(rest.substr(0, taken));
            rest.remove_prefix(taken);
            if (pending.size() < block_size) continue;
            const std::size_t end = complete_prefix(pending);
            write_block(std::string_view(pending).substr(0, end));
            pending.erase(0, end);
        }
    }
    write_block(pending);
}

}  // namespace runner
