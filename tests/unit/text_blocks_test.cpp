// Writing a large text block by block gives exactly what decoding (and
// escaping) the whole at once gives, wherever the blocks end.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "report/json_text.hpp"
#include "report/text_blocks.hpp"
#include "row_name.hpp"
#include "runner/text.hpp"

namespace {

struct bytes_row {
    std::string name;
    // A std::string, so that a row can hold a NUL byte; the controls row passes its length of 4
    // for that reason.
    std::string bytes;
};

class text_blocks : public testing::TestWithParam<bytes_row> {};

// Wherever the chunks and the blocks end.
TEST_P(text_blocks, any_chunks_and_block_size_write_what_the_whole_gives) {
    const std::string& bytes = GetParam().bytes;
    // The reference result comes from one call on the undivided bytes; the JSON check below
    // escapes this same text.
    const std::string decoded = runner::decode_utf8_lossy(bytes);
    // Both bounds include the size and second starts at first, so empty chunks occur at either end
    // and in the middle. The 5 bytes of truncated_at_end give 21 splits, each tried with 9 block
    // sizes, and some splits cut its unfinished sequence apart.
    for (std::size_t first = 0; first <= bytes.size(); ++first) {
        for (std::size_t second = first; second <= bytes.size(); ++second) {
            const runner::captured_output chunks(std::vector<std::string>{
                bytes.substr(0, first), bytes.substr(first, second - first), bytes.substr(second)});
            // Sizes 1 to 3 are shorter than a four-byte sequence, so a character has to survive a
            // block that cannot hold it.
            for (std::size_t block = 1; block <= 9; ++block) {
                SCOPED_TRACE(testing::Message() << "chunks end at " << first << ", " << second << "; blocks of " << block);
                runner::string_output plain;
                // A null escape function writes the decoded text unchanged.
                runner::write_blocks(plain, chunks, nullptr, block);
                ASSERT_EQ(plain.text(), decoded);
                runner::string_output json;
                runner::write_blocks(json, chunks, runner::append_json_escaped, block);
                ASSERT_EQ(json.text(), runner::escape_json(decoded));
            }
        }
    }
}

INSTANTIATE_TEST_SUITE_P(
    table, text_blocks,
    testing::Values(bytes_row{"empty", ""}, bytes_row{"ascii", "plain \"text\"\n\t\\ end"},
                    bytes_row{"two_three_four_byte", "\xC3\xA9-\xE2\x82\xAC-\xF0\x9F\x98\x80-\xC3\xA9"},
                    bytes_row{"truncated_at_end", "ab\xF0\x9F\x98"},
                    bytes_row{"truncated_before_a_lead", "\xE2\x82\xC3\xA9\xF0\x9F\xE2\x82\xAC"},
                    bytes_row{"stray_continuations", "\x80\x80\x80\x80\x80x\xBF"},
                    bytes_row{"invalid_leads", "\xC0\xAF\xF5\x80\x80\x80\xED\xA0\x80\xFF"},
                    bytes_row{"controls", std::string("\x00\x01\x1f\x7f", 4)}),
    row_name{});

}  // namespace
