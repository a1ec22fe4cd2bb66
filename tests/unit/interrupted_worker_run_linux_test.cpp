// End to end, on Linux: a run whose tests run in its worker process (the
// default), interrupted while a test hangs, still ends every format, names
// the hung test with its output so far, ends what the test started, and
// then ends by the signal.

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "build_paths.hpp"
#include "junit_tools.hpp"
#include "platform/child_start_expected.hpp"
#include "platform/files.hpp"
#include "runner_e2e_support.hpp"

namespace {

namespace fs = std::filesystem;

// Binary mode keeps the bytes as written, so the checks on a closing "\n" see the real ending. A
// file that cannot be opened gives an empty string, and then the text checks that follow fail, not
// this helper.
std::string contents_of(const fs::path& file) {
    std::ifstream in(file, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

using runner_e2e::eventually;
using runner_e2e::has_ended;

// The parameter is the value passed to --format, so a row repeats the whole interruption with
// another console report while the XML file is asked for in each row.
class interrupted_worker_run : public testing::TestWithParam<std::string> {};

TEST_P(interrupted_worker_run, reports_the_hung_test_and_ends_by_the_signal) {
    const std::string& format = GetParam();
    // Format, seed and process id in the name keep rows and test processes that run at once apart.
    // A stale "helper" file in a shared directory would end the wait for the hang too early.
    const fs::path dir = fs::path(testing::TempDir()) /
                         ("interrupted_worker_" + format + "_" +
                          std::to_string(::testing::UnitTest::GetInstance()->random_seed()) + "_" +
                          std::to_string(::getpid()));
    fs::create_directories(dir);
    const fs::path announce = dir / "helper";
    const fs::path out = dir / "out.txt";
    const fs::path xml = dir / "test.xml";
    // HARNESS_UNSTABLE is the gate for the -Z option passed below; without it the command line is
    // refused before a test starts. XML_OUTPUT_FILE asks for a second report beside the console
    // one.
    const std::vector<std::string> env = platform::child_environment({{"HARNESS_UNSTABLE", "1"},
                                                                      {"CRASH_FIXTURE_KIND", "hang"},
                                                                      {"CRASH_FIXTURE_ALONE", "1"},
                                                                      {"CRASH_FIXTURE_ANNOUNCE", announce.string()},
                                                                      {"XML_OUTPUT_FILE", xml.string()}});
    std::vector<std::string> args{build_paths::crash_fixture, "-Z", "unstable-options", "--format", format,
                                  "--test-threads", "4"};
    posix_spawn_file_actions_t actions;
    ::posix_spawn_file_actions_init(&actions);
    ::posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    posix_spawnattr_t attributes;
    ::posix_spawnattr_init(&attributes);
    // An ignored signal stays ignored across exec, so a test launched with SIGTERM ignored would
    // pass that on. Resetting it to the default in the child makes the check on how the child
    // ended independent of the launcher.
    sigset_t defaults;
    sigemptyset(&defaults);
    sigaddset(&defaults, SIGTERM);
    ::posix_spawnattr_setsigdefault(&attributes, &defaults);
    ::posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSIGDEF);
    std::vector<char*> argv = runner::pointers_to(args);
    // The spawn call wants arrays of plain char pointers, so the const environment is copied into
    // strings that can be pointed into. Both string vectors must stay alive and unchanged until
    // the spawn has returned.
    std::vector<std::string> env_copy = env;
    std::vector<char*> envp = runner::pointers_to(env_copy);
    pid_t fixture = -1;
    // posix_spawn returns the error number itself, with 0 for success, and does not search PATH:
    // the first argument is the program's path.
    ASSERT_EQ(::posix_spawn(&fixture, argv.front(), &actions, &attributes, argv.data(), envp.data()), 0);
    ::posix_spawn_file_actions_destroy(&actions);
    ::posix_spawnattr_destroy(&attributes);

    // The signal may only be sent once the hang has begun; earlier there would be no running test
    // for the reports to name.
    ASSERT_TRUE(eventually([&] { return fs::exists(announce); })) << "the hang never began";
    const pid_t helper = static_cast<pid_t>(std::stol(contents_of(announce)));
    // A positive id reaches this one process and not its group, so the end of the worker and of
    // the helper has to come from the run itself.
    ASSERT_EQ(::kill(fixture, SIGTERM), 0);
    int status = 0;
    ASSERT_EQ(::waitpid(fixture, &status, 0), fixture);
    // Dying by the signal differs from exiting with a code that stands for it: an exit with 143
    // (128 + 15) would fail here.
    EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGTERM) << status;

    const std::string report = contents_of(out);
    const std::string note = "the run was interrupted (signal 15 (SIGTERM)) while the test ran";
    if (format == "json") {
        const auto lines = runner_e2e::lines_of(report);
        ASSERT_FALSE(lines.empty()) << report;
        // With exceptions off, a malformed line parses to a discarded value, so a line cut short
        // by the signal fails with its own text.
        for (const std::string& line : lines) EXPECT_FALSE(nlohmann::json::parse(line, nullptr, false).is_discarded()) << line;
        // The last line has to be the closing event; an object without "event" gives "" here and
        // fails.
        const auto closing = nlohmann::json::parse(lines.back(), nullptr, false);
        EXPECT_EQ(closing.value("event", ""), "failed") << lines.back();
    } else if (format == "junit") {
        EXPECT_TRUE(report.ends_with("</testsuites>\n")) << report;
    } else {
        EXPECT_NE(report.find("test result: FAILED."), std::string::npos) << report;
    }
    // The console formats and the XML file name the hung test, with its
    // output so far and the note.
    for (const std::string& text : {report, contents_of(xml)}) {
        // Neither text holds a character that JSON or XML must escape, so the same plain search
        // works on all four console formats and on the XML file.
        EXPECT_NE(text.find("last words of b_crashes"), std::string::npos) << text;
        EXPECT_NE(text.find(note), std::string::npos) << text;
    }
    EXPECT_TRUE(contents_of(xml).ends_with("</testsuites>\n")) << contents_of(xml);
    // The document must count 4 tests although the run was cut short.
    junit_tools::expect_valid_junit(xml.string(), 4);
    // The helper is not a child of this process, so it cannot be waited for and is polled instead.
    EXPECT_TRUE(eventually([&] { return has_ended(helper); })) << "helper " << helper << " still runs";
    // The error_code overload keeps a failed cleanup from throwing; a fatal assertion above leaves
    // the directory and its reports in place.
    std::error_code ignored;
    fs::remove_all(dir, ignored);
}

INSTANTIATE_TEST_SUITE_P(interrupted_worker_run, interrupted_worker_run,
                         testing::Values("pretty", "terse", "json", "junit"),
                         [](const testing::TestParamInfo<std::string>& row) { return row.param; });

}  // namespace
