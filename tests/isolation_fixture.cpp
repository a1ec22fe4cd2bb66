// Tests for testing a run with each test in a process of its own
// (HARNESS_ISOLATE): what the test's process sees, keeps and leaves behind.
// Started with ISOLATION_FIXTURE_HOLD set, the program runs no test: it
// tells what it inherited and waits until it is ended (the process that
// `starts_a_process` leaves).

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <future>
#include <iostream>
#include <iterator>
#include <string>

#ifdef _WIN32
#include <windows.h>
#else
#include <dirent.h>
#include <fcntl.h>
#include <spawn.h>
#include <unistd.h>

extern "C" char** environ;
#endif

#include "runner/check.hpp"
#include "runner/registration.hpp"
#include "runner/run_suite.hpp"

namespace {

// A failed check, then a skip: the test failed.
RUNNER_TEST(checks_then_skips) {
    CHECK(false, "wrong before the skip");
    runner::skip("skipped after a failed check");
}

// Where the test's process runs: the directory the run was started in.
RUNNER_TEST(sees_its_directory) { std::cout << "directory: " << std::filesystem::current_path().string() << "\n"; }

// Which of the runner's settings the test's own body sees: those it reads
// itself (the backtrace, the temporary directory of the test engine), none
// that the run applies once.
RUNNER_TEST(sees_its_own_settings) {
    const char* const names[] = {
        "HARNESS_TEST_THREADS", "HARNESS_NOCAPTURE",    "HARNESS_UNSTABLE",        "HARNESS_BACKTRACE",
        "TEST_TOTAL_SHARDS",    "TEST_SHARD_INDEX",     "TEST_SHARD_STATUS_FILE",  "XML_OUTPUT_FILE",
        "TESTBRIDGE_TEST_ONLY", "TEST_PREMATURE_EXIT_FILE", "TEST_TMPDIR",         "HARNESS_ISOLATE",
        "HARNESS_TEST_TIMEOUT", "HARNESS_ISOLATED_TEST", "HARNESS_ISOLATED_VERDICT",
    };
    std::string seen;
    for (const char* name : names) {
        if (std::getenv(name) != nullptr) seen += std::string(seen.empty() ? "" : " ") + name;
    }
    std::cout << "settings seen: " << seen << "\n";
}

// Starts this program again, which tells which descriptors (handles) it
// inherited besides the standard ones and then waits until it is ended, and
// leaves it running. The test prints "helper <pid> holds: <what it
// inherited>".
RUNNER_TEST(starts_a_process) {
    std::string holds;
#ifdef _WIN32
    wchar_t path[MAX_PATH];
    REQUIRE(::GetModuleFileNameW(nullptr, path, MAX_PATH) != 0);
    REQUIRE(::SetEnvironmentVariableW(L"ISOLATION_FIXTURE_HOLD", L"1"));
    SECURITY_ATTRIBUTES inheritable{sizeof(SECURITY_ATTRIBUTES), nullptr, TRUE};
    HANDLE read_end = nullptr;
    HANDLE write_end = nullptr;
    REQUIRE(::CreatePipe(&read_end, &write_end, &inheritable, 0));
    REQUIRE(::SetHandleInformation(read_end, HANDLE_FLAG_INHERIT, 0));
    STARTUPINFOW startup{};
    startup.cb = sizeof startup;
    startup.dwFlags = STARTF_USESTDHANDLES;
    startup.hStdInput = ::GetStdHandle(STD_INPUT_HANDLE);
    startup.hStdOutput = write_end;
    startup.hStdError = ::GetStdHandle(STD_ERROR_HANDLE);
    PROCESS_INFORMATION started{};
    // Inheriting every inheritable handle, as a program that a test starts
    // may. Without a console: under Wine, the console host that a console
    // program gets would hold the run until the time limit ends it.
    REQUIRE(::CreateProcessW(path, nullptr, nullptr, nullptr, TRUE, DETACHED_PROCESS, nullptr, nullptr, &startup,
                             &started));
    ::CloseHandle(write_end);
    char piece = 0;
    DWORD got = 0;
    while (::ReadFile(read_end, &piece, 1, &got, nullptr) && got == 1 && piece != '\n') holds += piece;
    ::CloseHandle(read_end);
    const unsigned long helper = started.dwProcessId;
    ::CloseHandle(started.hThread);
    ::CloseHandle(started.hProcess);
#else
    REQUIRE(::setenv("ISOLATION_FIXTURE_HOLD", "1", 1) == 0);
    int ends[2];
    REQUIRE(::pipe2(ends, O_CLOEXEC) == 0);
    posix_spawn_file_actions_t actions;
    ::posix_spawn_file_actions_init(&actions);
    ::posix_spawn_file_actions_adddup2(&actions, ends[1], STDOUT_FILENO);
    char program[] = "/proc/self/exe";
    char* arguments[] = {program, nullptr};
    pid_t helper = -1;
    // Inheriting every descriptor that is not closed on exec.
    const int started = ::posix_spawn(&helper, program, &actions, nullptr, arguments, environ);
    ::posix_spawn_file_actions_destroy(&actions);
    ::close(ends[1]);
    REQUIRE(started == 0);
    char piece = 0;
    while (::read(ends[0], &piece, 1) == 1 && piece != '\n') holds += piece;
    ::close(ends[0]);
#endif
    std::cout << "helper " << helper << " holds: " << holds << std::endl;
}

// The helper's part: tells what it inherited, lets go of its standard output
// and error, and waits until it is ended.
[[noreturn]] void hold() {
    std::string inherited;
#ifdef _WIN32
    const HANDLE standard[] = {::GetStdHandle(STD_INPUT_HANDLE), ::GetStdHandle(STD_OUTPUT_HANDLE),
                               ::GetStdHandle(STD_ERROR_HANDLE)};
    // Every pipe among the first handle values, but the standard ones.
    for (std::uintptr_t value = 4; value < 4096; value += 4) {
        const HANDLE handle = reinterpret_cast<HANDLE>(value);
        DWORD flags = 0;
        if (std::find(std::begin(standard), std::end(standard), handle) != std::end(standard)) continue;
        if (!::GetHandleInformation(handle, &flags) || ::GetFileType(handle) != FILE_TYPE_PIPE) continue;
        inherited += (inherited.empty() ? "" : " ") + std::to_string(value);
    }
    std::printf("%s\n", inherited.c_str());
    std::fflush(stdout);
    ::CloseHandle(standard[1]);
    ::CloseHandle(standard[2]);
#else
    if (DIR* open = ::opendir("/proc/self/fd")) {
        while (const dirent* entry = ::readdir(open)) {
            const int fd = std::atoi(entry->d_name);
            if (fd > STDERR_FILENO && fd != ::dirfd(open)) inherited += (inherited.empty() ? "" : " ") + std::to_string(fd);
        }
        ::closedir(open);
    }
    std::printf("%s\n", inherited.c_str());
    std::fflush(stdout);
    ::close(STDOUT_FILENO);
    ::close(STDERR_FILENO);
#endif
    std::promise<void>().get_future().wait();
    std::_Exit(0);
}

// Writes through std::cout and C stdio, with no flush and no line end at
// the last, and ends the process at once.
RUNNER_TEST(writes_then_exits) {
    std::cout << "through std::cout\n";
    std::printf("through printf\n");
    std::cout << "the last words";
    std::_Exit(0);
}

}  // namespace

int main(int argc, char** argv) {
    if (std::getenv("ISOLATION_FIXTURE_HOLD") != nullptr) hold();
    runner::run_suite(runner::process_arguments(argc, argv), runner::registered_tests());
}
