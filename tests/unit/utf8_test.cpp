/*
 * Checks the conversions between UTF-8, UTF-16 and path text, above all what becomes of ill-formed
 * input. Most tests are tables: a row holds the input and the exact text expected, and a
 * parameterized test runs once for each row. Ill-formed parts must turn into U+FFFD while their
 * neighbours stay untouched, except in the strict UTF-16 conversion, which rejects the whole
 * input. A separate loop moves short sequences through a long ASCII text to find where the valid
 * prefix ends.
 */
#include "runner/text.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "platform/files.hpp"
#include "row_name.hpp"

namespace {

const std::string r = "\xEF\xBF\xBD";  // U+FFFD as UTF-8

// The name becomes part of the test's name, so it must be unique in its table and hold only
// letters, digits and underscores.
struct lossy_case {
    const char* name;
    std::string bytes;
    std::string text;
};

class decode_utf8_lossy_test : public testing::TestWithParam<lossy_case> {};

// In row "mixed", F1 80 80 is the start of a four-byte sequence cut short, so its three bytes give
// one U+FFFD; E1 80 and C2 give one each, hence three before the "b". In "c1_overlong" no sequence
// can start with C1, so C1 and 80 are replaced separately.
TEST_P(decode_utf8_lossy_test, replaces_each_maximal_subpart_once) {
    EXPECT_EQ(runner::decode_utf8_lossy(GetParam().bytes), GetParam().text);
}

// ASCII runs are skipped many bytes at a time: a sequence that is not
// ASCII, valid or not, is found wherever it stands in a long ASCII text.
TEST(valid_utf8_prefix, ends_at_the_first_ill_formed_sequence_at_every_position) {
    constexpr std::size_t length = 48;
    // Two well-formed pieces, of two and four bytes, then three ill-formed ones: a byte that never
    // occurs in UTF-8, a lead byte without its continuation, and an encoded surrogate.
    for (const std::string piece : {"\xC3\xA9", "\xF0\x9F\x98\x80", "\xFF", "\xC3", "\xED\xA0\x80"}) {
        const bool valid = runner::valid_utf8_prefix(piece) == piece.size();
        // The bound is inclusive, so the piece also stands at the very end: the four-byte one goes
        // from 0 to 44, and a lone C3 at 47 is cut off by the end of the text rather than by an
        // "x".
        for (std::size_t at = 0; at + piece.size() <= length; ++at) {
            const std::string text = std::string(at, 'x') + piece + std::string(length - at - piece.size(), 'x');
            // A valid piece leaves all 48 bytes valid; an ill-formed one ends the prefix just
            // before itself, so C3 at 5 gives 5.
            EXPECT_EQ(runner::valid_utf8_prefix(text), valid ? text.size() : at) << testing::PrintToString(piece) << " at " << at;
        }
    }
}

// The first five rows are the Unicode standard's worked examples of U+FFFD
// substitution of maximal subparts.
INSTANTIATE_TEST_SUITE_P(
    table, decode_utf8_lossy_test,
    testing::Values(
        lossy_case{"mixed", "a\xF1\x80\x80\xE1\x80\xC2" "b\x80" "c\x80\xBF" "d",
                   "a" + r + r + r + "b" + r + "c" + r + r + "d"},
        lossy_case{"overlong_and_c0", "\xC0\xAF\xE0\x80\xBF\xF0\x81\x82\x41",
                   r + r + r + r + r + r + r + r + "A"},
        lossy_case{"surrogates", "\xED\xA0\x80\xED\xBF\xBF\xED\xAF\x41", r + r + r + r + r + r + r + r + "A"},
        lossy_case{"above_max_and_ff", "\xF4\x91\x92\x93\xFF\x41\x80\xBF\x42",
                   r + r + r + r + r + "A" + r + r + "B"},
        lossy_case{"truncated_sequences", "\xE1\x80\xE2\xF0\x91\x92\xF1\xBF\x41", r + r + r + r + "A"},
        lossy_case{"truncated_at_end", "ok\xE2\x82", "ok" + r},
        lossy_case{"truncated_four_at_end", "\xF0\x9F\x98", r},
        lossy_case{"c1_overlong", "\xC1\x80", r + r},
        lossy_case{"e0_overlong", "\xE0\x80\x80", r + r + r},
        lossy_case{"f0_overlong", "\xF0\x80\x80\x80", r + r + r + r},
        lossy_case{"f4_above_max", "\xF4\x90\x80\x80", r + r + r + r},
        lossy_case{"f5_to_ff", "\xF5\xF8\xFC\xFE\xFF", r + r + r + r + r},
        lossy_case{"lone_continuation", "x\x80y", "x" + r + "y"},
        lossy_case{"lead_before_ascii", "\xC3(", r + "("},
        lossy_case{"valid_multibyte", "h\xC3\xA9llo \xE6\x97\xA5\xE6\x9C\xAC \xF0\x9F\x98\x80",
                   "h\xC3\xA9llo \xE6\x97\xA5\xE6\x9C\xAC \xF0\x9F\x98\x80"},
        lossy_case{"range_limits", "\xC2\x80\xDF\xBF\xE0\xA0\x80\xED\x9F\xBF\xEE\x80\x80\xF0\x90\x80\x80\xF4\x8F\xBF\xBF",
                   "\xC2\x80\xDF\xBF\xE0\xA0\x80\xED\x9F\xBF\xEE\x80\x80\xF0\x90\x80\x80\xF4\x8F\xBF\xBF"},
        lossy_case{"replacement_char_itself", r, r},
        lossy_case{"ascii_with_nul", std::string("a\0b", 3), std::string("a\0b", 3)},
        lossy_case{"empty", "", ""}),
    [](const testing::TestParamInfo<lossy_case>& param_info) { return std::string(param_info.param.name); });

}  // namespace

namespace {

// UTF-16 code units as the Windows API passes them (wchar_t on every
// platform, so that the conversions are tested everywhere).
struct utf16_case {
    const char* name;
    std::wstring units;
    std::string strict;  // empty: rejected
    // Equal to strict in the rows that are well formed.
    std::string lossy;
};

class utf16_test : public testing::TestWithParam<utf16_case> {};

TEST_P(utf16_test, converts_pairs_and_flags_unpaired_surrogates) {
    const utf16_case& row = GetParam();
    const auto strict = runner::utf16_to_utf8(row.units);
    // An empty strict text means rejection only when there are units: the row "empty" must succeed
    // and give an empty string.
    if (row.strict.empty() && !row.units.empty()) {
        EXPECT_FALSE(strict.has_value());
    } else {
        // An assertion, not an expectation, because the next line dereferences the result.
        ASSERT_TRUE(strict.has_value());
        EXPECT_EQ(*strict, row.strict);
        // The way back is checked only for well-formed rows, since a replaced surrogate cannot be
        // recovered from U+FFFD.
        EXPECT_EQ(runner::utf8_to_utf16(row.strict), row.units);
    }
    EXPECT_EQ(runner::utf16_to_utf8_lossy(row.units), row.lossy);
}

// In "surrogate_pair", D83D adds 0x3D * 0x400 and DE00 adds 0x200 to 0x10000, which makes U+1F600,
// four bytes in UTF-8. In "high_before_bmp" the unit after the lone surrogate is not swallowed
// with it: "z" must remain.
INSTANTIATE_TEST_SUITE_P(
    table, utf16_test,
    testing::Values(utf16_case{"empty", L"", "", ""},
                    utf16_case{"ascii_and_bmp", {L'a', 0xE9, 0x65E5}, "a\xC3\xA9\xE6\x97\xA5", "a\xC3\xA9\xE6\x97\xA5"},
                    utf16_case{"surrogate_pair", {0xD83D, 0xDE00}, "\xF0\x9F\x98\x80", "\xF0\x9F\x98\x80"},
                    utf16_case{"lone_high_at_end", {L'x', 0xD83D}, "", "x" + r},
                    utf16_case{"lone_low", {0xDE00, L'y'}, "", r + "y"},
                    utf16_case{"high_before_bmp", {0xD83D, L'z'}, "", r + "z"}),
    [](const testing::TestParamInfo<utf16_case>& param_info) { return std::string(param_info.param.name); });

TEST(utf8_to_utf16, decodes_ill_formed_input_lossily) {
    // The literal is split because "b" is a hex digit and would otherwise be read as part of the
    // escape.
    EXPECT_EQ(runner::utf8_to_utf16("a\xFF" "b"), (std::wstring{L'a', 0xFFFD, L'b'}));
}

// A path's text is what the CLI prints and the suite compares: each unit
// that is not valid Unicode (an invalid byte on POSIX, an unpaired surrogate
// on Windows) becomes one U+FFFD, and everything around it stays as it was.
struct path_text_case {
    const char* name;
    // In the platform's own unit, char on POSIX and wchar_t on Windows, so each platform has its
    // own table below.
    std::filesystem::path::string_type native;
    std::string text;
};

class path_text_test : public testing::TestWithParam<path_text_case> {};

TEST_P(path_text_test, replaces_each_invalid_unit_and_keeps_the_rest) {
    // The path is built from its native string type, so invalid units reach path_text without
    // being converted first.
    EXPECT_EQ(platform::path_text(std::filesystem::path(GetParam().native)), GetParam().text);
}

#ifdef _WIN32
using native_units = std::wstring;
// In "lone_low_after_pair" the first DE00 completes the pair, so only the second is unpaired and
// replaced.
INSTANTIATE_TEST_SUITE_P(
    table, path_text_test,
    testing::Values(
        path_text_case{"valid", native_units{L'C', L':', L'\\', L'c', L'a', L'f', 0xE9}, "C:\\caf\xC3\xA9"},
        path_text_case{"lone_high_between_non_ascii", native_units{0xE9, 0xD83D, 0x65E5, L'\\', 0xFC},
                       "\xC3\xA9" + r + "\xE6\x97\xA5\\\xC3\xBC"},
        path_text_case{"lone_low_after_pair", native_units{0xD83D, 0xDE00, 0xDE00, 0xE9},
                       "\xF0\x9F\x98\x80" + r + "\xC3\xA9"}),
    row_name{});
#else
// In "truncated_sequence", E6 97 lacks its third byte: both bytes together give one U+FFFD, and
// the slash after them is kept. In "latin1_name", E9 would lead a three-byte sequence, but the
// path ends there.
INSTANTIATE_TEST_SUITE_P(
    table, path_text_test,
    testing::Values(path_text_case{"valid", "/tmp/caf\xC3\xA9", "/tmp/caf\xC3\xA9"},
                    path_text_case{"invalid_byte_between_non_ascii", "/tmp/\xC3\xA9\xFF\xE6\x97\xA5",
                                   "/tmp/\xC3\xA9" + r + "\xE6\x97\xA5"},
                    path_text_case{"truncated_sequence", "/tmp/a\xE6\x97/b", "/tmp/a" + r + "/b"},
                    path_text_case{"latin1_name", "/tmp/caf\xE9", "/tmp/caf" + r}),
    row_name{});
#endif

}  // namespace
