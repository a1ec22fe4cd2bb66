// Each test in a child process of its own (HARNESS_ISOLATE), end to end: the
// reports are those of a run in-process, and a crash, an exit or a hang
// fails its own test alone while the run goes on.

#include <gtest/gtest.h>

#include <cctype>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <optional>
#include <cstdint>
#include <regex>
#include <string_view>
#include <utility>
#include <string>
#include <vector>

#include <chrono>
#include <thread>


#include "process_end.hpp"
#include "runner_e2e_support.hpp"
#include "sanitizer.hpp"
#include "test_support/temp_dir.hpp"

namespace {

const std::pair<std::string, std::string> isolated{"HARNESS_ISOLATE", "1"};

// `report` with every run of digits and dots that follows one of `heads`
// (up to `tail`, when given) replaced by "N". A scan, not a regex: the JUnit
// document has long lines, on which the standard library's regex recurses
// deeply enough to overflow a Windows thread's stack.
std::string masked_numbers(std::string report, std::string_view head, std::string_view tail) {
    std::string out;
    std::size_t at = 0;
    for (std::size_t found = report.find(head); found != std::string::npos; found = report.find(head, at)) {
        std::size_t end = found + head.size();
        while (end < report.size() && (std::isdigit(static_cast<unsigned char>(report[end])) != 0 ||
                                       report[end] == '.' || report[end] == 'e' || report[end] == '-')) {
            ++end;
        }
        out.append(report, at, found + head.size() - at);
        if (end > found + head.size() && report.compare(end, tail.size(), tail) == 0) {
            out += 'N';
        } else {
            out.append(report, found + head.size(), end - found - head.size());
        }
        at = end;
    }
    out.append(report, at);
    return out;
}

// What changes from run to run: thread ids, times, measurements.
std::string without_times(std::string report) {
    for (const auto& [head, tail] : {std::pair<std::string_view, std::string_view>{"' (", ") failed"},
                                     {"\"exec_time\": ", ""},
                                     {"\"exec_time\":", ""},
                                     {"time=\"", "\""},
                                     {"finished in ", "s"},
                                     {"<", "s>"}}) {
        report = masked_numbers(std::move(report), head, tail);
    }
    return report;
}

class isolation_formats : public testing::TestWithParam<std::string> {};

// Every result kind of the runner fixture, one test at a time so that the
// order is the table's, reads the same with and without isolation.
TEST_P(isolation_formats, report_what_a_run_in_process_reports) {
    const std::vector<std::string> arguments{"-Z", "unstable-options", "--format", GetParam(), "--test-threads", "1"};
    const auto in_process = runner_e2e::run_fixture(arguments, {runner_e2e::unstable_gate});
    const auto alone = runner_e2e::run_fixture(arguments, {runner_e2e::unstable_gate, isolated});
    EXPECT_EQ(alone.exit_code, in_process.exit_code);
    EXPECT_EQ(without_times(alone.stdout_bytes), without_times(in_process.stdout_bytes));
    EXPECT_EQ(alone.stderr_bytes, in_process.stderr_bytes);
}

INSTANTIATE_TEST_SUITE_P(runner_isolation_e2e, isolation_formats,
                         testing::Values("pretty", "terse", "json", "junit"),
                         [](const testing::TestParamInfo<std::string>& row) { return row.param; });

std::optional<std::string> contents_of(const std::filesystem::path& file) {
    std::ifstream in(file, std::ios::binary);
    if (!in) return std::nullopt;
    return std::string(std::istreambuf_iterator<char>(in), {});
}

// A test engine's settings (a shard, the XML file, the premature-exit and
// shard-status files) apply once, in the parent: the shard's tests, its
// XML document and the engine's files are those of a run in-process.
TEST(runner_isolation_e2e, engine_settings_apply_once_in_the_parent) {
    const std::filesystem::path dir =
        std::filesystem::path(testing::TempDir()) / ("isolation_engine_" + std::to_string(::testing::UnitTest::GetInstance()->random_seed()));
    std::filesystem::create_directories(dir);
    std::vector<std::string> reports;
    std::vector<std::string> documents;
    for (const bool alone : {false, true}) {
        const std::string tag = alone ? "alone" : "in_process";
        const std::filesystem::path xml = dir / (tag + ".xml");
        const std::filesystem::path premature = dir / (tag + ".premature");
        const std::filesystem::path status = dir / (tag + ".status");
        runner_e2e::env_list env{{"TEST_TOTAL_SHARDS", "3"},
                                 {"TEST_SHARD_INDEX", "1"},
                                 {"XML_OUTPUT_FILE", xml.string()},
                                 {"TEST_PREMATURE_EXIT_FILE", premature.string()},
                                 {"TEST_SHARD_STATUS_FILE", status.string()}};
        if (alone) env.push_back(isolated);
        const auto outcome = runner_e2e::run_fixture({"--test-threads", "1"}, env);
        EXPECT_EQ(outcome.exit_code, runner_e2e::failure_status) << tag;
        reports.push_back(without_times(outcome.stdout_bytes));
        documents.push_back(without_times(contents_of(xml).value_or("(no XML file)")));
        EXPECT_FALSE(std::filesystem::exists(premature)) << tag;
        EXPECT_TRUE(std::filesystem::exists(status)) << tag;
    }
    EXPECT_EQ(reports[1], reports[0]);
    EXPECT_EQ(documents[1], documents[0]);
    EXPECT_NE(documents[0].find("</testsuites>"), std::string::npos) << documents[0];
    // Without --show-output, a passing test's output stays out of the file.
    EXPECT_EQ(documents[0].find("hello from a passing test"), std::string::npos) << documents[0];
    std::error_code ignored;
    std::filesystem::remove_all(dir, ignored);
}

struct crash_case {
    std::string kind;  // CRASH_FIXTURE_KIND
    std::string posix_note;
    std::string windows_note;
    bool signal;      // a fault, which a sanitizer reports itself
};

const crash_case crash_cases[] = {
    {"null_dereference", "the test crashed: signal 11 (SIGSEGV)",
     "the test crashed: exception 0xC0000005 (access violation)", true},
    {"divide_by_zero", "the test crashed: signal 8 (SIGFPE)",
     "the test crashed: exception 0xC0000094 (integer division by zero)", true},
    {"abort", "the test crashed: signal 6 (SIGABRT)", "the test crashed: abort() (SIGABRT)", true},
    {"thread_terminate", "the test crashed: signal 6 (SIGABRT)", "the test crashed: abort() (SIGABRT)", true},
    {"stack_overflow", "the test crashed: signal 11 (SIGSEGV)",
     "the test crashed: exception 0xC00000FD (stack overflow)", true},
    {"exit", "the test ended the process with exit status 0", "the test ended the process with exit status 0",
     false},
    {"underscore_exit", "the test ended the process with exit status 0",
     "the test ended the process with exit status 0", false},
};

class isolated_crash : public testing::TestWithParam<crash_case> {};

// The crashed test fails with its last words and a note; the test that
// failed before it stays failed, the others pass; the run ends with 101.
TEST_P(isolated_crash, fails_its_own_test_alone) {
    const crash_case& row = GetParam();
#ifdef _WIN32
    const std::string& note = row.windows_note;
#else
    const std::string& note = row.posix_note;
#endif
    if (row.signal && under_sanitizer()) GTEST_SKIP() << "the sanitizer reports crashes itself";
    const auto outcome = runner_e2e::run_program(
        build_paths::crash_fixture, {"--test-threads", "2", "--show-output"},
        {isolated, {"CRASH_FIXTURE_KIND", row.kind}, {"CRASH_FIXTURE_ALONE", "1"}});
    const std::string& out = outcome.stdout_bytes;
    EXPECT_EQ(outcome.exit_code, runner_e2e::failure_status) << out << outcome.stderr_bytes;
    for (const char* line : {"test a_fails_first ... FAILED\n", "test b_crashes ... FAILED\n",
                             "test c_still_running ... ok\n", "test d_never_starts ... ok\n"}) {
        EXPECT_NE(out.find(line), std::string::npos) << line << out;
    }
    const std::string block = runner_e2e::block_of(out, "b_crashes");
    EXPECT_TRUE(block.starts_with("last words of b_crashes\n")) << block;
    EXPECT_NE(block.find("\nnote: " + note), std::string::npos) << block;
    EXPECT_NE(out.find("test result: FAILED. 2 passed; 2 failed;"), std::string::npos) << out;
    // The child's private settings stay its own.
    EXPECT_NE(out.find("d_never_starts ran\n"), std::string::npos) << out;
    EXPECT_EQ(out.find("HARNESS_ISOLATED_TEST="), std::string::npos) << out;
}

INSTANTIATE_TEST_SUITE_P(runner_isolation_e2e, isolated_crash, testing::ValuesIn(crash_cases),
                         [](const testing::TestParamInfo<crash_case>& row) { return row.param.kind; });

using process_end::ends_soon;

// A test that runs past the time limit is ended with the process it
// started and fails with its output so far; a test under the limit passes.
TEST(runner_isolation_e2e, time_limit_ends_a_test_and_what_it_started) {
    const auto outcome = runner_e2e::run_program(
        build_paths::crash_fixture, {"--test-threads", "2"},
        {isolated, {"HARNESS_TEST_TIMEOUT", "1"}, {"CRASH_FIXTURE_KIND", "hang"}, {"CRASH_FIXTURE_ALONE", "1"}});
    const std::string& out = outcome.stdout_bytes;
    EXPECT_EQ(outcome.exit_code, runner_e2e::failure_status) << out << outcome.stderr_bytes;
    EXPECT_NE(out.find("test b_crashes ... FAILED\n"), std::string::npos) << out;
    EXPECT_NE(out.find("test c_still_running ... ok\n"), std::string::npos) << out;
    const std::string block = runner_e2e::block_of(out, "b_crashes");
    EXPECT_TRUE(block.starts_with("last words of b_crashes\n")) << block;
    EXPECT_NE(block.find("\nnote: the test ran past its time limit of 1 s and was ended, with every process it "
                         "started"),
              std::string::npos)
        << block;
#ifndef _WIN32
    std::smatch helper;
    ASSERT_TRUE(std::regex_search(block, helper, std::regex(R"(helper (\d+)\n)"))) << block;
    const long pid = std::stol(helper[1]);
    EXPECT_TRUE(ends_soon(pid)) << "helper " << pid << " still runs";
#endif
}

// One run of isolation_fixture, each test in a process of its own, with a
// time limit and every setting that the run applies once (or the test's
// body reads) set, shared by the tests below.
class isolated_fixture_run : public testing::Test {
protected:
    static void SetUpTestSuite() {
        auto made = test_support::temp_dir::create();
        ASSERT_TRUE(made.has_value());
        dir_.emplace(std::move(made.value()));
        const auto in_dir = [](const char* name) { return platform::path_text(dir_->path() / name); };
        outcome_ = runner_e2e::run_program(build_paths::isolation_fixture, {"--show-output"},
                                           {isolated,
                                            {"HARNESS_TEST_TIMEOUT", "60"},
                                            {"HARNESS_TEST_THREADS", "2"},
                                            {"HARNESS_BACKTRACE", "1"},
                                            {"TEST_TOTAL_SHARDS", "1"},
                                            {"TEST_SHARD_INDEX", "0"},
                                            {"TEST_SHARD_STATUS_FILE", in_dir("status")},
                                            {"XML_OUTPUT_FILE", in_dir("test.xml")},
                                            {"TEST_PREMATURE_EXIT_FILE", in_dir("premature")},
                                            {"TEST_TMPDIR", in_dir("")}});
    }
    static void TearDownTestSuite() { dir_.reset(); }

    static const std::string& out() { return outcome_.stdout_bytes; }

    static inline std::optional<test_support::temp_dir> dir_;
    static inline test_support::run_outcome outcome_;
};

// A test that fails a check and then skips failed; a test that ended its
// process failed by that, not by the time limit it never reached.
TEST_F(isolated_fixture_run, results_are_the_tests_own) {
    EXPECT_EQ(outcome_.exit_code, runner_e2e::failure_status) << out() << outcome_.stderr_bytes;
    for (const char* line : {"test checks_then_skips ... FAILED\n", "test sees_its_own_settings ... ok\n",
                             "test starts_a_process ... ok\n", "test writes_then_exits ... FAILED\n"}) {
        EXPECT_NE(out().find(line), std::string::npos) << line << out();
    }
    EXPECT_NE(runner_e2e::block_of(out(), "checks_then_skips").find("wrong before the skip"), std::string::npos)
        << out();
    EXPECT_EQ(out().find("time limit"), std::string::npos) << out();
}

// All that the test wrote through std::cout and C stdio is in its report,
// though it ended its process right after, without a flush.
TEST_F(isolated_fixture_run, output_before_an_immediate_exit_is_kept) {
    const std::string block = runner_e2e::block_of(out(), "writes_then_exits");
    EXPECT_TRUE(block.starts_with("through std::cout\nthrough printf\nthe last words")) << block;
    EXPECT_TRUE(block.ends_with("note: the test ended the process with exit status 0\n")) << block;
}

// The test's body sees the settings it reads itself, none of the run's.
TEST_F(isolated_fixture_run, child_sees_only_its_own_settings) {
    EXPECT_NE(out().find("settings seen: HARNESS_BACKTRACE TEST_TMPDIR\n"), std::string::npos) << out();
}

// A process that the test started and left running inherited nothing of
// the runner's (a verdict channel it held would keep the run waiting), and
// ends with the test's process (its group or job).
TEST_F(isolated_fixture_run, what_the_test_left_running_ends_with_it) {
    std::smatch helper;
    ASSERT_TRUE(std::regex_search(out(), helper, std::regex(R"(helper (\d+) holds: ([^\r\n]*)\r?\n)"))) << out();
#ifdef _WIN32
    EXPECT_EQ(helper[2], "") << out();
#else
    // Descriptor 3 is the verdict channel's place in the test's process
    // (others may come from whoever started this test).
    const std::string held = " " + std::string(helper[2]) + " ";
    EXPECT_EQ(held.find(" 3 "), std::string::npos) << out();
#endif
    const long pid = std::stol(helper[1]);
    EXPECT_TRUE(ends_soon(pid)) << "helper " << pid << " still runs";
}

// With --force-run-in-process the isolation setting is ignored: an exit()
// in a test ends the whole run.
TEST(runner_isolation_e2e, force_run_in_process_turns_isolation_off) {
    const auto outcome = runner_e2e::run_program(
        build_paths::crash_fixture, {"-Z", "unstable-options", "--force-run-in-process", "--exact", "b_crashes"},
        {runner_e2e::unstable_gate, isolated, {"CRASH_FIXTURE_KIND", "exit"}, {"CRASH_FIXTURE_ALONE", "1"}});
    EXPECT_EQ(outcome.exit_code, runner_e2e::failure_status);
    EXPECT_TRUE(outcome.stderr_bytes.ends_with("error: the process exited while tests were running: b_crashes\n"))
        << outcome.stdout_bytes << outcome.stderr_bytes;
    EXPECT_EQ(outcome.stdout_bytes.find("the test ended the process with exit status"), std::string::npos)
        << outcome.stdout_bytes;
}

// A time limit as long as the setting can say neither overflows the clock
// (which would end every test at once) nor ends a test.
TEST(runner_isolation_e2e, longest_time_limit_ends_no_test) {
    const auto outcome = runner_e2e::run_program(build_paths::isolation_fixture, {"--exact", "checks_then_skips"},
                                                 {isolated, {"HARNESS_TEST_TIMEOUT", "18446744073709551615"}});
    EXPECT_EQ(outcome.exit_code, runner_e2e::failure_status) << outcome.stderr_bytes;
    EXPECT_NE(runner_e2e::block_of(outcome.stdout_bytes, "checks_then_skips").find("wrong before the skip"),
              std::string::npos)
        << outcome.stdout_bytes;
    EXPECT_EQ(outcome.stdout_bytes.find("time limit"), std::string::npos) << outcome.stdout_bytes;
}

// A setting that is no positive number of seconds fails the run before it
// starts, as a malformed test-threads setting does.
TEST(runner_isolation_e2e, malformed_time_limit_fails_the_run) {
    const auto outcome = runner_e2e::run_fixture({}, {isolated, {"HARNESS_TEST_TIMEOUT", "soon"}});
    EXPECT_EQ(outcome.exit_code, runner_e2e::failure_status);
    EXPECT_NE(outcome.stderr_bytes.find("HARNESS_TEST_TIMEOUT is `soon`, should be a positive integer."),
              std::string::npos)
        << outcome.stderr_bytes;
    EXPECT_EQ(outcome.stdout_bytes.find("running "), std::string::npos) << outcome.stdout_bytes;
}

}  // namespace
