// Output that escapes the C++ streams (C stdio, descriptor 1, threads
// without the test's capture, a capture-joined thread that outlives its
// test), end to end: it never lands raw in a machine-readable report, and it
// goes into the result of the test that wrote it when that test ran alone.

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <cstdlib>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "runner_e2e_support.hpp"
#include "support/files.hpp"
#include "support/temp_dir.hpp"

namespace {

using runner_e2e::lines_of;
using runner_e2e::run_fixture;
using runner_e2e::unstable_gate;

struct written {
    std::string by;    // the test that wrote it
    std::string text;  // what it wrote
};

const std::vector<written> escaping_writes = {
    {"escapes_through_stdio_and_descriptor", "printf from escapes_through_stdio_and_descriptor\n"},
    {"escapes_through_stdio_and_descriptor", "write(1) from escapes_through_stdio_and_descriptor\n"},
    {"escapes_through_plain_thread", "plain thread of escapes_through_plain_thread\n"},
};
const std::string late_line = "late line from joined_thread_outlives_its_test\n";
const std::size_t big_output_size = std::size_t{40} << 20;

std::size_t occurrences(const std::string& text, const std::string& part) {
    std::size_t count = 0;
    for (auto at = text.find(part); at != std::string::npos; at = text.find(part, at + part.size())) ++count;
    return count;
}

support::run_outcome run_escaping(const std::string& format, const std::string& threads) {
    return run_fixture({"-Z", "unstable-options", "--format", format, "--show-output", "--test-threads", threads,
                        "--exact", "escapes_through_plain_thread", "escapes_through_stdio_and_descriptor",
                        "joined_thread_outlives_its_test", "writes_40_mib"},
                       {unstable_gate, runner_e2e::output_table});
}

struct run_shape {
    std::string format;
    std::string threads;
};

void expect_well_formed([[maybe_unused]] const std::string& report) {
#ifndef _WIN32
    if (std::system("xmllint --version > /dev/null 2>&1") != 0) return;
    auto dir = support::temp_dir::create();
    ASSERT_TRUE(dir.has_value());
    const auto document = dir.value().path() / "report.xml";
    ASSERT_TRUE(support::write_file(document, report).has_value());
    const std::string command = "xmllint --noout --huge \"" + support::path_text(document) + "\"";
    EXPECT_EQ(std::system(command.c_str()), 0) << "not well-formed XML";
#endif
}

std::map<std::string, std::string> json_outputs(const std::string& report) {
    std::map<std::string, std::string> outputs;
    for (const auto& line : lines_of(report)) {
        if (!nlohmann::json::accept(line)) {
            ADD_FAILURE() << "not one JSON value: " << line.substr(0, 300);
            continue;
        }
        const auto event = nlohmann::json::parse(line);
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
        const auto name_at = report.find(" name=\"", at) + 7;
        const std::string name = report.substr(name_at, report.find('"', name_at) - name_at);
        const auto next = report.find(open, at + 1);
        const auto out_at = report.find("<system-out>", at);
        if (out_at == std::string::npos || out_at > next) continue;
        outputs[name] += character_data(report.substr(out_at + 12, report.find("</system-out>", out_at) - out_at - 12));
    }
    return outputs;
}

// The captured output of each reported test, by name, read back from the
// report (which must be well formed as a whole).
std::map<std::string, std::string> outputs_of(const std::string& format, const std::string& report) {
    return format == "json" ? json_outputs(report) : junit_outputs(report);
}

class escaping_output : public testing::TestWithParam<run_shape> {};

// Whatever the format and however many tests run at once: the report is
// nothing but its own lines, and every escaping write is in it exactly once.
TEST_P(escaping_output, appears_once_and_never_raw) {
    const auto outcome = run_escaping(GetParam().format, GetParam().threads);
    EXPECT_EQ(outcome.exit_code, 0) << outcome.stderr_bytes;
    const auto outputs = outputs_of(GetParam().format, outcome.stdout_bytes);
    std::string all;
    for (const auto& [name, output] : outputs) all += output;
    for (const auto& write : escaping_writes) {
        EXPECT_EQ(occurrences(outcome.stdout_bytes, write.text.substr(0, write.text.size() - 1)), 1u) << write.text;
        EXPECT_EQ(occurrences(all, write.text), 1u) << write.text;
        // Alone, each test gets its own bytes.
        if (GetParam().threads == "1") {
            EXPECT_EQ(occurrences(outputs.at(write.by), write.text), 1u) << write.text;
        }
    }
    // The joined thread's late lines stay in its own (already taken) capture.
    for (const auto& [name, output] : outputs) {
        if (name != "joined_thread_outlives_its_test") {
            EXPECT_EQ(output.find(late_line), std::string::npos) << name;
        }
    }
    ASSERT_TRUE(outputs.contains("writes_40_mib"));
    EXPECT_EQ(occurrences(outputs.at("writes_40_mib"), std::string(1023, 'm') + "\n"), big_output_size / 1024);
}

INSTANTIATE_TEST_SUITE_P(runner_capture_e2e, escaping_output,
                         testing::Values(run_shape{"json", "1"}, run_shape{"json", "4"}, run_shape{"junit", "1"},
                                         run_shape{"junit", "4"}),
                         [](const testing::TestParamInfo<run_shape>& shape) {
                             return shape.param.format + "_threads_" + shape.param.threads;
                         });

// Nothing that a test writes steers the capture. The drain once synchronised
// with a marker written into the same pipe; a test whose last bytes were
// that marker's head lost them, and its output showed part of the marker,
// when it ran first; run later, it hung the run.
class sync_lookalike : public testing::TestWithParam<std::string> {};

TEST_P(sync_lookalike, is_plain_output_of_its_test) {
    const std::string& format = GetParam();
    const std::string written("\0\x1b" "capture-sync:", 15);
    // XML cannot hold the two controls: each becomes U+FFFD.
    const std::string shown = format == "json" ? written : "\xEF\xBF\xBD\xEF\xBF\xBD" + written.substr(2);
    const std::vector<std::vector<std::string>> selections{{"writes_a_sync_lookalike"},
                                                           {"passes", "writes_a_sync_lookalike"}};
    for (const auto& selected : selections) {
        std::vector<std::string> args{"-Z", "unstable-options", "--format", format, "--show-output",
                                      "--test-threads", "1", "--exact"};
        args.insert(args.end(), selected.begin(), selected.end());
        const auto outcome = run_fixture(args, {unstable_gate, runner_e2e::output_table});
        EXPECT_EQ(outcome.exit_code, 0) << outcome.stderr_bytes;
        const auto outputs = outputs_of(format, outcome.stdout_bytes);
        ASSERT_TRUE(outputs.contains("writes_a_sync_lookalike")) << outcome.stdout_bytes;
        EXPECT_EQ(outputs.at("writes_a_sync_lookalike"), shown) << selected.size() << " tests";
        EXPECT_FALSE(outputs.contains("passes")) << outputs.at("passes");
        // A capture that the first run fooled would hang the second.
        if (HasFailure()) break;
    }
}

INSTANTIATE_TEST_SUITE_P(runner_capture_e2e, sync_lookalike, testing::Values("json", "junit"),
                         [](const testing::TestParamInfo<std::string>& format) { return format.param; });

}  // namespace

// The console formats, run alone: what a test writes past the C++ streams
// shows only in its captured block, never on the report line (or, in
// terse, inside the line of dots).
class console_escaping_output : public testing::TestWithParam<std::string> {};

TEST_P(console_escaping_output, lands_in_the_tests_block) {
    const std::string& format = GetParam();
    const auto outcome = run_fixture({"-Z", "unstable-options", "--format", format, "--show-output", "--test-threads",
                                      "1", "--exact", "escapes_through_plain_thread",
                                      "escapes_through_stdio_and_descriptor"},
                                     {unstable_gate, runner_e2e::output_table});
    EXPECT_EQ(outcome.exit_code, 0) << outcome.stderr_bytes;
    const std::string& report = outcome.stdout_bytes;
    const std::string result_lines = format == "pretty" ? "\ntest escapes_through_plain_thread ... ok\n"
                                                          "test escapes_through_stdio_and_descriptor ... ok\n"
                                                        : "\n..\n";
    EXPECT_NE(report.find("running 2 tests" + result_lines), std::string::npos) << report;
    for (const auto& write : escaping_writes) {
        EXPECT_EQ(occurrences(report, write.text), 1u) << write.text << report;
        EXPECT_NE(runner_e2e::block_of(report, write.by).find(write.text), std::string::npos) << write.text << report;
    }
}

INSTANTIATE_TEST_SUITE_P(runner_capture_e2e, console_escaping_output, testing::Values("pretty", "terse"),
                         [](const testing::TestParamInfo<std::string>& format) { return format.param; });
