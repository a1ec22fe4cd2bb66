// End to end, on Linux: a run with a process per test that is killed
// (SIGKILL, no handler runs) while a test hangs still takes the test's
// process, and what the test started, along.

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "build_paths.hpp"
#include "platform/child_start_expected.hpp"
#include "runner_e2e_support.hpp"

namespace {

namespace fs = std::filesystem;

TEST(killed_run, ends_what_its_tests_started) {
    // The process id keeps test processes that run at once from seeing each other's announce file.
    const fs::path dir = fs::path(testing::TempDir()) / ("killed_run_" + std::to_string(::getpid()));
    fs::create_directories(dir);
    const fs::path announce = dir / "helper";
    // HARNESS_ISOLATE asks for the process per test. No HARNESS_UNSTABLE is needed, as the
    // arguments hold no -Z option.
    std::vector<std::string> env = platform::child_environment({{"HARNESS_ISOLATE", "1"},
                                                                {"CRASH_FIXTURE_KIND", "hang"},
                                                                {"CRASH_FIXTURE_ALONE", "1"},
                                                                {"CRASH_FIXTURE_ANNOUNCE", announce.string()}});
    std::vector<std::string> args{build_paths::crash_fixture, "--test-threads", "4"};
    posix_spawn_file_actions_t actions;
    ::posix_spawn_file_actions_init(&actions);
    ::posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
    // The pointers lead into args and env, so both must stay unchanged until the spawn has
    // returned.
    std::vector<char*> argv = runner::pointers_to(args);
    std::vector<char*> envp = runner::pointers_to(env);
    pid_t run = -1;
    ASSERT_EQ(::posix_spawn(&run, argv.front(), &actions, nullptr, argv.data(), envp.data()), 0);
    ::posix_spawn_file_actions_destroy(&actions);

    // Killing the run before the announce file exists would leave no helper whose end could be
    // checked.
    ASSERT_TRUE(runner_e2e::eventually([&] { return fs::exists(announce); })) << "the hang never began";
    pid_t helper = -1;
    std::ifstream(announce) >> helper;
    // A file that cannot be read leaves -1 and text that is no number gives 0, so either stops the
    // test before a wrong process is watched.
    ASSERT_GT(helper, 0);
    ASSERT_EQ(::kill(run, SIGKILL), 0);
    int status = 0;
    // Reaps the run, so it is certainly gone before the helper is checked.
    ASSERT_EQ(::waitpid(run, &status, 0), run);
    // The helper is no child of this process and may end a little after the run, so its end is
    // polled for.
    EXPECT_TRUE(runner_e2e::eventually([&] { return runner_e2e::has_ended(helper); }))
        << "helper " << helper << " still runs";
    std::error_code ignored;
    fs::remove_all(dir, ignored);
}

}  // namespace
