/*
 * Runs a helper program through test_support::command and checks what comes back: the exit code
 * and the captured bytes of both streams, or the error when the run could not start. The helper's
 * first argument picks what it does. Most tests build the command with child(), run it through
 * run_ok() and compare the outcome; the tests that expect an error call run() themselves. Large
 * outputs are byte patterns made from a seed, so that lost, mixed or swapped data shows.
 */
#include "test_support/process.hpp"

#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "build_paths.hpp"
#include "bulk_text.hpp"
#include "platform/files.hpp"
#include "test_support/temp_dir.hpp"

#ifndef _WIN32
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#endif

namespace {

using test_support::command;
using test_support::run_outcome;

#ifdef _WIN32
// Whether environment variable names that differ only in case are the same variable.
constexpr bool names_ignore_case = true;
// The cast keeps the 32 bits and makes the value negative: 0xC0000005 becomes -1073741819.
constexpr std::int32_t abnormal_exit_code = static_cast<std::int32_t>(0xC0000005u);
#else
constexpr bool names_ignore_case = false;
// An end by a signal is reported as the negated signal number.
constexpr std::int32_t abnormal_exit_code = -15;  // SIGTERM
#endif

// The list is taken by value, so its strings can be moved into the command.
command child(std::vector<std::string> args) {
    // On Windows make_preferred turns forward slashes into backslashes; on POSIX it changes
    // nothing.
    command cmd(std::filesystem::path(build_paths::test_child).make_preferred());
    for (std::string& arg : args) cmd.arg(std::move(arg));
    return cmd;
}

// Records a failed start as a test failure and returns an empty outcome, so the caller goes on and
// its own expectations may fail as well. The ASSERT macros cannot be used here because they return
// without a value.
run_outcome run_ok(const command& cmd) {
    auto outcome = cmd.run();
    if (!outcome) {
        ADD_FAILURE() << platform::debug_string(outcome.error());
        return {};
    }
    return std::move(*outcome);
}

// The two streams carry different patterns, seed * 2 on stdout and seed * 2 + 1 on stderr, so seed
// 3 means patterns 6 and 7 and swapped streams are noticed. A mismatch position equal to the size
// means that the whole text matched. Sizes are compared first because a shortened text could still
// match its pattern to its end.
void expect_pattern_output(const run_outcome& outcome, std::size_t size, unsigned seed) {
    EXPECT_EQ(outcome.exit_code, 0) << outcome.stderr_bytes.substr(0, 200);
    EXPECT_EQ(outcome.stdout_bytes.size(), size);
    EXPECT_EQ(outcome.stderr_bytes.size(), size);
    EXPECT_EQ(bulk_text::pattern_mismatch(outcome.stdout_bytes, seed * 2), outcome.stdout_bytes.size());
    EXPECT_EQ(bulk_text::pattern_mismatch(outcome.stderr_bytes, seed * 2 + 1), outcome.stderr_bytes.size());
}

class exit_code_test : public testing::TestWithParam<int> {};

TEST_P(exit_code_test, is_reported) {
    EXPECT_EQ(run_ok(child({"exit", std::to_string(GetParam())})).exit_code, GetParam());
}

// 255 is the largest status that a POSIX wait status can carry from an exit, which keeps eight
// bits.
INSTANTIATE_TEST_SUITE_P(process, exit_code_test, testing::Values(0, 1, 2, 255));

TEST(process, abnormal_end_gives_a_negative_code) {
    EXPECT_EQ(run_ok(child({"abnormal"})).exit_code, abnormal_exit_code);
}

TEST(process, large_output_on_both_streams_is_captured_whole) {
    // 64 MiB on each stream is far more than a pipe holds. A runner that read one stream to its
    // end before the other would leave the child blocked on the second.
    constexpr std::size_t size = 64 * 1024 * 1024;
    expect_pattern_output(run_ok(child({"output", std::to_string(size), "3"})), size, 3);
}

TEST(process, stdin_is_at_end_of_file) {
    const run_outcome outcome = run_ok(child({"stdin"}));
    EXPECT_EQ(outcome.exit_code, 0);
    EXPECT_EQ(outcome.stdout_bytes, "0");
}

// PATH is inherited by every test process on both platforms.
TEST(process, inherited_variable_reaches_the_child) {
    const char* path = std::getenv("PATH");
    ASSERT_NE(path, nullptr);
    EXPECT_EQ(run_ok(child({"env", "PATH"})).stdout_bytes, std::string(path) + "\n");
}

TEST(process, set_variable_replaces_the_inherited_one) {
    command cmd = child({"env", "PATH"});
    // Set twice on purpose: the later value has to win over the earlier one as well as over the
    // inherited one.
    cmd.env("PATH", "first").env("PATH", "replaced");
    EXPECT_EQ(run_ok(cmd).stdout_bytes, "replaced\n");
}

TEST(process, new_variable_reaches_the_child_with_utf8_value) {
    command cmd = child({"env", "PROCESS_TEST_VALUE"});
    cmd.env("PROCESS_TEST_VALUE", "caf\xC3\xA9 \xE6\x97\xA5");
    EXPECT_EQ(run_ok(cmd).stdout_bytes, "caf\xC3\xA9 \xE6\x97\xA5\n");
}

TEST(process, variable_names_compare_as_the_platform_compares_them) {
    const char* path = std::getenv("PATH");
    ASSERT_NE(path, nullptr);
    command cmd = child({"env", "PATH"});
    // Where case is ignored this replaces PATH. Elsewhere it adds a second variable, and PATH
    // keeps its inherited value.
    cmd.env("pAtH", "other case");
    EXPECT_EQ(run_ok(cmd).stdout_bytes, names_ignore_case ? "other case\n" : std::string(path) + "\n");
}

TEST(process, arguments_arrive_exactly) {
    // These are hard to pass where a program receives one command line and splits it itself, as on
    // Windows. For example, an argument with a space and a final backslash needs quotes, and its
    // backslash must be doubled or it would escape the closing quote. The empty argument must not
    // vanish, and the wildcard and shell characters must arrive unexpanded.
    const std::vector<std::string> args{
        "plain",        "two words",   "",           "tab\there",      "quote\"inside", "\"",
        "\"\"",         "trailing\\",  "trailing\\\\", "space then\\",  "\\\"",          "a\\\\\"b",
        "C:\\dir\\",    "\\\\server\\share\\", "caf\xC3\xA9 \xE6\x97\xA5", "-x=1", "'single'", "*?&|<>^%"};
    std::vector<std::string> child_args{"args"};
    child_args.insert(child_args.end(), args.begin(), args.end());
    std::string expected;
    // The child is expected to print each argument on its own line, so an argument that was split,
    // joined or dropped changes the text.
    for (const std::string& arg : args) expected += arg + "\n";
    const run_outcome outcome = run_ok(child(child_args));
    EXPECT_EQ(outcome.stdout_bytes, expected);
    EXPECT_EQ(outcome.stderr_bytes, "");
}

// The grandchild's text is expected after the child's own, so the run has to read until the
// streams are closed and must not stop when the child exits.
TEST(process, grandchild_holding_the_streams_is_waited_for) {
    const run_outcome outcome = run_ok(child({"spawn-lingering"}));
    EXPECT_EQ(outcome.exit_code, 0);
    EXPECT_EQ(outcome.stdout_bytes, "child-output\ngrandchild-output\n");
    EXPECT_EQ(outcome.stderr_bytes, "grandchild-output\n");
}

TEST(process, program_that_cannot_start_gives_an_error_naming_it) {
    auto dir = test_support::temp_dir::create();
    ASSERT_TRUE(dir) << platform::debug_string(dir.error());
    const std::filesystem::path missing = dir->path() / "no-such-program";
    const std::filesystem::path directory = dir->path() / "a-directory";
    const std::filesystem::path not_a_program = dir->path() / "not-a-program.exe";
    std::filesystem::create_directory(directory);
    // The temporary stream is closed at the end of this statement, so the text is written and the
    // file is no longer open when the loop tries to start it.
    std::ofstream(not_a_program) << "plain text, not a program";

    for (const std::filesystem::path& program : {missing, directory, not_a_program}) {
        SCOPED_TRACE(program.string());
        auto outcome = command(program).arg("x").run();
        // The message is evaluated only if the assertion fails, which is when the outcome holds a
        // value to read.
        ASSERT_FALSE(outcome) << "exit code " << outcome->exit_code;
        EXPECT_EQ(outcome.error().operation, "start '" + program.string() + "'");
        EXPECT_NE(outcome.error().code.value(), 0);
    }
}

// A stream sent to a file lands there whole and stays out of the outcome;
// the other is still captured.
class output_file_test : public testing::TestWithParam<bool> {};

// The parameter picks the stream that goes to the file: true for stdout, false for stderr.
TEST_P(output_file_test, receives_the_stream) {
    const bool stdout_to_file = GetParam();
    auto dir = test_support::temp_dir::create();
    ASSERT_TRUE(dir) << platform::debug_string(dir.error());
    const std::filesystem::path file = dir->path() / "output";
    // Text left over from before would make the file larger than the expected size if the output
    // were appended.
    ASSERT_TRUE(platform::write_file(file, "old text, to be replaced"));
    constexpr std::size_t size = 256 * 1024;  // beyond a pipe's capacity
    command cmd = child({"output", std::to_string(size), "5"});
    if (stdout_to_file) cmd.stdout_to(test_support::output_target::to_file(file));
    else cmd.stderr_to(test_support::output_target::to_file(file));
    const run_outcome outcome = run_ok(cmd);
    auto written = platform::read_file(file);
    ASSERT_TRUE(written) << platform::debug_string(written.error());
    const std::string& captured = stdout_to_file ? outcome.stderr_bytes : outcome.stdout_bytes;
    EXPECT_EQ((stdout_to_file ? outcome.stdout_bytes : outcome.stderr_bytes), "");
    EXPECT_EQ(written->size(), size);
    EXPECT_EQ(captured.size(), size);
    // Seed 5 gives pattern 10 on stdout and 11 on stderr, so the file and the captured text must
    // each hold the pattern of their own stream.
    EXPECT_EQ(bulk_text::pattern_mismatch(*written, stdout_to_file ? 10 : 11), size);
    EXPECT_EQ(bulk_text::pattern_mismatch(captured, stdout_to_file ? 11 : 10), size);
}

INSTANTIATE_TEST_SUITE_P(process, output_file_test, testing::Values(true, false),
                         [](const auto& row) { return row.param ? "stdout" : "stderr"; });

TEST(process, output_file_that_cannot_be_opened_gives_an_error_naming_it) {
    auto dir = test_support::temp_dir::create();
    ASSERT_TRUE(dir) << platform::debug_string(dir.error());
    // The parent directory does not exist, so the file cannot be created and the run ends in an
    // error, although the child by itself would exit with 0.
    const std::filesystem::path file = dir->path() / "missing-directory" / "output";
    command cmd = child({"exit", "0"});
    cmd.stdout_to(test_support::output_target::to_file(file));
    auto outcome = cmd.run();
    ASSERT_FALSE(outcome) << "exit code " << outcome->exit_code;
    EXPECT_EQ(outcome.error().operation, "open '" + platform::path_text(file) + "' for the output of '" +
                                             platform::path_text(cmd.program()) + "'");
}

// An output that starts closed (a closed descriptor, no standard handle):
// the child's writes to it fail.
TEST(process, closed_output_fails_the_childs_writes) {
    command cmd = child({"output", "10", "1"});
    cmd.stdout_to(test_support::output_target::closed());
    // The run itself still counts as a success; the failed write shows only in the child's exit
    // code.
    const run_outcome outcome = run_ok(cmd);
    EXPECT_EQ(outcome.exit_code, 101) << "the test child's status after a failed write";
    EXPECT_EQ(outcome.stdout_bytes, "");
    EXPECT_EQ(outcome.stderr_bytes, "");
}

TEST(process, concurrent_runs_each_get_their_own_output) {
    constexpr std::size_t size = 256 * 1024;  // beyond a pipe's capacity
    constexpr unsigned runs = 16;
    // Sized before the threads start, so no element moves while they run. Each thread writes only
    // its own element and needs no lock.
    std::vector<run_outcome> outcomes(runs);
    std::vector<std::thread> threads;
    for (unsigned i = 0; i < runs; ++i) {
        // The index is captured by value because the loop goes on changing it while the thread
        // runs.
        threads.emplace_back([&outcomes, i] {
            auto outcome = child({"output", std::to_string(size), std::to_string(i)}).run();
            // A run that failed leaves an exit code that the check for 0 below reports, which
            // keeps the expectations on the main thread.
            if (outcome) outcomes[i] = std::move(*outcome);
            else outcomes[i].exit_code = -1000;
        });
    }
    for (std::thread& thread : threads) thread.join();
    for (unsigned i = 0; i < runs; ++i) {
        SCOPED_TRACE("run " + std::to_string(i));
        // Run i uses patterns 2i and 2i + 1, so the 16 runs have 32 different pattern seeds and
        // output that reached the wrong run is noticed.
        expect_pattern_output(outcomes[i], size, i);
    }
}

TEST(process, child_crash_raises_no_dialog) {
    // On Windows the child inherits the error mode set around its start.
    const std::string answer = run_ok(child({"crash-dialogs"})).stdout_bytes;
    if (answer == "not inherited under Wine") GTEST_SKIP() << "Wine does not pass the error mode on to children";
    EXPECT_EQ(answer, "1");
}

TEST(process, child_inherits_no_file_that_is_open_meanwhile) {
#ifdef _WIN32
    GTEST_SKIP() << "the process runner hands a child only its three standard handles";
#else
    // A FIFO holds read_file inside its read until this test writes, so the
    // child is started while the file is certainly open.
    // What this process itself inherited and passes on is the baseline.
    const std::string baseline = run_ok(child({"descriptors"})).stdout_bytes;
    auto dir = test_support::temp_dir::create();
    ASSERT_TRUE(dir.has_value());
    const auto fifo = dir.value().path() / "fifo";
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    std::string read_back;
    std::thread reader([&] {
        auto text = platform::read_file(fifo);
        read_back = text.has_value() ? text.value() : "<read failed>";
    });
    // Opening for writing returns once the reader has opened its end.
    const int writer = ::open(fifo.c_str(), O_WRONLY | O_CLOEXEC);
    ASSERT_GE(writer, 0);
    // Both ends of the FIFO are open in this process now. The same answer as the baseline means
    // that the child received neither of them.
    const auto outcome = run_ok(child({"descriptors"}));
    // One byte and then the close let the reader finish: it gets "x" and after that the end of the
    // file.
    ASSERT_EQ(::write(writer, "x", 1), 1);
    ::close(writer);
    // The thread sets read_back without a lock, so the text may be looked at only after the join.
    reader.join();
    EXPECT_EQ(outcome.stdout_bytes, baseline);
    EXPECT_EQ(read_back, "x");
#endif
}

}  // namespace
