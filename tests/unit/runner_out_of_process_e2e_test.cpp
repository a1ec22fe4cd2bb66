// Tests run out of the runner's process, end to end, in both ways: in the
// run's worker process (the default) and each in a child process of its own
// (HARNESS_ISOLATE=1). The reports are those of a run in-process, and a
// crash, an exit or a hang fails its own test alone while the run goes on.

#include <gtest/gtest.h>

#include <algorithm>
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
#include <tuple>
#include <vector>

#ifndef _WIN32
#include <signal.h>
#endif

#include <nlohmann/json.hpp>

#include "junit_tools.hpp"
#include "runner_e2e_support.hpp"
#include "sanitizer.hpp"
#include "test_support/temp_dir.hpp"

#ifdef _WIN32
#include <windows.h>
#endif

namespace {

// How the tests run out of process: its name and its settings.
struct mode {
    std::string name;
    runner_e2e::env_list env;
};

const mode modes[] = {{"worker", {}}, {"alone", {{"HARNESS_ISOLATE", "1"}}}};

runner_e2e::env_list with(const mode& how, runner_e2e::env_list env) {
    env.insert(env.end(), how.env.begin(), how.env.end());
    return env;
}

std::string mode_name(const testing::TestParamInfo<mode>& row) { return row.param.name; }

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

struct report_case {
    mode how;
    std::string format;
    std::string program;  // runner_fixture's two tables, or the suite
};

std::vector<report_case> report_cases() {
    std::vector<report_case> cases;
    for (const mode& how : modes) {
        for (const char* format : {"pretty", "terse", "json", "junit"}) {
            for (const char* program : {"fixture", "fixture_output", "suite"}) {
                // The suite's fifteen tests start processes of their own: once
                // per format is enough, in the default mode.
                if (how.name != "worker" && std::string_view(program) == "suite") continue;
                cases.push_back({how, format, program});
            }
        }
    }
    return cases;
}

class report_formats : public testing::TestWithParam<report_case> {};

// Every result kind of the runner fixture, every output test and the
// fifteen tests, one test at a time so that the order is the table's, read
// the same out of process as in-process.
TEST_P(report_formats, report_what_a_run_in_process_reports) {
    const report_case& row = GetParam();
    std::vector<std::string> arguments{"-Z", "unstable-options", "--format", row.format, "--test-threads", "1"};
    runner_e2e::env_list env{runner_e2e::unstable_gate};
    if (row.program == "fixture_output") {
        env.push_back(runner_e2e::output_table);
        // The stray-output tests wait for each other: they need two threads.
        arguments.insert(arguments.end(), {"--skip", "stray_"});
    }
    const auto run = [&](const runner_e2e::env_list& settings) {
        return row.program == "suite" ? runner_e2e::run_integration(arguments, settings)
                                      : runner_e2e::run_fixture(arguments, settings);
    };
    runner_e2e::env_list here = env;
    here.push_back(runner_e2e::in_process);
    const auto in_process = run(here);
    const auto out_of_process = run(with(row.how, env));
    EXPECT_EQ(out_of_process.exit_code, in_process.exit_code);
    EXPECT_EQ(without_times(out_of_process.stdout_bytes), without_times(in_process.stdout_bytes));
    EXPECT_EQ(out_of_process.stderr_bytes, in_process.stderr_bytes);
}

INSTANTIATE_TEST_SUITE_P(runner_out_of_process_e2e, report_formats, testing::ValuesIn(report_cases()),
                         [](const testing::TestParamInfo<report_case>& row) {
                             return row.param.how.name + "_" + row.param.format + "_" + row.param.program;
                         });

std::optional<std::string> contents_of(const std::filesystem::path& file) {
    std::ifstream in(file, std::ios::binary);
    if (!in) return std::nullopt;
    return std::string(std::istreambuf_iterator<char>(in), {});
}

class out_of_process : public testing::TestWithParam<mode> {};

// A test engine's settings (a shard, the XML file, the premature-exit and
// shard-status files) apply once, in the parent: the shard's tests, its
// XML document and the engine's files are those of a run in-process.
TEST_P(out_of_process, engine_settings_apply_once_in_the_parent) {
    const std::filesystem::path dir = std::filesystem::path(testing::TempDir()) /
                                      ("out_of_process_engine_" + GetParam().name + "_" +
                                       std::to_string(::testing::UnitTest::GetInstance()->random_seed()));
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
        env = alone ? with(GetParam(), env) : with({"in_process", {runner_e2e::in_process}}, env);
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

// The note of the crash on this platform.
const std::string& note_of(const crash_case& row) {
#ifdef _WIN32
    return row.windows_note;
#else
    return row.posix_note;
#endif
}

class crash_out_of_process : public testing::TestWithParam<std::tuple<mode, crash_case>> {};

// The crashed test fails with its last words and a note; the test that
// failed before it stays failed, the others pass; the run ends with 101.
TEST_P(crash_out_of_process, fails_its_own_test_alone) {
    const auto& [how, row] = GetParam();
    const std::string& note = note_of(row);
    if (row.signal && under_sanitizer()) GTEST_SKIP() << "the sanitizer reports crashes itself";
    const auto outcome = runner_e2e::run_program(
        build_paths::crash_fixture, {"--test-threads", "2", "--show-output"},
        with(how, {{"CRASH_FIXTURE_KIND", row.kind}, {"CRASH_FIXTURE_ALONE", "1"}}));
    const std::string& out = outcome.stdout_bytes;
    EXPECT_EQ(outcome.exit_code, runner_e2e::failure_status) << out << outcome.stderr_bytes;
    for (const char* line : {"test a_fails_first ... FAILED\n", "test b_crashes ... FAILED\n",
                             "test c_still_running ... ok\n", "test d_never_starts ... ok\n"}) {
        EXPECT_NE(out.find(line), std::string::npos) << line << out;
    }
    const std::string block = runner_e2e::block_of(out, "b_crashes");
    EXPECT_TRUE(block.starts_with("last words of b_crashes\n")) << block;
    // In the test's section, after its output (and after bytes that reached
    // the standard streams while several tests ran, if any came with it).
    const std::string head = "---- b_crashes stdout ----\n";
    const std::size_t section = out.find(head);
    const std::size_t next_section = out.find(" stdout ----\n", section + head.size());
    EXPECT_LT(out.find("\nnote: " + note, section), next_section) << out.substr(section);
    EXPECT_NE(out.find("test result: FAILED. 2 passed; 2 failed;"), std::string::npos) << out;
    // The child's private settings stay its own.
    EXPECT_NE(out.find("d_never_starts ran\n"), std::string::npos) << out;
    EXPECT_EQ(out.find("HARNESS_ISOLATED_TEST="), std::string::npos) << out;
}

INSTANTIATE_TEST_SUITE_P(runner_out_of_process_e2e, crash_out_of_process,
                         testing::Combine(testing::ValuesIn(modes), testing::ValuesIn(crash_cases)),
                         [](const testing::TestParamInfo<std::tuple<mode, crash_case>>& row) {
                             return std::get<0>(row.param).name + "_" + std::get<1>(row.param).kind;
                         });

// A test that runs past the time limit is ended with the process it
// started and fails with its output so far; a test under the limit passes.
TEST_P(out_of_process, time_limit_ends_a_test_and_what_it_started) {
    const auto outcome = runner_e2e::run_program(
        build_paths::crash_fixture, {"--test-threads", "2"},
        with(GetParam(),
             {{"HARNESS_TEST_TIMEOUT", "1"}, {"CRASH_FIXTURE_KIND", "hang"}, {"CRASH_FIXTURE_ALONE", "1"}}));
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
    // The helper was killed with its group; whoever inherited it reaps it
    // soon after: waited for, not assumed.
    EXPECT_TRUE(runner_e2e::eventually([&] { return runner_e2e::has_ended(pid); })) << "helper " << pid << " still runs";
#endif
}

// With backtraces on, a test ended in the worker for its time limit shows
// where its thread was.
TEST(runner_out_of_process_e2e, time_limit_shows_the_backtrace_of_the_test_in_the_worker) {
    if (under_sanitizer()) GTEST_SKIP() << "the sanitizer's runtime takes the signals it needs itself";
    const auto outcome = runner_e2e::run_program(
        build_paths::crash_fixture, {"--test-threads", "2"},
        {{"HARNESS_TEST_TIMEOUT", "1"}, {"HARNESS_BACKTRACE", "1"}, {"CRASH_FIXTURE_KIND", "hang"},
         {"CRASH_FIXTURE_ALONE", "1"}});
    const std::string block = runner_e2e::block_of(outcome.stdout_bytes, "b_crashes");
    EXPECT_NE(block.find("\nthread 'b_crashes' ran past its time limit:\nstack backtrace:\n  0: "), std::string::npos)
        << block;
    EXPECT_NE(block.find("\nnote: the test ran past its time limit of 1 s"), std::string::npos) << block;
}

#ifndef _WIN32
// A process that a passing test leaves running in a session of its own is
// ended with the test's process, before the run ends.
TEST_P(out_of_process, what_a_test_leaves_running_ends_with_it) {
    const std::filesystem::path announce = std::filesystem::path(testing::TempDir()) /
                                           ("escape_" + GetParam().name + "_" + std::to_string(::getpid()));
    std::filesystem::remove(announce);
    const auto outcome = runner_e2e::run_program(
        build_paths::crash_fixture, {"--test-threads", "2", "--exact", "b_crashes"},
        with(GetParam(),
             {{"CRASH_FIXTURE_KIND", "escape"}, {"CRASH_FIXTURE_ALONE", "1"}, {"CRASH_FIXTURE_ANNOUNCE", announce.string()}}));
    EXPECT_EQ(outcome.exit_code, 0) << outcome.stdout_bytes << outcome.stderr_bytes;
    const auto helper = contents_of(announce);
    ASSERT_TRUE(helper.has_value()) << outcome.stdout_bytes;
    const long pid = std::stol(*helper);
    EXPECT_TRUE(runner_e2e::has_ended(pid)) << "helper " << pid << " still runs";
    if (!runner_e2e::has_ended(pid)) ::kill(static_cast<pid_t>(pid), SIGKILL);
    std::filesystem::remove(announce);
}
#endif

// Whether process `pid`, which its group or job was ended with, ends soon
// after: waited for, not assumed.
bool ends_soon(long pid) {
#ifdef _WIN32
    const HANDLE process = ::OpenProcess(SYNCHRONIZE, FALSE, static_cast<DWORD>(pid));
    if (process == nullptr) return true;  // gone already
    const bool ended = ::WaitForSingleObject(process, 60'000) == WAIT_OBJECT_0;
    ::CloseHandle(process);
    return ended;
#else
    return runner_e2e::eventually([pid] { return runner_e2e::has_ended(pid); });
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
                                           {{"HARNESS_ISOLATE", "1"},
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
    // Its block ends with the note, and with its line's end unless another
    // block follows (the two failing tests end in either order).
    std::string_view ending = block;
    if (ending.ends_with('\n')) ending.remove_suffix(1);
    EXPECT_TRUE(ending.ends_with("note: the test ended the process with exit status 0")) << block;
}

// The test's body sees the settings it reads itself, none of the run's.
TEST_F(isolated_fixture_run, child_sees_only_its_own_settings) {
    EXPECT_NE(out().find("settings seen: HARNESS_BACKTRACE TEST_TMPDIR\n"), std::string::npos) << out();
}

// The test's process runs in the directory the run was started in.
TEST_F(isolated_fixture_run, child_runs_where_the_run_started) {
    const std::string line = "directory: " + std::filesystem::current_path().string() + "\n";
    EXPECT_NE(out().find(line), std::string::npos) << line << out();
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
TEST(runner_out_of_process_e2e, force_run_in_process_turns_isolation_off) {
    const auto outcome = runner_e2e::run_program(
        build_paths::crash_fixture, {"-Z", "unstable-options", "--force-run-in-process", "--exact", "b_crashes"},
        {runner_e2e::unstable_gate, {"HARNESS_ISOLATE", "1"}, {"CRASH_FIXTURE_KIND", "exit"}, {"CRASH_FIXTURE_ALONE", "1"}});
    EXPECT_EQ(outcome.exit_code, runner_e2e::failure_status);
    EXPECT_TRUE(outcome.stderr_bytes.ends_with("error: the process exited while tests were running: b_crashes\n"))
        << outcome.stdout_bytes << outcome.stderr_bytes;
    EXPECT_EQ(outcome.stdout_bytes.find("the test ended the process with exit status"), std::string::npos)
        << outcome.stdout_bytes;
}

// A time limit as long as the setting can say neither overflows the clock
// (which would end every test at once) nor ends a test.
TEST(runner_out_of_process_e2e, longest_time_limit_ends_no_test) {
    const auto outcome = runner_e2e::run_program(build_paths::isolation_fixture, {"--exact", "checks_then_skips"},
                                                 {{"HARNESS_ISOLATE", "1"}, {"HARNESS_TEST_TIMEOUT", "18446744073709551615"}});
    EXPECT_EQ(outcome.exit_code, runner_e2e::failure_status) << outcome.stderr_bytes;
    EXPECT_NE(runner_e2e::block_of(outcome.stdout_bytes, "checks_then_skips").find("wrong before the skip"),
              std::string::npos)
        << outcome.stdout_bytes;
    EXPECT_EQ(outcome.stdout_bytes.find("time limit"), std::string::npos) << outcome.stdout_bytes;
}

// A setting that is no positive number of seconds fails the run before it
// starts, as a malformed test-threads setting does.
TEST_P(out_of_process, malformed_time_limit_fails_the_run) {
    const auto outcome = runner_e2e::run_fixture({}, with(GetParam(), {{"HARNESS_TEST_TIMEOUT", "soon"}}));
    EXPECT_EQ(outcome.exit_code, runner_e2e::failure_status);
    EXPECT_NE(outcome.stderr_bytes.find("HARNESS_TEST_TIMEOUT is `soon`, should be a positive integer."),
              std::string::npos)
        << outcome.stderr_bytes;
    EXPECT_EQ(outcome.stdout_bytes.find("running "), std::string::npos) << outcome.stdout_bytes;
}

INSTANTIATE_TEST_SUITE_P(runner_out_of_process_e2e, out_of_process, testing::ValuesIn(modes), mode_name);

// The worker takes tests ahead of the one it runs: when that one takes the
// worker down (a fault, a time limit, an exit that names no test), the
// tests that waited behind it never ran there. They run once, in the next
// worker, pass, and are reported once, in their order. The one that failed
// shows all it wrote, in order, though the worker sent most of it on
// while it ran.
class queued_behind : public testing::TestWithParam<crash_case> {};

TEST_P(queued_behind, tests_waiting_behind_a_crash_run_once) {
    const crash_case& row = GetParam();
    const std::string& note = note_of(row);
    if (row.signal && under_sanitizer()) GTEST_SKIP() << "the sanitizer reports crashes itself";
    const std::filesystem::path dir = std::filesystem::path(testing::TempDir()) /
                                      ("queued_behind_" + row.kind + "_" +
                                       std::to_string(::testing::UnitTest::GetInstance()->random_seed()));
    std::filesystem::create_directories(dir);
    const std::filesystem::path runs = dir / "runs";
    // Only the test that hangs has a time limit, which may end it before it
    // has written everything.
    const bool hangs = row.kind == "hang";
    runner_e2e::env_list env{{"CRASH_FIXTURE_TABLE", "queued"}, {"CRASH_FIXTURE_KIND", row.kind},
                             {"CRASH_FIXTURE_RUNS", runs.string()}};
    if (hangs) env.emplace_back("HARNESS_TEST_TIMEOUT", "1");
    const auto outcome = runner_e2e::run_program(build_paths::crash_fixture, {"--test-threads", "1"}, env);
    const std::string& out = outcome.stdout_bytes;
    EXPECT_EQ(outcome.exit_code, runner_e2e::failure_status) << out << outcome.stderr_bytes;
    EXPECT_NE(out.find("\nrunning 5 tests\ntest a_misbehaves ... FAILED\ntest b_counts ... ok\ntest c_counts ... ok\n"
                       "test d_counts ... ok\ntest e_counts ... ok\n"),
              std::string::npos)
        << out;
    std::string written = "last words of a_misbehaves\n";
    for (int line = 0; line < 300'000; ++line) written += "line " + std::to_string(line) + "\n";
    const std::string block = runner_e2e::block_of(out, "a_misbehaves");
    const std::size_t at = block.rfind("note: " + note);
    ASSERT_NE(at, std::string::npos) << block.substr(0, 200);
    // What it wrote, in order, before the note (on a line of its own).
    std::string shown = block.substr(0, at);
    if (!shown.starts_with(written) && shown.ends_with('\n')) shown.pop_back();
    if (hangs) {
        // As far as it got (then the line of the process it started).
        const std::size_t common = std::min(shown.size(), written.size());
        EXPECT_EQ(shown.compare(0, common, written, 0, common), 0) << shown.substr(0, 200);
    } else {
        EXPECT_TRUE(shown.starts_with(written) && shown.size() <= written.size() + 1) << shown.substr(0, 200);
    }
    EXPECT_NE(out.find("test result: FAILED. 4 passed; 1 failed;"), std::string::npos) << out;
    EXPECT_EQ(contents_of(runs).value_or("(no file)"), "b_counts\nc_counts\nd_counts\ne_counts\n");
    std::error_code ignored;
    std::filesystem::remove_all(dir, ignored);
}

const crash_case queued_cases[] = {
    {"null_dereference", "the test crashed: signal 11 (SIGSEGV)",
     "the test crashed: exception 0xC0000005 (access violation)", true},
    {"hang", "the test ran past its time limit of 1 s and was ended, with every process it started",
     "the test ran past its time limit of 1 s and was ended, with every process it started", false},
    {"underscore_exit", "the test ended the process with exit status 0",
     "the test ended the process with exit status 0", false},
};

INSTANTIATE_TEST_SUITE_P(runner_out_of_process_e2e, queued_behind, testing::ValuesIn(queued_cases),
                         [](const testing::TestParamInfo<crash_case>& row) { return row.param.kind; });

// Every kind of misbehaviour at once in the worker (crash_fixture's second
// table), with others beside it: each fails alone with its last words and
// note, the two tests that pass pass, and every format ends whole.
class all_at_once : public testing::TestWithParam<std::tuple<std::string, int>> {};

TEST_P(all_at_once, each_misbehaving_test_fails_alone) {
    if (under_sanitizer()) GTEST_SKIP() << "the sanitizer reports crashes itself";
    const auto& [format, threads] = GetParam();
    const std::filesystem::path dir = std::filesystem::path(testing::TempDir()) /
                                      ("all_at_once_" + format + std::to_string(threads) + "_" +
                                       std::to_string(::testing::UnitTest::GetInstance()->random_seed()));
    std::filesystem::create_directories(dir);
    const std::string xml = (dir / "test.xml").string();
    const auto outcome = runner_e2e::run_program(
        build_paths::crash_fixture,
        {"-Z", "unstable-options", "--format", format, "--test-threads", std::to_string(threads)},
        {runner_e2e::unstable_gate, {"CRASH_FIXTURE_TABLE", "all"}, {"HARNESS_TEST_TIMEOUT", "3"},
         {"XML_OUTPUT_FILE", xml}});
    const std::string& out = outcome.stdout_bytes;
    EXPECT_EQ(outcome.exit_code, runner_e2e::failure_status) << out << outcome.stderr_bytes;
#ifdef _WIN32
    const std::pair<const char*, const char*> notes[] = {
        {"null_dereference", "the test crashed: exception 0xC0000005 (access violation)"},
        {"abort", "the test crashed: abort() (SIGABRT)"},
        {"thread_terminate", "the test crashed: abort() (SIGABRT)"},
        {"stack_overflow", "the test crashed: exception 0xC00000FD (stack overflow)"},
        {"exit", "the test ended the process with exit status 0"},
        {"underscore_exit", "the test ended the process with exit status 0"},
        {"hang", "the test ran past its time limit of 3 s and was ended, with every process it started"},
        {"hang_with_a_limit_of_its_own",
         "the test ran past its time limit of 1.5 s and was ended, with every process it started"}};
#else
    const std::pair<const char*, const char*> notes[] = {
        {"null_dereference", "the test crashed: signal 11 (SIGSEGV)"},
        {"abort", "the test crashed: signal 6 (SIGABRT)"},
        {"thread_terminate", "the test crashed: signal 6 (SIGABRT)"},
        {"stack_overflow", "the test crashed: signal 11 (SIGSEGV)"},
        {"exit", "the test ended the process with exit status 0"},
        {"underscore_exit", "the test ended the process with exit status 0"},
        {"hang", "the test ran past its time limit of 3 s and was ended, with every process it started"},
        {"hang_with_a_limit_of_its_own",
         "the test ran past its time limit of 1.5 s and was ended, with every process it started"}};
#endif
    const std::string document = contents_of(xml).value_or("(no XML file)");
    for (const auto& [name, note] : notes) {
        EXPECT_NE(document.find(std::string("last words of ") + name), std::string::npos) << name << document;
        EXPECT_NE(document.find(note), std::string::npos) << name << ": " << note << document;
    }
    EXPECT_NE(document.find("errors=\"0\" failures=\"8\" tests=\"10\""), std::string::npos)
        << document;
    junit_tools::expect_valid_junit(xml, 10);
    if (format == "json") {
        const auto lines = runner_e2e::lines_of(out);
        for (const std::string& line : lines) EXPECT_FALSE(nlohmann::json::parse(line, nullptr, false).is_discarded()) << line;
        ASSERT_FALSE(lines.empty());
        const auto closing = nlohmann::json::parse(lines.back(), nullptr, false);
        EXPECT_EQ(closing.value("event", ""), "failed") << lines.back();
        EXPECT_EQ(closing.value("passed", 0), 2) << lines.back();
        EXPECT_EQ(closing.value("failed", 0), 8) << lines.back();
    } else if (format == "junit") {
        EXPECT_EQ(without_times(out), without_times(document));
    } else {
        EXPECT_NE(out.find("2 passed; 8 failed;"), std::string::npos) << out;
    }
    std::error_code ignored;
    std::filesystem::remove_all(dir, ignored);
}

INSTANTIATE_TEST_SUITE_P(runner_out_of_process_e2e, all_at_once,
                         testing::Combine(testing::Values("pretty", "terse", "json", "junit"), testing::Values(1, 8)),
                         [](const testing::TestParamInfo<std::tuple<std::string, int>>& row) {
                             return std::get<0>(row.param) + "_threads_" + std::to_string(std::get<1>(row.param));
                         });

}  // namespace
