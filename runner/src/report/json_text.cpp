#include "report/json_text.hpp"

#include <array>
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

// Whether none of the eight bytes at `data` needs escaping: no control
// character, DEL, quote or backslash.
bool plain_word(const char* data) {
    using namespace word_scan;
    const std::uint64_t word = load(data);
    return !has_below(word, 0x20) && !has_byte(word, '"') && !has_byte(word, '\\') && !has_byte(word, 0x7f);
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
        std::size_t run = at;
        while (run + word_scan::size <= text.size() && plain_word(text.data() + run)) run += word_scan::size;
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
