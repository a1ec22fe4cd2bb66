#include "report/xml_text.hpp"

#include "runner/text.hpp"

namespace runner {
namespace {

constexpr std::string_view replacement = "\xEF\xBF\xBD";

// Decodes `bytes` and replaces what XML 1.0 does not allow. Tab, LF and CR
// stay; callers decide how to write them.
std::string xml_chars(std::string_view bytes) {
    const std::string text = decode_utf8_lossy(bytes);
    std::string clean;
    clean.reserve(text.size());
    for (std::size_t i = 0; i < text.size(); ++i) {
        const auto byte = static_cast<unsigned char>(text[i]);
        if (byte < 0x20 && byte != '\t' && byte != '\n' && byte != '\r') {
            clean += replacement;
        } else if (byte == 0xEF && i + 2 < text.size() && text[i + 1] == '\xBF' &&
                   (text[i + 2] == '\xBE' || text[i + 2] == '\xBF')) {
            clean += replacement;  // U+FFFE, U+FFFF (the text is valid UTF-8, so 0xEF leads)
            i += 2;
        } else {
            clean += text[i];
        }
    }
    return clean;
}

void replace_all(std::string& text, std::string_view from, std::string_view to) {
    for (std::size_t at = text.find(from); at != std::string::npos; at = text.find(from, at + to.size())) {
        text.replace(at, from.size(), to);
    }
}

}  // namespace

std::string escape_xml_attribute(std::string_view text) {
    std::string escaped;
    for (const char c : xml_chars(text)) {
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
    std::string data = xml_chars(text);
    replace_all(data, "]]>", "]]]]><![CDATA[>");
    replace_all(data, "<?", "<]]><![CDATA[?");
    // Line breaks leave the sections as references; a CR too, which a reader
    // would otherwise read back as LF. Empty sections between two breaks are
    // dropped, those at either end kept. Built piece by piece rather than by
    // deleting "<![CDATA[]]>" afterwards, which could eat output that itself
    // ends in "<![CDATA[" before a line break.
    std::string written = "<![CDATA[";
    std::size_t start = 0;
    bool after_break = false;
    for (std::size_t i = 0; i <= data.size(); ++i) {
        if (i < data.size() && data[i] != '\n' && data[i] != '\r') continue;
        const std::string_view piece = std::string_view(data).substr(start, i - start);
        const bool last = i == data.size();
        if (!piece.empty() || !after_break || last) {
            if (after_break) written += "<![CDATA[";
            written += piece;
            written += "]]>";
        }
        if (last) break;
        written += data[i] == '\n' ? "&#xA;" : "&#xD;";
        after_break = true;
        start = i + 1;
    }
    return written;
}

}  // namespace runner
