/*
 * Pins down how the install path of one plugin is looked up in a parsed manifest. Each table row
 * parses a small JSON text and compares the lookup's answer with a path or with nothing. Most rows
 * bend one level of the expected shape, from the top-level value through "plugins", the plugin's
 * list and its first record to "installPath", to show that a wrong kind there means nothing found,
 * not an error. A last test checks that the answer is a view into the parsed document.
 */
#include <gtest/gtest.h>

#include <optional>
#include <string_view>

#include "handoff/handoff.hpp"
#include "platform/json_reader.hpp"
#include "row_name.hpp"

namespace {

struct lookup_case {
    const char* name;
    const char* manifest;
    // Nothing and the empty text are different answers: an "installPath" of "" is found and gives
    // "", a missing one gives no value.
    std::optional<std::string_view> expected;
};

class extract_install_path_cases : public testing::TestWithParam<lookup_case> {};

TEST_P(extract_install_path_cases, gives_the_first_record_path_or_nothing) {
    const auto parsed = platform::parse_json(GetParam().manifest);
    // The manifests must be valid JSON even where their shape is wrong, so a typing slip in a row
    // stops here and is not mistaken for a path that was not found.
    ASSERT_TRUE(parsed.has_value()) << GetParam().manifest;
    EXPECT_EQ(handoff::extract_install_path(parsed.value()), GetParam().expected) << GetParam().manifest;
}

// An optional without a value, named so that the rows read as a table.
constexpr std::optional<std::string_view> absent;

// The lookup does not search on after the first record: with {"version":"1"} ahead of
// {"installPath":"/y"} the answer is nothing, not "/y". With "/a" ahead of "/b" it is "/a". The
// raw string literals leave backslashes to JSON, so "C:\\Users" in a manifest is one escaped
// backslash and comes back as C:\Users.
INSTANTIATE_TEST_SUITE_P(
    shapes, extract_install_path_cases,
    testing::Values(
        lookup_case{"found", R"({"version":2,"plugins":{"zun@nolak":[{"installPath":"/path/to/zun","version":"1.8.5"}]}})",
                    "/path/to/zun"},
        lookup_case{"other_plugin_only", R"({"version":2,"plugins":{"other@mp":[{"installPath":"/x"}]}})", absent},
        // Top-level kinds other than an object.
        lookup_case{"top_array", R"([{"plugins":{}}])", absent}, lookup_case{"top_string", R"("plugins")", absent},
        lookup_case{"top_number", "42", absent}, lookup_case{"top_bool", "true", absent}, lookup_case{"top_null", "null", absent},
        // "plugins" missing or of the wrong kind.
        lookup_case{"no_plugins", R"({"version":2})", absent}, lookup_case{"plugins_array", R"({"plugins":[]})", absent},
        lookup_case{"plugins_string", R"({"plugins":"zun@nolak"})", absent}, lookup_case{"plugins_null", R"({"plugins":null})", absent},
        // The plugin's entry counts only inside "plugins".
        lookup_case{"entry_at_top_level", R"({"zun@nolak":[{"installPath":"/x"}]})", absent},
        lookup_case{"entry_at_top_level_beside_plugins", R"({"zun@nolak":[{"installPath":"/x"}],"plugins":{}})", absent},
        // "zun@nolak" of the wrong kind, or empty.
        lookup_case{"entry_object", R"({"plugins":{"zun@nolak":{"installPath":"/x"}}})", absent},
        // An object is no list, even when its first member looks like a record.
        lookup_case{"entry_object_of_records", R"({"plugins":{"zun@nolak":{"first":{"installPath":"/x"}}}})", absent},
        lookup_case{"entry_string", R"({"plugins":{"zun@nolak":"/x"}})", absent},
        lookup_case{"entry_null", R"({"plugins":{"zun@nolak":null}})", absent},
        lookup_case{"entry_empty", R"({"plugins":{"zun@nolak":[]}})", absent},
        // Only the first record counts.
        lookup_case{"first_record_string", R"({"plugins":{"zun@nolak":["/x",{"installPath":"/y"}]}})", absent},
        lookup_case{"first_record_null", R"({"plugins":{"zun@nolak":[null,{"installPath":"/y"}]}})", absent},
        lookup_case{"first_record_array", R"({"plugins":{"zun@nolak":[[],{"installPath":"/y"}]}})", absent},
        lookup_case{"first_record_without_path", R"({"plugins":{"zun@nolak":[{"version":"1"},{"installPath":"/y"}]}})", absent},
        lookup_case{"first_of_two", R"({"plugins":{"zun@nolak":[{"installPath":"/a"},{"installPath":"/b"}]}})", "/a"},
        // "installPath" of the wrong kind; the empty text is present.
        lookup_case{"path_number", R"({"plugins":{"zun@nolak":[{"installPath":1}]}})", absent},
        lookup_case{"path_bool", R"({"plugins":{"zun@nolak":[{"installPath":false}]}})", absent},
        lookup_case{"path_null", R"({"plugins":{"zun@nolak":[{"installPath":null}]}})", absent},
        lookup_case{"path_array", R"({"plugins":{"zun@nolak":[{"installPath":["/x"]}]}})", absent},
        lookup_case{"path_object", R"({"plugins":{"zun@nolak":[{"installPath":{"p":"/x"}}]}})", absent},
        lookup_case{"path_empty", R"({"plugins":{"zun@nolak":[{"installPath":""}]}})", ""},
        // Keys match exactly, case included.
        lookup_case{"plugins_key_case", R"({"Plugins":{"zun@nolak":[{"installPath":"/x"}]}})", absent},
        lookup_case{"entry_key_case", R"({"plugins":{"ZUN@NOLAK":[{"installPath":"/x"}]}})", absent},
        lookup_case{"path_key_case", R"({"plugins":{"zun@nolak":[{"installpath":"/x"}]}})", absent},
        // A repeated "plugins" key: the last occurrence is searched.
        lookup_case{"repeated_plugins_last_lacks", R"({"plugins":{"zun@nolak":[{"installPath":"/first"}]},"plugins":{"other@mp":[]}})", absent},
        lookup_case{"repeated_plugins_last_has", R"({"plugins":{"other@mp":[]},"plugins":{"zun@nolak":[{"installPath":"/last"}]}})", "/last"},
        // Escaped backslashes come back single; other members don't matter.
        lookup_case{"escaped_backslashes", R"({"plugins":{"zun@nolak":[{"installPath":"C:\\Users\\me\\zun"}]}})", R"(C:\Users\me\zun)"},
        lookup_case{"other_members_ignored", R"({"extra":[1,2],"plugins":{"a@b":1,"zun@nolak":[{"scope":"user","installPath":"/x"}]},"version":"odd"})",
                    "/x"}),
    row_name{});

TEST(extract_install_path, views_into_the_manifest_without_copying) {
    const auto parsed = platform::parse_json(R"({"plugins":{"zun@nolak":[{"installPath":"/path/to/zun"}]}})");
    // The view found here points into the parsed document, which therefore has to outlive it.
    const auto found = handoff::extract_install_path(parsed.value());
    ASSERT_TRUE(found.has_value());
    // get_ref gives the string held in the document, not a copy. Indexing a const document
    // requires each key to exist, which the literal above ensures.
    const auto& stored = parsed.value()["plugins"]["zun@nolak"][0]["installPath"].get_ref<const std::string&>();
    // Compares addresses, not text; an equal copy of the path would fail.
    EXPECT_EQ(found->data(), stored.data());
}

}  // namespace
