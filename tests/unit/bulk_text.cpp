/*
 * Reads captured output back out of a JSON or JUnit report, and checks long byte runs against a
 * pattern. `report_outputs` picks the reader by format, and both readers return a map from test
 * name to text, so callers can treat the formats alike. The JSON path splits the report into views
 * and parses each line by itself; the JUnit path scans for tags by hand and decodes each output
 * element through `character_data`.
 */
#include "bulk_text.hpp"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <cstdint>
#include <map>
#include <cstdlib>
#include <string_view>
#include <vector>

#include "child/child_pattern.hpp"
#include "platform/files.hpp"
#include "test_support/temp_dir.hpp"

namespace bulk_text {
namespace {

// A JSON type of this unit's own: its code is instantiated here, optimised,
// instead of being merged at link time with the unoptimised instantiations
// of nlohmann::json in the other units.
template <typename T, typename SFINAE = void>
struct own_serializer : nlohmann::adl_serializer<T, SFINAE> {};
using own_json = nlohmann::basic_json<std::map, std::vector, std::string, bool, std::int64_t, std::uint64_t, double,
                                      std::allocator, own_serializer>;

// The lines of `text`, without their line breaks (this unit's own, for the
// same reason).
std::vector<std::string_view> lines(std::string_view text) {
    // The views point into `text`, which must outlive them. A final line break adds no empty line:
    // `a\n\nb\n` gives `a`, an empty line and `b`.
    std::vector<std::string_view> result;
    while (!text.empty()) {
        const auto end = text.find('\n');
        result.push_back(text.substr(0, end));
        text.remove_prefix(end == std::string_view::npos ? text.size() : end + 1);
    }
    return result;
}

void expect_well_formed([[maybe_unused]] const std::string& report) {
#ifndef _WIN32
    // Where xmllint cannot be run the check is skipped without a failure, so the suite does not
    // depend on the tool being installed.
    if (std::system("xmllint --version > /dev/null 2>&1") != 0) return;
    auto dir = test_support::temp_dir::create();
    ASSERT_TRUE(dir.has_value());
    const auto document = dir.value().path() / "report.xml";
    ASSERT_TRUE(platform::write_file(document, report).has_value());
    // `--huge` lifts the parser's built-in size limits, which a report of many megabytes could
    // otherwise hit.
    const std::string command = "xmllint --noout --huge \"" + platform::path_text(document) + "\"";
    EXPECT_EQ(std::system(command.c_str()), 0) << "not well-formed XML";
#endif
}

std::map<std::string, std::string> json_outputs(const std::string& report) {
    std::map<std::string, std::string> outputs;
    for (const auto line : lines(report)) {
        // With exceptions turned off, bad input comes back as a discarded value, so one broken
        // line is reported and the others are still read.
        const auto event = own_json::parse(line, nullptr, false);
        if (event.is_discarded()) {
            ADD_FAILURE() << "not one JSON value: " << line.substr(0, 300);
            continue;
        }
        if (event.value("type", "") == "test" && event.contains("stdout")) {
            outputs[event["name"].get<std::string>()] += event["stdout"].get<std::string>();
        }
    }
    return outputs;
}

std::string character_data(const std::string& xml) {
    std::string text;
    for (std::size_t at = 0; at < xml.size();) {
        if (xml.compare(at, 9, "<![CDATA[") == 0) {
            const auto end = xml.find("]]>", at + 9);
            text += xml.substr(at + 9, end - at - 9);
            at = end + 3;
        } else if (xml.compare(at, 2, "&#") == 0 && xml.find(';', at) != std::string::npos) {
            // A character reference, decimal or hexadecimal (a line break here).
            const auto end = xml.find(';', at);
            // For `&#xA;` the digits start at offset 3 and are read in base 16; for `&#10;` they
            // start at offset 2 in base 10. Both give a line break.
            const bool hex = xml[at + 2] == 'x';
            text += static_cast<char>(std::stoi(xml.substr(at + (hex ? 3 : 2), end - at - (hex ? 3 : 2)), nullptr,
                                                hex ? 16 : 10));
            at = end + 1;
        } else {
            ADD_FAILURE() << "unexpected in system-out: " << xml.substr(at, 40);
            break;
        }
    }
    return text;
}

std::map<std::string, std::string> junit_outputs(const std::string& report) {
    EXPECT_TRUE(report.starts_with("<?xml") && report.ends_with("</testsuites>\n")) << report.substr(0, 300);
    expect_well_formed(report);
    // Each test's element holds its output as character-data sections
    // with line breaks as character references between them.
    std::map<std::string, std::string> outputs;
    const std::string open = "<testcase ";
    for (auto at = report.find(open); at != std::string::npos; at = report.find(open, at + 1)) {
        // The leading space keeps `classname="` from matching; 7 is the length of the searched
        // text.
        const auto name_at = report.find(" name=\"", at) + 7;
        const std::string name = report.substr(name_at, report.find('"', name_at) - name_at);
        const auto next = report.find(open, at + 1);
        const auto out_at = report.find("<system-out>", at);
        // A test without output would otherwise be given the element of a later test, which lies
        // beyond the next `<testcase `.
        if (out_at == std::string::npos || out_at > next) continue;
        outputs[name] += character_data(report.substr(out_at + 12, report.find("</system-out>", out_at) - out_at - 12));
    }
    return outputs;
}

}  // namespace

std::size_t occurrences(const std::string& text, const std::string& part) {
    std::size_t count = 0;
    // Stepping by the length of `part` keeps matches apart: `aa` occurs twice in `aaaa`. `part`
    // must not be empty, or the search would not advance.
    for (auto at = text.find(part); at != std::string::npos; at = text.find(part, at + part.size())) ++count;
    return count;
}

std::size_t pattern_mismatch(const std::string& bytes, unsigned seed) {
    for (std::size_t i = 0; i < bytes.size(); ++i) {
        if (bytes[i] != test_child::pattern_byte(i, seed)) return i;
    }
    return bytes.size();
}

std::map<std::string, std::string> report_outputs(const std::string& format, const std::string& report) {
    return format == "json" ? json_outputs(report) : junit_outputs(report);
}

}  // namespace bulk_text
