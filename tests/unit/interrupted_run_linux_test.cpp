// End to end, on Linux: what a run leaves behind when it is interrupted, when
// the runner ends it early, and when it is killed. interrupt_fixture runs
// eight tests at once, each holding a temporary directory and a child that
// announces its process id on a FIFO and then waits to be ended.

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cerrno>
#include <chrono>
#include <csignal>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "row_name.hpp"
#include "sanitizer.hpp"
#include "platform/child_start_expected.hpp"
#include "platform/files.hpp"
#include "platform/posix_fd.hpp"
#include "test_support/temp_dir.hpp"
#include "build_paths.hpp"

namespace {

namespace fs = std::filesystem;

constexpr std::size_t holding_tests = 8;

// One started interrupt_fixture; reaps it if a test ends before it does.
class fixture_run {
public:
    // Runs the fixture with `temp` as its system temporary directory, the
    // FIFO `announce` for its children, and standard output on `out`
    // (/dev/null when negative); its error output goes to `err_file`.
    // With `isolated`, each test runs in a process of its own.
    // With `crash`, a test whose child ends crashes the fixture; with
    // `stubborn`, each test's process ignores SIGINT and SIGTERM.
    fixture_run(const fs::path& temp, const fs::path& announce, fs::path err_file, int out = -1, bool isolated = false,
                bool crash = false, bool stubborn = false)
        : err_file_(std::move(err_file)) {
        runner::environment_settings settings{
            {"TMPDIR", platform::path_text(temp)},
            {"TEST_TMPDIR", ""},
            {"INTERRUPT_FIXTURE_CHILD", build_paths::test_child},
            {"INTERRUPT_FIXTURE_ANNOUNCE", platform::path_text(announce)},
            {"HARNESS_ISOLATE", isolated ? "1" : "0"},
        };
        if (crash) settings.emplace_back("INTERRUPT_FIXTURE_CRASH", "1");
        if (stubborn) settings.emplace_back("INTERRUPT_FIXTURE_STUBBORN", "1");
        std::vector<std::string> env = platform::child_environment(settings);
        std::vector<std::string> args{build_paths::interrupt_fixture, "--test-threads", std::to_string(holding_tests)};
        posix_spawn_file_actions_t actions;
        ::posix_spawn_file_actions_init(&actions);
        ::posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
        if (out >= 0) {
            ::posix_spawn_file_actions_adddup2(&actions, out, STDOUT_FILENO);
        } else {
            ::posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
        }
        ::posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, err_file_.c_str(), O_WRONLY | O_CREAT | O_TRUNC,
                                           0600);
        // As from a terminal: whatever this process ignores, the fixture
        // starts with the default action for the signals it is sent.
        posix_spawnattr_t attributes;
        ::posix_spawnattr_init(&attributes);
        sigset_t defaults;
        sigemptyset(&defaults);
        sigaddset(&defaults, SIGINT);
        sigaddset(&defaults, SIGTERM);
        ::posix_spawnattr_setsigdefault(&attributes, &defaults);
        ::posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSIGDEF);
        const int rc = ::posix_spawn(&pid_, build_paths::interrupt_fixture, &actions, &attributes, platform::pointers_to(args).data(),
                                     platform::pointers_to(env).data());
        ::posix_spawnattr_destroy(&attributes);
        ::posix_spawn_file_actions_destroy(&actions);
        EXPECT_EQ(rc, 0) << "cannot start " << build_paths::interrupt_fixture;
        if (rc != 0) pid_ = -1;
        const int pidfd = pid_ > 0 ? static_cast<int>(::syscall(SYS_pidfd_open, pid_, 0)) : -1;
        ended_.reset(pidfd);
    }
    fixture_run(const fixture_run&) = delete;
    fixture_run& operator=(const fixture_run&) = delete;
    ~fixture_run() {
        if (pid_ <= 0) return;
        ::kill(pid_, SIGKILL);
        wait();
    }

    pid_t pid() const { return pid_; }
    std::string err_text() const {
        auto text = platform::read_file(err_file_);
        return text ? *text : std::string();
    }
    // Readable once the fixture has ended; -1 where pidfd_open is missing.
    int ended_fd() const { return ended_.get(); }

    // Waits for the fixture to end; its wait status.
    int wait() {
        int status = 0;
        EXPECT_EQ(platform::retry_on_signal([&] { return ::waitpid(pid_, &status, 0); }), pid_);
        pid_ = -1;
        return status;
    }

private:
    fs::path err_file_;
    pid_t pid_ = -1;
    platform::unique_fd ended_;
};

// The private world of one test: the fixture's temporary directory, the
// FIFO its children announce themselves on, and the fixture's error output.
class interrupted_run : public testing::Test {
protected:
    static void SetUpTestSuite() {
        // Orphaned children of an ended fixture come to this process, so a
        // child that survived its run can be told from one that ended.
        ASSERT_EQ(::prctl(PR_SET_CHILD_SUBREAPER, 1), 0);
    }

    void SetUp() override {
        auto made_temp = test_support::temp_dir::create();
        auto made_scratch = test_support::temp_dir::create();
        ASSERT_TRUE(made_temp && made_scratch);
        temp_.emplace(std::move(*made_temp));
        scratch_.emplace(std::move(*made_scratch));
        ASSERT_EQ(::mkfifo(announce_path().c_str(), 0600), 0);
        // Opened for reading and writing: never blocks, never sees end of file.
        announce_.reset(::open(announce_path().c_str(), O_RDWR | O_CLOEXEC));
        ASSERT_GE(announce_.get(), 0);
    }

    const fs::path& temp() const { return temp_->path(); }
    fs::path announce_path() const { return scratch_->path() / "announce"; }

    std::unique_ptr<fixture_run> start(int out = -1, bool isolated = false, bool crash = false,
                                       bool stubborn = false) {
        const fs::path err = scratch_->path() / ("stderr-" + std::to_string(++runs_) + ".txt");
        return std::make_unique<fixture_run>(temp(), announce_path(), err, out, isolated, crash, stubborn);
    }

    // Whether a process that this one inherited (or started) still runs;
    // those that have ended are reaped.
    static bool any_child_running() {
        for (;;) {
            siginfo_t info{};
            if (::waitid(P_ALL, 0, &info, WEXITED | WNOHANG) != 0) return errno != ECHILD;
            if (info.si_pid == 0) return true;
        }
    }

    // The process ids that `count` children announced; waits for them, and
    // fails early if the fixture ends first.
    std::vector<pid_t> announced(const fixture_run& run, std::size_t count = holding_tests) {
        std::vector<pid_t> pids;
        while (pids.size() < count) {
            const std::size_t line_end = pending_.find('\n');
            if (line_end != std::string::npos) {
                pids.push_back(static_cast<pid_t>(std::stol(pending_.substr(0, line_end))));
                pending_.erase(0, line_end + 1);
                continue;
            }
            pollfd polled[2] = {{announce_.get(), POLLIN, 0}, {run.ended_fd(), POLLIN, 0}};
            platform::retry_on_signal([&] { return ::poll(polled, 2, -1); });
            if (polled[1].revents != 0) {
                ADD_FAILURE() << "the fixture ended before its tests held their children: " << run.err_text();
                return pids;
            }
            char buffer[256];
            const ssize_t got = platform::retry_on_signal([&] { return ::read(announce_.get(), buffer, sizeof buffer); });
            if (got > 0) pending_.append(buffer, static_cast<std::size_t>(got));
        }
        return pids;
    }

    // Whether `pid`, a child of a fixture that has ended, is still running.
    // Such a child became this process's child when the fixture ended; one
    // that has ended is reaped here.
    static bool running(pid_t pid) {
        siginfo_t info{};
        if (::waitid(P_PID, static_cast<id_t>(pid), &info, WEXITED | WNOHANG) != 0) return errno != ECHILD;
        return info.si_pid == 0;
    }

    // Ends the children that their run left running.
    static void end_children(const std::vector<pid_t>& pids) {
        for (const pid_t pid : pids) {
            if (!running(pid)) continue;
            ::kill(-pid, SIGKILL);
            ::waitpid(pid, nullptr, 0);
        }
    }

    fs::path run_directory_of(const fixture_run& run) const {
        return temp() / (".tmp-run-" + std::to_string(run.pid()));
    }

    std::size_t entries_in(const fs::path& directory) const {
        std::size_t count = 0;
        for ([[maybe_unused]] const auto& entry : fs::directory_iterator(directory)) ++count;
        return count;
    }

    void expect_nothing_left(const std::vector<pid_t>& children) {
        std::vector<std::string> left;
        for (const auto& entry : fs::recursive_directory_iterator(temp())) left.push_back(entry.path().string());
        EXPECT_TRUE(left.empty()) << "left behind: " << testing::PrintToString(left);
        for (const pid_t child : children) EXPECT_FALSE(running(child)) << "child " << child << " still runs";
    }

private:
    std::optional<test_support::temp_dir> temp_;
    std::optional<test_support::temp_dir> scratch_;
    platform::unique_fd announce_;
    std::string pending_;
    int runs_ = 0;
};

struct signal_case {
    std::string name;
    int signal_number;
    bool isolated = false;  // each test in a process of its own
};

class interrupted_by_signal : public interrupted_run, public testing::WithParamInterface<signal_case> {};

// The run removes its directories and ends its children, then ends by the
// signal it received.
TEST_P(interrupted_by_signal, leaves_no_directory_and_no_child) {
    const int signal_number = GetParam().signal_number;
    const bool isolated = GetParam().isolated;
    auto run = start(-1, isolated);
    const std::vector<pid_t> children = announced(*run);
    ASSERT_EQ(children.size(), holding_tests);
    // The run directory, its lock and one directory per test (isolated:
    // one run directory per test's process).
    if (!isolated) {
        EXPECT_EQ(entries_in(run_directory_of(*run)), holding_tests + 1);
    }

    ASSERT_EQ(::kill(run->pid(), signal_number), 0);
    const int status = run->wait();
    EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == signal_number)
        << "wait status " << status << "\n" << run->err_text();
    expect_nothing_left(children);
    end_children(children);
    // Nor any of the tests' own processes.
    EXPECT_FALSE(any_child_running());
}

INSTANTIATE_TEST_SUITE_P(signals, interrupted_by_signal,
                         testing::Values(signal_case{"sigint", SIGINT}, signal_case{"sigterm", SIGTERM},
                                         signal_case{"sigint_isolated", SIGINT, true},
                                         signal_case{"sigterm_isolated", SIGTERM, true}),
                         row_name{});

// A report that cannot be written (standard output a pipe nobody reads, as
// under `| head -1`) ends the run at once with status 101; the tests still
// running lose their directories and children all the same.
TEST_F(interrupted_run, report_write_error_leaves_no_directory_and_no_child) {
    int ends[2];
    ASSERT_EQ(::pipe2(ends, O_CLOEXEC), 0);
    platform::unique_fd read_end(ends[0]);
    platform::unique_fd write_end(ends[1]);
    auto run = start(write_end.get());
    write_end.reset();
    const std::vector<pid_t> children = announced(*run);
    ASSERT_EQ(children.size(), holding_tests);

    read_end.reset();
    // One test ends; reporting its result fails.
    ASSERT_EQ(::kill(children.front(), SIGKILL), 0);
    const int status = run->wait();
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 101)
        << "wait status " << status << "\n" << run->err_text();
    expect_nothing_left(children);
    end_children(children);
}

// A test that crashes: the run reports it, removes the directories and ends
// the children of the tests still running, and then ends by the crash at
// once. The faulting thread waits for the report a bounded time (a minute);
// the run must be done well before that.
TEST_F(interrupted_run, crash_leaves_no_directory_and_no_child_and_ends_at_once) {
    if (under_sanitizer()) GTEST_SKIP() << "the sanitizer reports crashes itself";
    auto run = start(-1, false, true);
    const std::vector<pid_t> children = announced(*run);
    ASSERT_EQ(children.size(), holding_tests);

    // That test's child ends; the test crashes.
    const auto crashed = std::chrono::steady_clock::now();
    ASSERT_EQ(::kill(children.front(), SIGKILL), 0);
    const int status = run->wait();
    const auto took = std::chrono::steady_clock::now() - crashed;
    EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGSEGV)
        << "wait status " << status << "\n" << run->err_text();
    EXPECT_LT(took, std::chrono::seconds(30)) << "the faulting thread was not let go when the report had ended";
    expect_nothing_left(children);
    end_children(children);
}

// Each test in a process of its own, and every one of them ignores the
// interruption: once the run's patience is over they are killed before the
// run ends by the signal.
TEST_F(interrupted_run, test_processes_that_outlast_the_patience_are_killed) {
    auto run = start(-1, true, false, true);
    // Each test's process (announced as -PID) and its child.
    std::vector<pid_t> tests;
    std::vector<pid_t> children;
    for (const pid_t announced_pid : announced(*run, 2 * holding_tests)) {
        (announced_pid < 0 ? tests : children).push_back(announced_pid < 0 ? -announced_pid : announced_pid);
    }
    ASSERT_EQ(tests.size(), holding_tests);

    ASSERT_EQ(::kill(run->pid(), SIGTERM), 0);
    const int status = run->wait();
    EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGTERM)
        << "wait status " << status << "\n" << run->err_text();
    // Killed, so reaped soon after: waited for, not assumed.
    const auto give_up = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    for (const pid_t pid : tests) {
        while (running(pid) && std::chrono::steady_clock::now() < give_up) {
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        EXPECT_FALSE(running(pid)) << "test process " << pid << " still runs";
    }
    // The children lead process groups of their own, and their test's
    // process, killed, could not end them: they are left to this test.
    end_children(tests);
    end_children(children);
}

// After SIGKILL nothing of the run can act: its run directory stays, and the
// next run removes it, while the directory of a run still alive is kept.
TEST_F(interrupted_run, next_run_removes_a_killed_runs_leftovers_and_keeps_live_ones) {
    auto killed = start();
    const std::vector<pid_t> killed_children = announced(*killed);
    ASSERT_EQ(killed_children.size(), holding_tests);
    const fs::path killed_directory = run_directory_of(*killed);
    ASSERT_EQ(::kill(killed->pid(), SIGKILL), 0);
    killed->wait();
    end_children(killed_children);
    EXPECT_TRUE(fs::exists(killed_directory));

    auto next = start();
    std::vector<pid_t> children = announced(*next);
    EXPECT_FALSE(fs::exists(killed_directory));
    EXPECT_TRUE(fs::exists(run_directory_of(*next)));

    auto another = start();
    const std::vector<pid_t> more_children = announced(*another);
    children.insert(children.end(), more_children.begin(), more_children.end());
    EXPECT_TRUE(fs::exists(run_directory_of(*next)));
    EXPECT_TRUE(fs::exists(run_directory_of(*another)));

    ASSERT_EQ(::kill(next->pid(), SIGTERM), 0);
    ASSERT_EQ(::kill(another->pid(), SIGTERM), 0);
    next->wait();
    another->wait();
    expect_nothing_left(children);
    end_children(children);
}

}  // namespace
