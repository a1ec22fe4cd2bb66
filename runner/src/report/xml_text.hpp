#pragma once
// Text pieces of the XML report. Both take arbitrary bytes and always give
// well-formed XML on one line: invalid UTF-8 becomes U+FFFD, and so do the
// characters XML 1.0 forbids even in character data (most C0 controls,
// U+FFFE, U+FFFF), since one of them would make a CI server reject the whole
// document.

#include <string>
#include <string_view>

#include "captured_output.hpp"
#include "report/output.hpp"
#include "report/text_blocks.hpp"

namespace runner {

// The body of a double-quoted attribute value; markup characters and line
// breaks become references.
std::string escape_xml_attribute(std::string_view text);

// Captured output as character data: CDATA sections, with "]]>" and "<?"
// split across sections and each line break as a character reference between
// sections, so the document stays on one line.
std::string xml_character_data(std::string_view text);

// The same, written to `out` block by block as the text is decoded.
void write_xml_character_data(output& out, const captured_output& text, std::size_t block_size = text_block_size);

}  // namespace runner
