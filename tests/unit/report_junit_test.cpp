/*
 * Checks the XML that the "junit" reporter writes and the escaping helpers for XML text. done()
 * wraps a test_case in a result that points back to it, the results go to a reporter as events,
 * and the text gathered in a string_output is compared with strings pieced together from
 * declaration, suite_open() and document_end. The closing event, run_finished(), has to come last,
 * because the elements are written only then. Parameter tables pin down the class and test names,
 * the CDATA sections and the attribute references. At the end, a document full of awkward
 * characters goes through temporary files to xmllint and a Python parser, which show what a reader
 * gets back.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <nlohmann/json.hpp>
#include <optional>
#include <random>
#include <string>
#include <vector>

#include "row_name.hpp"
#include "report/events.hpp"
#include "report/xml_text.hpp"
#include "build_paths.hpp"
#include "junit_tools.hpp"

namespace {

namespace fs = std::filesystem;
using runner::completed_test;
using runner::result_kind;
using runner::test_case;
using runner::test_type;
using seconds = std::chrono::duration<double>;

// Expected in place of each character XML forbids and of bytes that are not valid UTF-8, so the
// expected strings below splice it in.
const std::string r = "\xEF\xBF\xBD";  // U+FFFD
const std::string declaration = R"(<?xml version="1.0" encoding="UTF-8"?>)";
// Holds the document's single line break. The comparisons cover the whole text, so a break added
// between elements would fail them.
const std::string document_end = "<system-out/><system-err/></testsuite></testsuites>\n";

// The argument order follows the attributes (failures, tests, skipped), not that of counts(): a
// run with counts(6, 1, 4, 1) is expected to open with suite_open(4, 6, 1). The errors attribute
// is fixed at 0, as failed tests are counted under failures.
std::string suite_open(std::size_t failures, std::size_t tests, std::size_t skipped) {
    return "<testsuites>" + std::string(R"(<testsuite name="test" package="test" id="0" errors="0" failures=")") +
           std::to_string(failures) + R"(" tests=")" + std::to_string(tests) + R"(" skipped=")" +
           std::to_string(skipped) + R"(" >)";
}

// Sets the numbers only; the summary's lists of results stay empty. The elements the tests expect
// must therefore come from the test_finished events.
runner::run_summary counts(std::size_t total, std::size_t passed, std::size_t failed, std::size_t ignored,
                           std::size_t measured = 0) {
    runner::run_summary summary;
    summary.total = total;
    summary.passed = passed;
    summary.failed = failed;
    summary.ignored = ignored;
    summary.measured = measured;
    return summary;
}

test_case integration(std::string_view name) { return {.name = name, .test_type = test_type::integration_test}; }

// The result keeps the address of the test, so the test_case has to outlive it; a temporary passed
// here would leave the pointer dangling. exec_time is in seconds, and without it the result
// carries no time, which the report shows as time="0".
completed_test done(const test_case& test, result_kind kind, std::string output = {},
                    std::optional<double> exec_time = {}, std::string note = {}) {
    completed_test result{&test, {kind, std::move(note)}, std::nullopt, std::move(output)};
    if (exec_time) result.exec_time = seconds(*exec_time);
    return result;
}

class junit_report : public testing::Test {
protected:
    // Feeds the results in order and returns the whole document.
    std::string run(const std::vector<completed_test>& results, const runner::run_summary& summary) {
        // Only the total is known to the reporter at this point; the passed and failed numbers
        // reach it with run_finished().
        report().run_started({summary.total, std::nullopt});
        for (const completed_test& result : results) {
            // Each test finishes before the next one starts, so the order of the vector is the
            // arrival order, even though the context asks for a concurrency of 2.
            report().test_started(*result.test);
            report().test_finished(result);
        }
        // Keeps the reporter's verdict for the test to check, since the return value is already
        // taken by the text.
        succeeded = report().run_finished(summary);
        return out.text();
    }

    runner::report_context context{.concurrency = 2};
    runner::string_output out;
    // Declared after context and out, so it is destroyed before them and the reporter never
    // outlives the output it writes to.
    std::unique_ptr<runner::reporter> made;
    // Made on first use, so that a test sets the context first.
    runner::reporter& report() {
        if (!made) made = runner::make_reporter("junit", context, out);
        return *made;
    }
    bool succeeded = false;
};

// Leaves out run_finished() on purpose: even a failed test with output adds nothing to the
// declaration. The suite's opening tag carries the failure count, which is not settled until the
// last result is in.
TEST_F(junit_report, declaration_first_then_nothing_until_the_end) {
    const test_case a = integration("a");
    report().run_started({1, 7});
    report().test_started(a);
    report().test_running_long(a);
    report().test_finished(done(a, result_kind::failed, "out\n"));
    EXPECT_EQ(out.text(), declaration);
}

TEST_F(junit_report, all_passing_run_has_empty_elements_and_no_ignored_ones) {
    const test_case a = integration("extract_from_missing_plugin");
    const test_case b = integration("is_same_file_literal_path_equality");
    const test_case c = integration("skipped_one");
    // Output of a passed test stays out unless successes are shown.
    const std::string xml = run({done(a, result_kind::passed), done(c, result_kind::ignored),
                                 done(b, result_kind::passed, "chatter\n")},
                                counts(3, 2, 0, 1));
    EXPECT_TRUE(succeeded);
    // The ignored test has no element of its own but is still counted: three results give
    // tests="3" and skipped="1" with two testcase elements.
    EXPECT_EQ(xml, declaration + suite_open(0, 3, 1) +
                       R"(<testcase classname="integration" name="extract_from_missing_plugin" time="0"/>)"
                       R"(<testcase classname="integration" name="is_same_file_literal_path_equality" time="0"/>)" +
                       document_end);
}

TEST_F(junit_report, failures_in_arrival_order_with_output_notes_and_times) {
    // Has to be set before run(), whose first call to report() creates the reporter from this
    // context.
    context.show_output = true;
    const test_case p = integration("p"), f = integration("f"), g = integration("g"), n = integration("n"),
                    s = integration("s"), i = integration("i");
    // The ignored result sits between two failures to show that it leaves no gap or element. The
    // three failing kinds, failed, failed_with_note and time_failed, add up to the 4 failures in
    // the summary.
    const std::string xml =
        run({done(p, result_kind::passed, "hello\n", 0.25), done(f, result_kind::failed, "boom\n", 2.0),
             done(i, result_kind::ignored), done(g, result_kind::failed, "", 0.001),
             done(n, result_kind::failed_with_note, "ctx", 0.5, "expected \"x\" <&>\nbut got 'y'"),
             done(s, result_kind::time_failed, "slow\n", 1.5)},
            counts(6, 1, 4, 1));
    EXPECT_FALSE(succeeded);
    // Output "hello\n" becomes a section, the reference &#xA; and an empty closing section. An
    // empty output, as for g, gives no system-out element, and a time failure gives none even
    // though s has output. The note's line break is written as &#10; because it stands in an
    // attribute.
    EXPECT_EQ(xml, declaration + suite_open(4, 6, 1) +
                       R"(<testcase classname="integration" name="p" time="0.25"><system-out>)"
                       R"(<![CDATA[hello]]>&#xA;<![CDATA[]]></system-out></testcase>)"
                       R"(<testcase classname="integration" name="f" time="2"><failure type="assert"/>)"
                       R"(<system-out><![CDATA[boom]]>&#xA;<![CDATA[]]></system-out></testcase>)"
                       R"(<testcase classname="integration" name="g" time="0.001"><failure type="assert"/></testcase>)"
                       R"(<testcase classname="integration" name="n" time="0.5">)"
                       R"(<failure message="expected &quot;x&quot; &lt;&amp;&gt;&#10;but got 'y'" type="assert"/>)"
                       R"(<system-out><![CDATA[ctx]]></system-out></testcase>)"
                       R"(<testcase classname="integration" name="s" time="1.5"><failure type="timeout"/></testcase>)" +
                       document_end);
}

TEST_F(junit_report, benchmark_element) {
    const test_case bench{.name = "codec::decode", .test_type = test_type::unit_test, .bench = true};
    const std::string xml = run({done(bench, result_kind::measured, "", 0.75, "9 ns/iter")}, counts(1, 0, 0, 0, 1));
    // The name is split at "::" and the path is put behind "benchmark::", so codec::decode gives
    // class benchmark::codec and name decode. The note "9 ns/iter" does not appear, and unlike a
    // passed test's element this one has a space before "/>".
    EXPECT_EQ(xml, declaration + suite_open(0, 1, 0) +
                       R"(<testcase classname="benchmark::codec" name="decode" time="0.75" />)" + document_end);
}

// The expected text has no XML declaration, so creating the reporter must not write one; it
// belongs to run_started().
TEST_F(junit_report, listing_is_the_pretty_one) {
    const test_case a = integration("a");
    report().listing_started();
    report().listing_entry(a, runner::listing_kind::test);
    report().listing_finished({.tests = 1});
    EXPECT_EQ(out.text(), "a: test\n\n1 test, 0 benchmarks\n");
}

struct names_row {
    const char* label;
    test_type type;
    std::string name;
    std::string expected;  // the element's opening, up to the time
};

class junit_names : public testing::TestWithParam<names_row> {};

// Sends no run_started() and searches for the element instead of comparing the document, so a row
// depends only on how its name is split and escaped.
TEST_P(junit_names, class_and_test_name_by_test_type) {
    const names_row& row = GetParam();
    const runner::report_context context{.concurrency = 1};
    runner::string_output out;
    const test_case test{.name = row.name, .test_type = row.type};
    auto report = runner::make_reporter("junit", context, out);
    report->test_finished(done(test, result_kind::passed));
    report->run_finished(counts(1, 1, 0, 0));
    EXPECT_NE(out.text().find(row.expected + R"( time="0"/>)"), std::string::npos) << out.text();
}

// Unit names split at the last "::", so a::b::c gives a::b and c, and a name without one gets the
// class root. Doc names split at the first " - " with both sides trimmed, so "a - b - c" gives a
// and "b - c", and a name without one gets the class doc. Escaping applies to each part after the
// split. The R"x( delimiter is needed where the expected text itself contains )". Labels become
// test names, so they must be unique and hold only letters, digits and underscores.
INSTANTIATE_TEST_SUITE_P(
    table, junit_names,
    testing::Values(
        names_row{"integration_whole_name", test_type::integration_test, "mod::case",
                  R"(<testcase classname="integration" name="mod::case")"},
        names_row{"unit_last_part_is_the_test", test_type::unit_test, "a::b::c",
                  R"(<testcase classname="a::b" name="c")"},
        names_row{"unit_single_part_gets_the_root_class", test_type::unit_test, "solo",
                  R"(<testcase classname="root" name="solo")"},
        names_row{"doc_split_and_trimmed", test_type::doc_test, "  src/lib.cpp  -  thing (line 3) ",
                  R"x(<testcase classname="src/lib.cpp" name="thing (line 3)")x"},
        names_row{"doc_more_separators_stay_in_name", test_type::doc_test, "a - b - c",
                  R"(<testcase classname="a" name="b - c")"},
        names_row{"doc_without_separator", test_type::doc_test, " lone-doc ",
                  R"(<testcase classname="doc" name="lone-doc")"},
        names_row{"unknown_whole_name", test_type::unknown, "x::y", R"(<testcase classname="unknown" name="x::y")"},
        names_row{"markup_in_names_escaped", test_type::unit_test, "a<b>::\"c\"&d",
                  R"(<testcase classname="a&lt;b&gt;" name="&quot;c&quot;&amp;d")"}),
    [](const testing::TestParamInfo<names_row>& row) { return std::string(row.param.label); });

// Shared by the character data and the attribute tables; written is the complete expected result,
// including the CDATA marks where there are any.
struct text_row {
    const char* name;
    std::string text;
    std::string written;
};

class xml_character_data : public testing::TestWithParam<text_row> {};

TEST_P(xml_character_data, cdata_sections_on_one_line) {
    EXPECT_EQ(runner::xml_character_data(GetParam().text), GetParam().written);
}

// Written block by block from a capture's chunks, wherever the chunks and
// the blocks end, the character data is the same.
TEST_P(xml_character_data, same_in_any_chunks_and_blocks) {
    const std::string& text = GetParam().text;
    // Tries every pair of cuts with first <= second, both ends included, so some chunks are empty.
    // For "]]>" that makes 10 pairs, among them "]", "]", ">", where the markup is spread over all
    // three chunks.
    for (std::size_t first = 0; first <= text.size(); ++first) {
        for (std::size_t second = first; second <= text.size(); ++second) {
            const runner::captured_output chunks(
                std::vector<std::string>{text.substr(0, first), text.substr(first, second - first), text.substr(second)});
            // The small blocks end inside "]]>" and inside multi-byte characters; 64 is longer
            // than any text in the table.
            for (std::size_t block : {1u, 2u, 3u, 5u, 64u}) {
                SCOPED_TRACE(testing::Message() << "chunks end at " << first << ", " << second << "; blocks of " << block);
                runner::string_output out;
                runner::write_xml_character_data(out, chunks, block);
                ASSERT_EQ(out.text(), GetParam().written);
            }
        }
    }
}

// "]]>" is cut before its ">" and "<?" after its "<", so neither stands whole inside a section.
// Line breaks leave the section as references, and an empty section between two references is
// dropped, while the first and last sections stay. In "]]x]<x<]]]>" only the final "]]>" is cut;
// the earlier "]]" and "<" are left alone. The NUL is appended as a separate string because a
// literal would end at it.
INSTANTIATE_TEST_SUITE_P(
    table, xml_character_data,
    testing::Values(
        text_row{"plain", "plain", "<![CDATA[plain]]>"},
        text_row{"line_break", "a\nb", "<![CDATA[a]]>&#xA;<![CDATA[b]]>"},
        text_row{"trailing_break_keeps_end_section", "a\n", "<![CDATA[a]]>&#xA;<![CDATA[]]>"},
        text_row{"empty_sections_between_breaks_dropped", "\n\nx", "<![CDATA[]]>&#xA;&#xA;<![CDATA[x]]>"},
        text_row{"cdata_end", "]]>", "<![CDATA[]]]]><![CDATA[>]]>"},
        text_row{"processing_instruction", "<?xml?>", "<![CDATA[<]]><![CDATA[?xml?>]]>"},
        text_row{"all_steps", "a]]>\n<?b", "<![CDATA[a]]]]><![CDATA[>]]>&#xA;<![CDATA[<]]><![CDATA[?b]]>"},
        text_row{"carriage_return_as_reference", "x\r\ny", "<![CDATA[x]]>&#xD;&#xA;<![CDATA[y]]>"},
        text_row{"tab_kept", "a\tb", "<![CDATA[a\tb]]>"},
        text_row{"forbidden_controls_replaced", "\x01\x1b[0m" + std::string(1, '\0'),
                 "<![CDATA[" + r + r + "[0m" + r + "]]>"},
        text_row{"nonchars_replaced", "\xEF\xBF\xBE\xEF\xBF\xBF\xEF\xBF\xBD", "<![CDATA[" + r + r + r + "]]>"},
        text_row{"invalid_utf8_replaced", "a\xFF", "<![CDATA[a" + r + "]]>"},
        text_row{"allowed_del_and_c1_kept", "\x7f\xC2\x85\xC3\xA9", "<![CDATA[\x7f\xC2\x85\xC3\xA9]]>"},
        text_row{"cdata_start_text_before_break_kept", "<![CDATA[\n",
                 "<![CDATA[<![CDATA[]]>&#xA;<![CDATA[]]>"},
        text_row{"markup_starts_that_do_not_finish", "]]x]<x<]]]>", "<![CDATA[]]x]<x<]]]]]><![CDATA[>]]>"},
        text_row{"empty", "", "<![CDATA[]]>"}),
    row_name{});

// Long plain runs are skipped many bytes at a time: a byte or markup that
// needs a look is found wherever it stands among them.
TEST(xml_character_data_scan, finds_every_byte_and_markup_at_every_position) {
    // The total length stays fixed while the piece slides through it, so a piece meets every
    // offset a scan of many bytes at a time could give it.
    constexpr std::size_t length = 48;
    // Drops 9 characters in front and 3 behind. For "\n" the rest is "]]>&#xA;<![CDATA[", which
    // closes and reopens the section, so it can stand between two runs of x as it is.
    const auto inner = [](const std::string& text) {  // without the outer "<![CDATA[" and "]]>"
        const std::string data = runner::xml_character_data(text);
        return data.substr(9, data.size() - 12);
    };
    std::vector<std::string> pieces{"]]>", "<?", "\xEF\xBF\xBE", "\r\n"};
    // Uses the count-and-character constructor, so the NUL byte becomes a piece of length one too.
    // Bytes from 0x80 up are invalid UTF-8 on their own, and a following x cannot complete them.
    for (int byte = 0; byte < 256; ++byte) pieces.emplace_back(1, static_cast<char>(byte));
    for (const std::string& piece : pieces) {
        // The last position puts the piece at the very end: "]]>" is tried at 0 to 45, a single
        // byte at 0 to 47.
        for (std::size_t at = 0; at + piece.size() <= length; ++at) {
            const std::string before(at, 'x');
            const std::string after(length - at - piece.size(), 'x');
            // The expected text comes from the same function applied to the piece alone, so this
            // proves only that position does not matter; the table above fixes what each form
            // looks like.
            ASSERT_EQ(inner(before + piece + after), before + inner(piece) + after)
                << testing::PrintToString(piece) << " at " << at;
        }
    }
}

class xml_attribute : public testing::TestWithParam<text_row> {};

TEST_P(xml_attribute, markup_and_breaks_as_references) {
    EXPECT_EQ(runner::escape_xml_attribute(GetParam().text), GetParam().written);
}

// Breaks and tabs become references because an XML reader turns literal ones in an attribute into
// spaces; in CDATA a tab can stay. The apostrophe needs no escape, since the attributes are
// written in double quotes. A lone \xC3, the start of an unfinished character, gives one
// replacement.
INSTANTIATE_TEST_SUITE_P(
    table, xml_attribute,
    testing::Values(text_row{"plain", "name_1", "name_1"}, text_row{"quote", R"(a"b)", "a&quot;b"},
                    text_row{"markup", "<&>", "&lt;&amp;&gt;"}, text_row{"apostrophe_kept", "it's", "it's"},
                    text_row{"breaks_and_tab", "l1\nl2\r\tx", "l1&#10;l2&#13;&#9;x"},
                    text_row{"forbidden_control", "a\x01z", "a" + r + "z"},
                    text_row{"invalid_utf8", "\xC3", r},
                    text_row{"non_ascii_kept", "\xC3\xA9\xF0\x9F\x98\x80", "\xC3\xA9\xF0\x9F\x98\x80"}),
    row_name{});

// Documents checked by real readers: the schema CI servers use, and a JUnit
// parser. Both are host tools; under Wine they are not reachable, so these
// run on the Linux build only.
class junit_readers : public junit_report {
protected:
    void SetUp() override {
#ifdef _WIN32
        GTEST_SKIP() << "xmllint and python3 are checked on the Linux build";
#endif
        // The random part keeps tests running at the same time off each other's files; the three
        // files of one test share it.
        const std::string stem = "report_junit_" + std::to_string(std::random_device{}());
        document_path = fs::temp_directory_path() / (stem + ".xml");
        script_path = fs::temp_directory_path() / (stem + ".py");
        readback_path = fs::temp_directory_path() / (stem + ".json");
    }
    // Also runs after a skip in SetUp(), when the paths are still empty. The error_code overload
    // does not throw, and a file that was never written, such as the script in the schema test, is
    // not an error.
    void TearDown() override {
        std::error_code ignored;
        for (const fs::path& path : {document_path, script_path, readback_path}) {
            if (!path.empty()) fs::remove(path, ignored);
        }
    }

    // Returns void because ASSERT_TRUE can only be used in such a function. Binary mode writes the
    // document's bytes without newline translation.
    static void write_file(const fs::path& path, const std::string& text) {
        std::ofstream file(path, std::ios::binary);
        file << text;
        ASSERT_TRUE(file.good()) << path;
    }

    // Every kind of element, and output and notes that need every escape.
    std::string awkward_document() {
        context.show_output = true;
        // These two are members, not locals, because the results hold their addresses. Their names
        // carry markup and quotes that must be escaped after the split into class and name.
        unit_test = {.name = "a&b::<c>", .test_type = test_type::unit_test};
        doc_test = {.name = "file.cpp - item \"q\"", .test_type = test_type::doc_test};
        const std::string xml = run({done(passed_test, result_kind::passed, awkward_output, 0.5),
                                     done(ignored_test, result_kind::ignored),
                                     done(unit_test, result_kind::failed, awkward_output, 2.0),
                                     done(doc_test, result_kind::failed_with_note, "ctx\n", {}, awkward_note),
                                     done(slow_test, result_kind::time_failed, awkward_output, 1.25)},
                                    counts(5, 1, 3, 1));
        // The outputs and notes are full of line breaks, so a single one, at the very end, shows
        // that all of them were written as references.
        EXPECT_EQ(std::count(xml.begin(), xml.end(), '\n'), 1);
        EXPECT_EQ(xml.back(), '\n');
        return xml;
    }

    const std::string awkward_output = "x ]]> y <?pi?> <![CDATA[\r\nline2\x01\x1b[31mred\xEF\xBF\xBF\xFF \xC3\xA9\n";
    // What a parser should return for awkward_output: markup and breaks unchanged, and one
    // replacement each for \x01, \x1b, U+FFFF and the stray \xFF. The "\r" survives only as a
    // reference, since XML readers turn a literal "\r\n" into "\n".
    const std::string awkward_output_read = "x ]]> y <?pi?> <![CDATA[\r\nline2" + r + r + "[31mred" + r + r +
                                            " \xC3\xA9\n";
    const std::string awkward_note = "expected \"x\"\n\tgot <'y'> & \x02";
    // The line break and tab come back as themselves because the attribute holds them as
    // references; only \x02 is replaced.
    const std::string awkward_note_read = "expected \"x\"\n\tgot <'y'> & " + r;
    const test_case passed_test = integration("passed_one");
    const test_case ignored_test = integration("ignored_one");
    const test_case slow_test = integration("slow_one");
    test_case unit_test;
    test_case doc_test;
    fs::path document_path, script_path, readback_path;
};

TEST_F(junit_readers, schema_accepts_the_document) {
    // A missing tool skips the test instead of failing it, so the suite can run on machines
    // without xmllint.
    if (!junit_tools::xmllint_available()) GTEST_SKIP() << "xmllint not installed";
    write_file(document_path, awkward_document());
    const std::string command = std::string("xmllint --noout --schema \"") + build_paths::test_data_dir + "/junit/junit-10.xsd\" \"" +
                                document_path.string() + "\"";
    EXPECT_EQ(std::system(command.c_str()), 0) << command;
}

TEST_F(junit_readers, parser_reads_back_counts_names_failures_and_output) {
    const std::optional<std::string> python = junit_tools::python_with_junitparser();
    if (!python) GTEST_SKIP() << "python3 with junitparser not installed";
    write_file(document_path, awkward_document());
    // Reads the document named by the first argument and writes the parsed suites as JSON to the
    // second. The script's lines start at the left margin because the indentation inside the raw
    // string is Python's own.
    write_file(script_path, R"(import json, sys
import junitparser
suites = []
for suite in junitparser.JUnitXml.fromfile(sys.argv[1]):
    cases = []
    for case in suite:
        cases.append({"classname": case.classname, "name": case.name, "time": case.time,
                      "results": [[r._tag, r.type, r.message] for r in case.result],
                      "system_out": case.system_out})
    suites.append({"name": suite.name, "tests": suite.tests, "failures": suite.failures,
                   "errors": suite.errors, "skipped": suite.skipped, "cases": cases})
with open(sys.argv[2], "w") as out:
    json.dump(suites, out)
)");
    const std::string command = *python + " \"" + script_path.string() + "\" \"" + document_path.string() + "\" \"" +
                                readback_path.string() + "\"";
    // Stops here on failure, because without a successful run there is no readback to parse.
    ASSERT_EQ(std::system(command.c_str()), 0) << command;

    std::ifstream readback(readback_path);
    const nlohmann::json suites = nlohmann::json::parse(readback);
    ASSERT_EQ(suites.size(), 1u);
    const nlohmann::json& suite = suites[0];
    EXPECT_EQ(suite["name"], "test");
    EXPECT_EQ(suite["tests"], 5);
    EXPECT_EQ(suite["failures"], 3);
    EXPECT_EQ(suite["errors"], 0);
    EXPECT_EQ(suite["skipped"], 1);
    // A default json value is null, which is what Python's None turns into: it stands for a
    // failure without a message and a case without output.
    const nlohmann::json none;
    // Four cases for five results, since the ignored test has no element. The doc test had no time
    // and reads back as 0.0, and the slow test's output was left out. The empty results list needs
    // json::array(), as plain braces would give null instead of [].
    const nlohmann::json expected_cases = {
        {{"classname", "integration"}, {"name", "passed_one"}, {"time", 0.5}, {"results", nlohmann::json::array()},
         {"system_out", awkward_output_read}},
        {{"classname", "a&b"}, {"name", "<c>"}, {"time", 2.0}, {"results", {{"failure", "assert", none}}},
         {"system_out", awkward_output_read}},
        {{"classname", "file.cpp"}, {"name", "item \"q\""}, {"time", 0.0},
         {"results", {{"failure", "assert", awkward_note_read}}}, {"system_out", "ctx\n"}},
        {{"classname", "integration"}, {"name", "slow_one"}, {"time", 1.25},
         {"results", {{"failure", "timeout", none}}}, {"system_out", none}}};
    // Checked first, and fatally, so that the loop does not index past the cases that were read.
    ASSERT_EQ(suite["cases"].size(), expected_cases.size());
    for (std::size_t i = 0; i < expected_cases.size(); ++i) {
        EXPECT_EQ(suite["cases"][i], expected_cases[i]) << "case " << i;
    }
}

}  // namespace
