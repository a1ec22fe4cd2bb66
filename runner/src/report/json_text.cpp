#include "report/json_text.hpp"

#include <array>
#include <bit>
#include <cstdint>

#include "runner/word_scan.hpp"

namespace runner {

std::string escape_json(std::string_view text) {
    std::string escaped;
    escaped.reserve(text.size());
    append_json_escaped(text, escaped);
    return escaped;
}

namespace {

// The first byte at or after `at` that may need escaping (a control
// character, DEL, quote or backslash), or near it: whole blocks of plain
// bytes are skipped, and the caller looks at the rest one by one.
std::size_t skip_plain_blocks(std::string_view text, std::size_t at) {
    for (; at + word_scan::block_size <= text.size(); at += word_scan::block_size) {
        if (const std::uint32_t mask = word_scan::block_mask<'"', '\\', 0x7f>(text.data() + at, 0x20)) {
            return at + static_cast<std::size_t>(std::countr_zero(mask));
        }
    }
    return at;
}

}  // namespace

void append_json_escaped(std::string_view text, std::string& escaped) {
    static constexpr char hex[] = "0123456789abcdef";
    // Bytes that stand for themselves; non-ASCII too: the text stays UTF-8.
    static constexpr auto plain_bytes = [] {
        std::array<bool, 256> plain{};
        for (std::size_t byte = 0x20; byte < 256; ++byte) plain[byte] = byte != 0x7f && byte != '"' && byte != '\\';
        return plain;
    }();
    const auto plain = [](char c) { return plain_bytes[static_cast<unsigned char>(c)]; };
    std::size_t at = 0;
    while (at < text.size()) {
        // Runs of plain characters go in whole.
        std::size_t run = skip_plain_blocks(text, at);
        while (run < text.size() && plain(text[run])) ++run;
        escaped.append(text, at, run - at);
        if (run == text.size()) break;
        const char c = text[run];
        switch (c) {
            case '"': escaped += "\\\""; break;
            case '\\': escaped += "\\\\"; break;
            case '\b': escaped += "\\b"; break;
            case '\t': escaped += "\\t"; break;
            case '\n': escaped += "\\n"; break;
            case '\f': escaped += "\\f"; break;
            case '\r': escaped += "\\r"; break;
            default: {
                const auto byte = static_cast<unsigned char>(c);
                escaped += "\\u00";
                escaped += hex[byte >> 4];
                escaped += hex[byte & 0xf];
            }
        }
        at = run + 1;
    }
}

}  // namespace runner
