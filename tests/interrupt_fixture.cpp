// A test executable for the run's cleanup: each test holds a temporary
// directory with a file in it and runs a child that announces itself and
// then waits to be ended, so that an interruption or an early exit always
// finds directories and children to clean up. The child program and the
// place it announces its process id to come from the environment:
// INTERRUPT_FIXTURE_CHILD (the test child, started as `hold PATH`) and
// INTERRUPT_FIXTURE_ANNOUNCE (PATH, a FIFO or a file). With
// INTERRUPT_FIXTURE_CRASH set, the first test whose child ends then crashes
// the process, while the others still hold theirs. With
// INTERRUPT_FIXTURE_STUBBORN set (POSIX, each test in a process of its own),
// each test's process announces itself too, as the negative of its process
// id, ignores SIGINT and SIGTERM, and once its child has ended waits to be
// killed.

#include <array>
#include <atomic>
#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <future>
#include <string>
#include <string_view>

#ifndef _WIN32
#include <fcntl.h>
#include <unistd.h>
#endif

#include "runner/check.hpp"
#include "runner/registration.hpp"
#include "runner/run_suite.hpp"
#include "platform/files.hpp"
#include "test_support/process.hpp"
#include "test_support/temp_dir.hpp"

namespace {

// Volatile, so that the compiler sees no null.
int* volatile nowhere = nullptr;
std::atomic<bool> crashed{false};

#ifndef _WIN32
bool stubborn() { return std::getenv("INTERRUPT_FIXTURE_STUBBORN") != nullptr; }

void announce_this_process(const std::filesystem::path& announce) {
    const std::string line = "-" + std::to_string(::getpid()) + "\n";
    const int fd = ::open(announce.c_str(), O_WRONLY | O_APPEND | O_CLOEXEC);
    REQUIRE(fd >= 0 && ::write(fd, line.data(), line.size()) == static_cast<ssize_t>(line.size()));
    ::close(fd);
}
#endif

void hold_a_directory_and_a_child() {
    const test_support::temp_dir sandbox = runner::require_ok(test_support::temp_dir::create());
    runner::require_ok(platform::write_file(sandbox.path() / "file.txt", "content"));
    const auto child = platform::environment_path("INTERRUPT_FIXTURE_CHILD");
    const auto announce = platform::environment_path("INTERRUPT_FIXTURE_ANNOUNCE");
    REQUIRE(child && announce, "INTERRUPT_FIXTURE_CHILD and INTERRUPT_FIXTURE_ANNOUNCE must be set");
#ifndef _WIN32
    if (stubborn()) {
        std::signal(SIGINT, SIG_IGN);
        std::signal(SIGTERM, SIG_IGN);
        announce_this_process(*announce);
    }
#endif
    test_support::command command(*child);
    command.arg("hold").arg(platform::path_text(*announce));
    runner::require_ok(command.run(), "failed to run the test child");
    if (std::getenv("INTERRUPT_FIXTURE_CRASH") != nullptr && !crashed.exchange(true)) *nowhere = 1;
#ifndef _WIN32
    if (stubborn()) std::promise<void>().get_future().wait();
#endif
}

constexpr runner::test_case hold(std::string_view name) {
    runner::test_case test;
    test.name = name;
    test.body = hold_a_directory_and_a_child;
    return test;
}

// One body for every record: a constant table, checked sorted at compile time.
constexpr auto tests = runner::checked_table(std::array{hold("hold_0"), hold("hold_1"), hold("hold_2"), hold("hold_3"),
                                                        hold("hold_4"), hold("hold_5"), hold("hold_6"), hold("hold_7")});

}  // namespace

int main(int argc, char** argv) { runner::run_suite(runner::process_arguments(argc, argv), tests); }
