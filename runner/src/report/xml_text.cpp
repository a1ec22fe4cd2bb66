#include "report/xml_text.hpp"

#include <algorithm>
#include <array>
#include <bit>
#include <cstdint>
#include <utility>

#include "report/text_blocks.hpp"
#include "runner/word_scan.hpp"
#include "runner/text.hpp"

namespace runner {
namespace {

// The length of the character at the start of `text` (valid UTF-8, not
// empty) if XML 1.0 forbids it, else 0: the C0 controls but tab, LF and CR,
// and U+FFFE and U+FFFF.
std::size_t forbidden_length(std::string_view text) {
    const auto byte = static_cast<unsigned char>(text[0]);
    if (byte < 0x20 && byte != '\t' && byte != '\n' && byte != '\r') return 1;
    return text.starts_with("\xEF\xBF\xBE") || text.starts_with("\xEF\xBF\xBF") ? 3 : 0;
}

// Bytes where character data needs a look: the controls (line breaks among
// them), the lead of U+FFFE and U+FFFF, and the starts of "]]>" and "<?".
constexpr auto cdata_stops = [] {
    std::array<bool, 256> stop{};
    for (unsigned byte = 0; byte < 0x20; ++byte) stop[byte] = byte != '\t';
    stop[0xEF] = stop[']'] = stop['<'] = true;
    return stop;
}();

// The first byte at or after `at` that cdata_stops marks, or npos. Blocks
// are tested for the same set at once (a tab only costs a closer look).
std::size_t find_cdata_stop(std::string_view text, std::size_t at) {
    for (;;) {
        for (; at + word_scan::block_size <= text.size(); at += word_scan::block_size) {
            if (const std::uint32_t mask = word_scan::block_mask<0xEF, ']', '<'>(text.data() + at, 0x20)) {
                at += static_cast<std::size_t>(std::countr_zero(mask));
                break;
            }
        }
        for (const std::size_t stop = std::min(at + word_scan::block_size, text.size()); at < stop; ++at) {
            if (cdata_stops[static_cast<unsigned char>(text[at])]) return at;
        }
        if (at == text.size()) return std::string_view::npos;
    }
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
        std::string joined;
        std::string_view text = decoded;  // nothing held: no copy
        if (!held_.empty()) {
            joined = std::exchange(held_, {});
            joined += decoded;
            text = joined;
        }
        const auto plain = [&](std::string_view piece) {
            if (piece.empty()) return;
            if (!section_open_) into += "<![CDATA[";
            section_open_ = true;
            into += piece;
        };
        std::size_t from = 0;  // text[from, i) is plain and not yet appended
        for (std::size_t i = find_cdata_stop(text, 0); i != std::string_view::npos; i = find_cdata_stop(text, from)) {
            plain(text.substr(from, i - from));
            const std::string_view rest = text.substr(i);
            from = i + 1;
            if (const std::size_t length = forbidden_length(rest)) {
                plain(utf8_replacement);
                from = i + length;
            } else if (rest[0] == '\n' || rest[0] == '\r') {
                if (section_open_) into += "]]>";
                section_open_ = false;
                into += rest[0] == '\n' ? "&#xA;" : "&#xD;";
            } else if ((rest.size() < 3 && std::string_view("]]>").starts_with(rest)) || rest == "<") {
                held_ = rest;  // perhaps the start of "]]>" or "<?": the next piece tells
                return;
            } else if (rest.starts_with("]]>") || rest.starts_with("<?")) {
                // Split across two sections, so that neither holds the markup.
                const bool cdata_end = rest[0] == ']';
                plain(cdata_end ? "]]]]><![CDATA[>" : "<]]><![CDATA[?");
                from = i + (cdata_end ? 3 : 2);
            } else {
                plain(rest.substr(0, 1));  // the lead of another character, a lone ']' or '<'
            }
        }
        plain(text.substr(from));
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
    const std::string decoded = decode_utf8_lossy(text);
    std::string escaped;
    for (std::size_t i = 0; i < decoded.size(); ++i) {
        const char c = decoded[i];
        if (const std::size_t length = forbidden_length(std::string_view(decoded).substr(i))) {
            escaped += utf8_replacement;
            i += length - 1;
            continue;
        }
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
