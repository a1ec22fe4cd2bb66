#include "report/xml_text.hpp"

#include <algorithm>
#include <array>
#include <cstdint>
#include <utility>

#include "report/text_blocks.hpp"
#include "report/word_scan.hpp"
#include "runner/text.hpp"

namespace runner {
namespace {

constexpr std::string_view replacement = "\xEF\xBF\xBD";

// Bytes of valid UTF-8 that xml_clean may have to replace: the controls XML
// forbids, and the lead of U+FFFE and U+FFFF.
constexpr auto suspect_bytes = [] {
    std::array<bool, 256> suspect{};
    for (unsigned byte = 0; byte < 0x20; ++byte) suspect[byte] = byte != '\t' && byte != '\n' && byte != '\r';
    suspect[0xEF] = true;
    return suspect;
}();

// Bytes where character data needs a look: line breaks and the starts of
// "]]>" and "<?".
constexpr auto cdata_stops = [] {
    std::array<bool, 256> stop{};
    for (const char c : {'\n', '\r', ']', '<'}) stop[static_cast<unsigned char>(c)] = true;
    return stop;
}();

// The same two sets, tested on a word at a time: whether none of its bytes
// is in the set.
bool no_suspect_byte(std::uint64_t word) {
    return !word_scan::has_below(word, 0x20) && !word_scan::has_byte(word, 0xEF);
}
bool no_cdata_stop(std::uint64_t word) {
    using namespace word_scan;
    return !has_byte(word, '\n') && !has_byte(word, '\r') && !has_byte(word, ']') && !has_byte(word, '<');
}

// The first byte at or after `at` that `wanted` marks, or npos; words that
// `clear_word` passes are skipped whole.
template <bool clear_word(std::uint64_t)>
std::size_t find_byte(std::string_view text, std::size_t at, const std::array<bool, 256>& wanted) {
    for (;;) {
        while (at + word_scan::size <= text.size() && clear_word(word_scan::load(text.data() + at))) {
            at += word_scan::size;
        }
        for (const std::size_t stop = std::min(at + word_scan::size, text.size()); at < stop; ++at) {
            if (wanted[static_cast<unsigned char>(text[at])]) return at;
        }
        if (at == text.size()) return std::string_view::npos;
    }
}

// `text` (valid UTF-8) with what XML 1.0 does not allow replaced. Tab, LF
// and CR stay; callers decide how to write them.
std::string xml_clean(std::string_view text) {
    std::string clean;
    clean.reserve(text.size());
    std::size_t copied = 0;  // text[copied, i) is clean and not yet copied
    for (std::size_t i = 0; i < text.size(); ++i) {
        const auto byte = static_cast<unsigned char>(text[i]);
        std::size_t length = 0;
        if (byte < 0x20 && byte != '\t' && byte != '\n' && byte != '\r') {
            length = 1;
        } else if (byte == 0xEF && i + 2 < text.size() && text[i + 1] == '\xBF' &&
                   (text[i + 2] == '\xBE' || text[i + 2] == '\xBF')) {
            length = 3;  // U+FFFE, U+FFFF (the text is valid UTF-8, so 0xEF leads)
        } else {
            continue;
        }
        clean.append(text, copied, i - copied);
        clean += replacement;
        i += length - 1;
        copied = i + 1;
    }
    clean.append(text, copied);
    return clean;
}

// Character data encoded piece by piece, after the opening "<![CDATA[": the
// pieces' encodings, joined, are the encoding of the pieces' text joined,
// wherever the pieces end. Line breaks leave the sections as references; a
// CR too, which a reader would otherwise read back as LF. Empty sections
// between two breaks are dropped, those at either end kept.
class cdata_encoder {
public:
    // Appends the encoding of the next piece of text (valid UTF-8).
    void feed(std::string_view decoded, std::string& into) {
        std::string clean;
        std::string_view text = decoded;  // clean and nothing held: no copy
        if (!held_.empty() || find_byte<no_suspect_byte>(decoded, 0, suspect_bytes) != std::string_view::npos) {
            clean = std::exchange(held_, {}) + xml_clean(decoded);
            text = clean;
        }
        const auto plain = [&](std::string_view piece) {
            if (piece.empty()) return;
            if (!section_open_) into += "<![CDATA[";
            section_open_ = true;
            into += piece;
        };
        std::size_t at = 0;
        while (at < text.size()) {
            const std::size_t i = find_byte<no_cdata_stop>(text, at, cdata_stops);
            if (i == std::string_view::npos) {
                plain(text.substr(at));
                break;
            }
            plain(text.substr(at, i - at));
            const std::string_view rest = text.substr(i);
            at = i + 1;
            if (rest[0] == '\n' || rest[0] == '\r') {
                if (section_open_) into += "]]>";
                section_open_ = false;
                into += rest[0] == '\n' ? "&#xA;" : "&#xD;";
            } else if ((rest.size() < 3 && std::string_view("]]>").starts_with(rest)) || rest == "<") {
                held_ = rest;  // perhaps the start of "]]>" or "<?": the next piece tells
                break;
            } else if (rest.starts_with("]]>") || rest.starts_with("<?")) {
                // Split across two sections, so that neither holds the markup.
                const bool cdata_end = rest[0] == ']';
                plain(cdata_end ? "]]]]><![CDATA[>" : "<]]><![CDATA[?");
                at = i + (cdata_end ? 3 : 2);
            } else {
                plain(rest.substr(0, 1));
            }
        }
    }

    // Appends the end of the character data. Nothing more comes: what
    // waited is plain text.
    void finish(std::string& into) {
        if (!section_open_) into += "<![CDATA[";
        into += std::exchange(held_, {});
        into += "]]>";
    }

private:
    bool section_open_ = true;
    std::string held_;  // "]", "]]" or "<": perhaps the start of markup
};

}  // namespace

std::string escape_xml_attribute(std::string_view text) {
    std::string escaped;
    for (const char c : xml_clean(decode_utf8_lossy(text))) {
        switch (c) {
            case '&': escaped += "&amp;"; break;
            case '<': escaped += "&lt;"; break;
            case '>': escaped += "&gt;"; break;
            case '"': escaped += "&quot;"; break;
            // References, since a reader would turn the literal characters
            // into spaces (and the document must stay on one line).
            case '\n': escaped += "&#10;"; break;
            case '\r': escaped += "&#13;"; break;
            case '\t': escaped += "&#9;"; break;
            default: escaped += c;
        }
    }
    return escaped;
}

std::string xml_character_data(std::string_view text) {
    string_output out;
    write_xml_character_data(out, text);
    return out.text();
}

void write_xml_character_data(output& out, const captured_output& text, std::size_t block_size) {
    cdata_encoder encoder;
    out.write("<![CDATA[");
    write_blocks(
        out, text, [&](std::string_view decoded, std::string& into) { encoder.feed(decoded, into); }, block_size);
    std::string end;
    encoder.finish(end);
    out.write(end);
}

}  // namespace runner
