// Output that escapes the C++ streams (C stdio, descriptor 1, threads
// without the test's capture, a capture-joined thread that outlives its
// test), end to end: it never lands raw in a machine-readable report, and it
// goes into the result of the test that wrote it when that test ran alone.

#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

#include "bulk_text.hpp"
#include "platform/json_reader.hpp"
#include "runner_e2e_support.hpp"

namespace {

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

test_support::run_outcome run_escaping(const std::string& format, const std::string& threads) {
    return run_fixture({"-Z", "unstable-options", "--format", format, "--show-output", "--test-threads", threads,
                        "--exact", "escapes_through_plain_thread", "escapes_through_stdio_and_descriptor",
                        "joined_thread_outlives_its_test", "writes_40_mib"},
                       {unstable_gate, runner_e2e::output_table});
}

struct run_shape {
    std::string format;
    std::string threads;
};

class escaping_output : public testing::TestWithParam<run_shape> {};

// Whatever the format and however many tests run at once: the report is
// nothing but its own lines, and every escaping write is in it exactly once.
TEST_P(escaping_output, appears_once_and_never_raw) {
    const auto outcome = run_escaping(GetParam().format, GetParam().threads);
    EXPECT_EQ(outcome.exit_code, 0) << outcome.stderr_bytes;
    const auto outputs = bulk_text::report_outputs(GetParam().format, outcome.stdout_bytes);
    std::string all;
    for (const auto& [name, output] : outputs) all += output;
    for (const auto& write : escaping_writes) {
        EXPECT_EQ(bulk_text::occurrences(outcome.stdout_bytes, write.text.substr(0, write.text.size() - 1)), 1u) << write.text;
        EXPECT_EQ(bulk_text::occurrences(all, write.text), 1u) << write.text;
        // Alone, each test gets its own bytes.
        if (GetParam().threads == "1") {
            EXPECT_EQ(bulk_text::occurrences(outputs.at(write.by), write.text), 1u) << write.text;
        }
    }
    // The joined thread's late lines stay in its own (already taken) capture.
    for (const auto& [name, output] : outputs) {
        if (name != "joined_thread_outlives_its_test") {
            EXPECT_EQ(output.find(late_line), std::string::npos) << name;
        }
    }
    ASSERT_TRUE(outputs.contains("writes_40_mib"));
    EXPECT_EQ(bulk_text::occurrences(outputs.at("writes_40_mib"), std::string(1023, 'm') + "\n"), big_output_size / 1024);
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
        const auto outputs = bulk_text::report_outputs(format, outcome.stdout_bytes);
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
        EXPECT_EQ(bulk_text::occurrences(report, write.text), 1u) << write.text << report;
        EXPECT_NE(runner_e2e::block_of(report, write.by).find(write.text), std::string::npos) << write.text << report;
    }
}

INSTANTIATE_TEST_SUITE_P(runner_capture_e2e, console_escaping_output, testing::Values("pretty", "terse"),
                         [](const testing::TestParamInfo<std::string>& format) { return format.param; });

namespace {

// Bytes that a test writes past the streams while another runs belong to
// neither; when the next result is one that its format would not show (a
// pass, without --show-output), they still appear, once, marked: on
// standard error, out of the report, which stays whole.
class unattributed_output : public testing::TestWithParam<std::string> {};

TEST_P(unattributed_output, shows_whatever_the_next_result) {
    const std::string& format = GetParam();
    const auto outcome = run_fixture({"-Z", "unstable-options", "--format", format, "--test-threads", "2", "--exact",
                                      "stray_a_writes_then_fails", "stray_b_passes", "stray_c_releases_a"},
                                     {unstable_gate, runner_e2e::output_table});
    EXPECT_EQ(outcome.exit_code, runner_e2e::failure_status) << outcome.stdout_bytes;
    const std::string written = "raw bytes of stray_a_writes_then_fails\n";
    EXPECT_EQ(bulk_text::occurrences(outcome.stdout_bytes + outcome.stderr_bytes, written), 1u)
        << outcome.stdout_bytes << outcome.stderr_bytes;
    EXPECT_NE(outcome.stderr_bytes.find("---- output that reached the standard streams while several tests ran ----\n" +
                                        written),
              std::string::npos)
        << outcome.stderr_bytes;
    if (format == "json") {
        for (const auto& line : runner_e2e::lines_of(outcome.stdout_bytes)) {
            EXPECT_TRUE(platform::parse_json(line).has_value()) << line;
        }
    }
}

INSTANTIATE_TEST_SUITE_P(runner_capture_e2e, unattributed_output, testing::Values("pretty", "terse", "json", "junit"),
                         [](const testing::TestParamInfo<std::string>& format) { return format.param; });

}  // namespace

namespace {

// A test's end waits for what it wrote straight to descriptor 1 and is still
// in the pipe: all of 1 MiB is its own output, none of it the next test's.
TEST(runner_capture_e2e, a_tests_end_waits_for_its_bytes_in_the_pipe) {
    const auto outcome = run_fixture({"-Z", "unstable-options", "--format", "json", "--show-output", "--test-threads",
                                      "1", "--exact", "writes_a_mib_to_descriptor_1", "writes_a_sync_lookalike"},
                                     {unstable_gate, runner_e2e::output_table});
    EXPECT_EQ(outcome.exit_code, 0) << outcome.stderr_bytes;
    const auto outputs = bulk_text::report_outputs("json", outcome.stdout_bytes);
    ASSERT_TRUE(outputs.contains("writes_a_mib_to_descriptor_1")) << outcome.stdout_bytes.substr(0, 2000);
    const std::string line = std::string(1023, 'd') + "\n";
    EXPECT_EQ(bulk_text::occurrences(outputs.at("writes_a_mib_to_descriptor_1"), line), 1024u);
    EXPECT_EQ(outcome.stderr_bytes.find(line), std::string::npos);
    if (outputs.contains("writes_a_sync_lookalike")) {
        EXPECT_EQ(outputs.at("writes_a_sync_lookalike").find(line), std::string::npos);
    }
}

// A thread that joined an empty capture writes, through the C++ streams and
// C stdio, where a thread without a capture would: to the standard streams,
// which the test that runs alone then owns.
TEST(runner_capture_e2e, an_empty_capture_writes_to_the_standard_streams) {
    const auto outcome = run_fixture({"--show-output", "--test-threads", "1", "--exact", "writes_through_an_empty_capture"},
                                     {runner_e2e::output_table});
    EXPECT_EQ(outcome.exit_code, 0) << outcome.stdout_bytes << outcome.stderr_bytes;
    const std::string block = runner_e2e::block_of(outcome.stdout_bytes, "writes_through_an_empty_capture");
    EXPECT_NE(block.find("std::cout through an empty capture\n"), std::string::npos) << outcome.stdout_bytes;
    EXPECT_NE(block.find("printf through an empty capture\n"), std::string::npos) << outcome.stdout_bytes;
}

}  // namespace
