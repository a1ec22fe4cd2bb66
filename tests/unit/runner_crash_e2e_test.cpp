// A test that crashes or ends the process in the middle of a run in-process,
// end to end (crash_fixture): the run is still reported, in every format and
// in the test engine's XML file, and the process still ends by the crash, or
// with 101 for an exit; never as a success.

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include "junit_tools.hpp"
#include "runner_e2e_support.hpp"
#include "sanitizer.hpp"
#include "platform/files.hpp"
#include "test_support/temp_dir.hpp"

namespace {

using runner_e2e::lines_of;

enum class ending { crash, crash_elsewhere, exit, unreported };

struct crash_kind {
    std::string name;            // CRASH_FIXTURE_KIND
    ending how;
    std::int32_t posix_status;   // -N: signal N
    std::int32_t windows_status;
};

const crash_kind kinds[] = {
    {"null_dereference", ending::crash, -11, static_cast<std::int32_t>(0xC0000005u)},
    {"divide_by_zero", ending::crash, -8, static_cast<std::int32_t>(0xC0000094u)},
    // Another thread aborts after the report: the first fault ends the process.
    {"second_fault", ending::crash, -11, static_cast<std::int32_t>(0xC0000005u)},
    {"abort", ending::crash, -6, 3},
    {"thread_terminate", ending::crash_elsewhere, -6, 3},
    {"stack_overflow", ending::crash, -11, static_cast<std::int32_t>(0xC00000FDu)},
    {"exit", ending::exit, 101, 101},
    {"quick_exit", ending::exit, 101, 101},
    {"underscore_exit", ending::unreported, 0, 0},
};

const char* const formats[] = {"pretty", "terse", "json", "junit"};

struct crash_row {
    crash_kind kind;
    std::string format;
};

std::vector<crash_row> rows() {
    std::vector<crash_row> all;
    for (const crash_kind& kind : kinds) {
        for (const char* format : formats) all.push_back({kind, format});
    }
    return all;
}

std::size_t count_of(const std::string& text, const std::string& part) {
    std::size_t count = 0;
    for (auto at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) ++count;
    return count;
}


class crash_report_e2e : public testing::TestWithParam<crash_row> {};

TEST_P(crash_report_e2e, reports_the_run_and_ends_by_the_crash) {
    const crash_kind& kind = GetParam().kind;
    const std::string& format = GetParam().format;
#ifdef _WIN32
    if (kind.name == "quick_exit") GTEST_SKIP() << "msvcrt, which the Windows build links, has no quick_exit";
    const std::int32_t status = kind.windows_status;
#else
    const std::int32_t status = kind.posix_status;
#endif
    if ((kind.how == ending::crash || kind.how == ending::crash_elsewhere) && under_sanitizer()) {
        GTEST_SKIP() << "the sanitizer reports crashes itself";
    }
    auto dir = test_support::temp_dir::create();
    ASSERT_TRUE(dir.has_value());
    const std::string xml_file = platform::path_text(dir.value().path() / "test.xml");
    const std::string premature_file = platform::path_text(dir.value().path() / "premature");
    std::vector<std::string> arguments{"-Z", "unstable-options", "--format", format, "--test-threads", "2"};
    // The log file's deprecation warning would spoil the machine-readable
    // formats: it is written beside the console formats.
    const bool logged = format == "pretty" || format == "terse";
    if (logged) arguments.insert(arguments.end(), {"--logfile", platform::path_text(dir.value().path() / "log.txt")});
    const auto outcome = runner_e2e::run_program(build_paths::crash_fixture, arguments,
                                                 {runner_e2e::unstable_gate,
                                                  runner_e2e::in_process,
                                                  {"CRASH_FIXTURE_KIND", kind.name},
                                                  {"XML_OUTPUT_FILE", xml_file},
                                                  {"TEST_PREMATURE_EXIT_FILE", premature_file}});
    const std::string& out = outcome.stdout_bytes;
    EXPECT_EQ(outcome.exit_code, status) << out << outcome.stderr_bytes;
    // A test engine still learns that the run did not end normally.
    EXPECT_TRUE(platform::read_file(dir.value().path() / "premature").has_value());
    EXPECT_EQ(out.find("d_never_starts"), std::string::npos) << out;

    if (kind.how == ending::unreported) return;
    if (kind.how == ending::exit) {
        EXPECT_TRUE(outcome.stderr_bytes.ends_with(
            "error: the process exited while tests were running: b_crashes, c_still_running\n"))
            << outcome.stderr_bytes;
#ifdef _WIN32
        // The C runtime's exit() holds the report back: the line must do.
        return;
#endif
    }

    // The earlier failure, the crashed test and the one still running, with
    // their last words.
    EXPECT_NE(out.find("failed before the crash"), std::string::npos) << out;
    EXPECT_NE(out.find("last words of b_crashes"), std::string::npos) << out;
    EXPECT_NE(out.find("c_still_running is running"), std::string::npos) << out;
    const bool exited = kind.how == ending::exit;
    const std::string own_note = exited ? "the test ended the process: " : "the test crashed: ";
    const std::string other_note =
        exited ? "the process ended while the test ran: " : "the process crashed while the test ran: ";
    const bool in_a_test = kind.how != ending::crash_elsewhere;
    EXPECT_EQ(count_of(out, own_note), in_a_test ? 1u : 0u) << out;
    EXPECT_EQ(count_of(out, other_note), in_a_test ? 1u : 2u) << out;

    if (format == "pretty" || format == "terse") {
        EXPECT_NE(out.find("\nfailures:\n    a_fails_first\n    b_crashes\n    c_still_running\n"), std::string::npos)
            << out;
        EXPECT_NE(out.find("test result: FAILED. 0 passed; 3 failed;"), std::string::npos) << out;
    } else if (format == "json") {
        const auto lines = lines_of(out);
        for (const auto& line : lines) EXPECT_TRUE(nlohmann::json::accept(line)) << line;
        ASSERT_FALSE(lines.empty());
        const auto closing = nlohmann::json::parse(lines.back(), nullptr, false);
        EXPECT_EQ(closing.value("type", ""), "suite") << lines.back();
        EXPECT_EQ(closing.value("event", ""), "failed") << lines.back();
        EXPECT_EQ(closing.value("failed", 0), 3) << lines.back();
    } else {
        EXPECT_TRUE(out.ends_with("</testsuites>\n")) << out;
        const std::string console_file = platform::path_text(dir.value().path() / "console.xml");
        ASSERT_TRUE(platform::write_file(dir.value().path() / "console.xml", out).has_value());
        junit_tools::expect_valid_junit(console_file, 3);
    }
    // The log file has a line for each of the three: the failure before the
    // crash, then the tests that were running.
    if (logged) {
        const auto log = platform::read_file(dir.value().path() / "log.txt");
        ASSERT_TRUE(log.has_value());
        const auto lines = lines_of(*log);
        ASSERT_EQ(lines.size(), 3u) << *log;
        EXPECT_EQ(lines[0], "failed a_fails_first");
        EXPECT_TRUE(lines[1].starts_with("failed: " + (in_a_test ? own_note : other_note))) << lines[1];
        EXPECT_TRUE(lines[1].ends_with(" b_crashes")) << lines[1];
        EXPECT_TRUE(lines[2].starts_with("failed: " + other_note)) << lines[2];
        EXPECT_TRUE(lines[2].ends_with(" c_still_running")) << lines[2];
    }
    // The engine's file is a whole document too, with every reported test.
    const auto xml = platform::read_file(dir.value().path() / "test.xml");
    ASSERT_TRUE(xml.has_value());
    EXPECT_TRUE(xml->ends_with("</testsuites>\n")) << *xml;
    EXPECT_NE(xml->find("tests=\"3\""), std::string::npos) << *xml;
    EXPECT_NE(xml->find("last words of b_crashes"), std::string::npos) << *xml;
    junit_tools::expect_valid_junit(xml_file, 3);
}

// With backtraces on, the crashed test's block ends with its thread's.
TEST(runner_crash_e2e, backtrace_of_the_crashed_thread_when_asked) {
    if (under_sanitizer()) GTEST_SKIP() << "the sanitizer reports crashes itself";
    const auto outcome = runner_e2e::run_program(build_paths::crash_fixture, {"--test-threads", "2"},
                                                 {runner_e2e::in_process,
                                                  {"CRASH_FIXTURE_KIND", "null_dereference"},
                                                  {"HARNESS_BACKTRACE", "1"}});
    const std::string block = runner_e2e::block_of(outcome.stdout_bytes, "b_crashes");
    EXPECT_NE(block.find("last words of b_crashes\n\nthread 'b_crashes' crashed: "), std::string::npos) << block;
    EXPECT_NE(block.find("stack backtrace:\n  0: "), std::string::npos) << block;
}

// A fault in the first test of the run is that test's own.
TEST(runner_crash_e2e, fault_in_the_first_test_is_its_own) {
    if (under_sanitizer()) GTEST_SKIP() << "the sanitizer reports crashes itself";
    const auto outcome = runner_e2e::run_program(
        build_paths::crash_fixture, {"--exact", "b_crashes"},
        {runner_e2e::in_process, {"CRASH_FIXTURE_KIND", "null_dereference"}, {"CRASH_FIXTURE_ALONE", "1"}});
    const std::string& out = outcome.stdout_bytes;
    EXPECT_NE(out.find("running 1 test\ntest b_crashes ... FAILED\n"), std::string::npos) << out;
    EXPECT_NE(runner_e2e::block_of(out, "b_crashes").find("\nnote: the test crashed: "), std::string::npos) << out;
    EXPECT_EQ(out.find("the process crashed while the test ran"), std::string::npos) << out;
}

INSTANTIATE_TEST_SUITE_P(runner_crash_e2e, crash_report_e2e, testing::ValuesIn(rows()),
                         [](const testing::TestParamInfo<crash_row>& row) {
                             return row.param.kind.name + "_" + row.param.format;
                         });

}  // namespace
