/*
 * Checks what the JSON parser accepts, where it places a fault, and how it orders and merges
 * object members. A table of malformed texts pins message, line and column together, and single
 * tests cover trailing text, repeated keys and numbers out of range. The corpus test then runs a
 * directory of sample files through the same call and reads the wanted verdict from each file's
 * name. The tests share no state, so they can run in any order.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "row_name.hpp"
#include "platform/json_reader.hpp"
#include "build_paths.hpp"

namespace {

struct malformed_case {
    const char* name;
    const char* text;
    const char* message_part;  // the message contains it
    std::size_t line;
    std::size_t column;
};

class json_reader_errors : public testing::TestWithParam<malformed_case> {};

TEST_P(json_reader_errors, locate_the_fault) {
    const auto result = platform::parse_json(GetParam().text);
    ASSERT_FALSE(result.has_value());
    EXPECT_NE(result.error().message.find(GetParam().message_part), std::string::npos) << result.error().message;
    EXPECT_EQ(result.error().line, GetParam().line);
    EXPECT_EQ(result.error().column, GetParam().column);
}

INSTANTIATE_TEST_SUITE_P(
    cases, json_reader_errors,
    testing::Values(malformed_case{"not_json", "NOT JSON", "invalid literal", 1, 1},
                    malformed_case{"missing_value", "{\"a\":1,\n\"b\":}", "unexpected '}'", 2, 5},
                    malformed_case{"unclosed_array", "[1, 2", "unexpected end of input", 1, 6},
                    malformed_case{"empty", "", "unexpected end of input", 1, 1},
                    malformed_case{"trailing_value", "[1] x", "trailing characters", 1, 5},
                    malformed_case{"trailing_object", "{}\n\n  {}", "trailing characters", 3, 3},
                    // A raw line feed in a string is the fault, on the line it ends.
                    malformed_case{"raw_line_feed", "{\"a\n\":1}", "control character", 1, 4}),
    row_name{});

TEST(json_reader, trailing_whitespace_is_accepted) {
    EXPECT_TRUE(platform::parse_json(" {\"a\":[1]} \t\r\n").has_value());
}

// "[1 2]" also has an unexpected second value, but inside the array, so it must get another
// message than text after a complete value.
TEST(json_reader, only_the_trailing_text_gives_the_trailing_message) {
    EXPECT_EQ(platform::parse_json("[1] 2").error().message, "trailing characters");
    EXPECT_NE(platform::parse_json("[1 2]").error().message, "trailing characters");
}

TEST(json_reader, a_nul_byte_after_the_value_is_trailing) {
    // The length is given because a view built from the literal alone would stop at the NUL and
    // hold just "123", which is valid.
    const auto result = platform::parse_json(std::string_view("123\0", 4));
    ASSERT_FALSE(result.has_value());
    EXPECT_EQ(result.error().message, "trailing characters");
    EXPECT_EQ(result.error().column, 4u);
}

TEST(json_reader, debug_form) {
    const auto result = platform::parse_json("[1] x");
    EXPECT_EQ(platform::debug_string(result.error()), R"(Error("trailing characters", line: 1, column: 5))");
}

// Members are visited in order of first appearance; a repeated key keeps
// its last value at the place where it first appeared.
TEST(json_reader, objects_keep_document_order) {
    const auto result = platform::parse_json(R"({"zeta":1,"alpha":2,"mid":{"z":0,"a":0},"zeta":3})");
    ASSERT_TRUE(result.has_value());
    std::vector<std::string> keys;
    for (const auto& [key, value] : result->items()) keys.push_back(key);
    EXPECT_EQ(keys, (std::vector<std::string>{"zeta", "alpha", "mid"}));
    // The first "zeta" was 1; the later 3 replaces it without moving the key behind "mid".
    EXPECT_EQ(result->at("zeta"), 3);
    // Nested objects keep their order too: "z" stays ahead of "a", where a sorted map would swap
    // them.
    EXPECT_EQ(result->at("mid").begin().key(), "z");
    EXPECT_EQ(result->dump(), R"({"zeta":3,"alpha":2,"mid":{"z":0,"a":0}})");
}

TEST(json_reader, repeated_key_keeps_the_last_value) {
    const auto result = platform::parse_json(R"({"k":1,"other":true,"k":{"deep":2}})");
    ASSERT_TRUE(result.has_value());
    // Three members are written but two remain, and the value of "k" changes from a number to an
    // object.
    EXPECT_EQ(result.value().size(), 2u);
    EXPECT_EQ(result.value().at("k").at("deep"), 2);
}

// The JSON parsing conformance corpus: y_ files must parse, n_ files must be
// rejected, i_ files may go either way but must not crash.
TEST(json_reader, conformance_corpus) {
    const std::filesystem::path corpus = std::filesystem::path(build_paths::test_data_dir) / "json-test-suite" / "test_parsing";
    // Stops here when the directory is missing, since iterating over it would throw.
    ASSERT_TRUE(std::filesystem::is_directory(corpus)) << corpus;
    std::size_t checked = 0;
    for (const auto& entry : std::filesystem::directory_iterator(corpus)) {
        const std::string name = entry.path().filename().string();
        // Binary mode hands the parser the exact bytes, including line endings and broken
        // encodings that samples may contain.
        std::ifstream in(entry.path(), std::ios::binary);
        std::stringstream bytes;
        bytes << in.rdbuf();
        // The i_ files are parsed as well; their verdict is not looked at, but a crash or an
        // escaping exception would still show.
        const bool accepted = platform::parse_json(bytes.str()).has_value();
        if (name.starts_with("y_")) {
            EXPECT_TRUE(accepted) << name;
        } else if (name.starts_with("n_")) {
            EXPECT_FALSE(accepted) << name;
        }
        ++checked;
    }
    // Guards against a nearly empty directory, with which the loop would pass having checked next
    // to nothing.
    EXPECT_GT(checked, 300u);
}

}  // namespace

namespace {

TEST(json_reader, number_out_of_range_is_an_error_with_a_position) {
    const auto result = platform::parse_json("[1,\n  -123123e100000]");
    ASSERT_FALSE(result.has_value());
    EXPECT_NE(result.error().message.find("number overflow"), std::string::npos) << result.error().message;
    EXPECT_EQ(result.error().line, 2u);
    EXPECT_EQ(result.error().column, 3u);
}

}  // namespace
