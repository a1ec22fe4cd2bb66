#include <gtest/gtest.h>

#include <optional>
#include <string_view>

#include "handoff/handoff.hpp"
#include "support/json_reader.hpp"

namespace {

struct lookup_case {
    const char* manifest;
    std::optional<std::string_view> expected;
};

class extract_install_path_cases : public testing::TestWithParam<lookup_case> {};

TEST_P(extract_install_path_cases, gives_the_first_record_path_or_nothing) {
    const auto parsed = support::parse_json(GetParam().manifest);
    ASSERT_TRUE(parsed.has_value()) << GetParam().manifest;
    EXPECT_EQ(handoff::extract_install_path(parsed.value()), GetParam().expected) << GetParam().manifest;
}

constexpr std::optional<std::string_view> absent;

INSTANTIATE_TEST_SUITE_P(
    shapes, extract_install_path_cases,
    testing::Values(
        lookup_case{R"({"version":2,"plugins":{"zun@nolak":[{"installPath":"/path/to/zun","version":"1.8.5"}]}})",
                    "/path/to/zun"},
        lookup_case{R"({"version":2,"plugins":{"other@mp":[{"installPath":"/x"}]}})", absent},
        // Top-level kinds other than an object.
        lookup_case{R"([{"plugins":{}}])", absent}, lookup_case{R"("plugins")", absent},
        lookup_case{"42", absent}, lookup_case{"true", absent}, lookup_case{"null", absent},
        // "plugins" missing or of the wrong kind.
        lookup_case{R"({"version":2})", absent}, lookup_case{R"({"plugins":[]})", absent},
        lookup_case{R"({"plugins":"zun@nolak"})", absent}, lookup_case{R"({"plugins":null})", absent},
        // "zun@nolak" of the wrong kind, or empty.
        lookup_case{R"({"plugins":{"zun@nolak":{"installPath":"/x"}}})", absent},
        lookup_case{R"({"plugins":{"zun@nolak":"/x"}})", absent},
        lookup_case{R"({"plugins":{"zun@nolak":null}})", absent},
        lookup_case{R"({"plugins":{"zun@nolak":[]}})", absent},
        // Only the first record counts.
        lookup_case{R"({"plugins":{"zun@nolak":["/x",{"installPath":"/y"}]}})", absent},
        lookup_case{R"({"plugins":{"zun@nolak":[null,{"installPath":"/y"}]}})", absent},
        lookup_case{R"({"plugins":{"zun@nolak":[[],{"installPath":"/y"}]}})", absent},
        lookup_case{R"({"plugins":{"zun@nolak":[{"version":"1"},{"installPath":"/y"}]}})", absent},
        lookup_case{R"({"plugins":{"zun@nolak":[{"installPath":"/a"},{"installPath":"/b"}]}})", "/a"},
        // "installPath" of the wrong kind; the empty text is present.
        lookup_case{R"({"plugins":{"zun@nolak":[{"installPath":1}]}})", absent},
        lookup_case{R"({"plugins":{"zun@nolak":[{"installPath":false}]}})", absent},
        lookup_case{R"({"plugins":{"zun@nolak":[{"installPath":null}]}})", absent},
        lookup_case{R"({"plugins":{"zun@nolak":[{"installPath":["/x"]}]}})", absent},
        lookup_case{R"({"plugins":{"zun@nolak":[{"installPath":{"p":"/x"}}]}})", absent},
        lookup_case{R"({"plugins":{"zun@nolak":[{"installPath":""}]}})", ""},
        // Keys match exactly, case included.
        lookup_case{R"({"Plugins":{"zun@nolak":[{"installPath":"/x"}]}})", absent},
        lookup_case{R"({"plugins":{"ZUN@NOLAK":[{"installPath":"/x"}]}})", absent},
        lookup_case{R"({"plugins":{"zun@nolak":[{"installpath":"/x"}]}})", absent},
        // A repeated "plugins" key: the last occurrence is searched.
        lookup_case{R"({"plugins":{"zun@nolak":[{"installPath":"/first"}]},"plugins":{"other@mp":[]}})", absent},
        lookup_case{R"({"plugins":{"other@mp":[]},"plugins":{"zun@nolak":[{"installPath":"/last"}]}})", "/last"},
        // Escaped backslashes come back single; other members don't matter.
        lookup_case{R"({"plugins":{"zun@nolak":[{"installPath":"C:\\Users\\me\\zun"}]}})", R"(C:\Users\me\zun)"},
        lookup_case{R"({"extra":[1,2],"plugins":{"a@b":1,"zun@nolak":[{"scope":"user","installPath":"/x"}]},"version":"odd"})",
                    "/x"}));

TEST(extract_install_path, views_into_the_manifest_without_copying) {
    const auto parsed = support::parse_json(R"({"plugins":{"zun@nolak":[{"installPath":"/path/to/zun"}]}})");
    const auto found = handoff::extract_install_path(parsed.value());
    ASSERT_TRUE(found.has_value());
    const auto& stored = parsed.value()["plugins"]["zun@nolak"][0]["installPath"].get_ref<const std::string&>();
    EXPECT_EQ(found->data(), stored.data());
}

}  // namespace
