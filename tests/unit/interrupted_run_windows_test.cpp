// End to end, on Windows: a run killed hard (TerminateProcess, as a test
// engine's time limit or a task manager ends it) while its tests start
// children leaves none of them behind. interrupt_fixture runs eight tests at
// once, each starting a child that announces its process id in a file and
// then waits to be ended. Nothing of the run acts on such a kill: only the
// kill-on-close job that each child is in from its creation ends it.

#include <windows.h>
#include <tlhelp32.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cwchar>
#include <filesystem>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "runner/text.hpp"
#include "platform/files.hpp"
#include "test_support/temp_dir.hpp"
#include "platform/child_start_expected.hpp"
#include "platform/windows_handle.hpp"
#include "build_paths.hpp"

namespace {

namespace fs = std::filesystem;

using platform::unique_handle;

// Kills tried; a kill that came while a child was started but not yet in its
// job left it behind in about one of three.
constexpr int rounds = 10;

// Starts interrupt_fixture with eight tests at once, its children announcing
// themselves in `announce`, its directories in `temp`, its output nowhere;
// with `crash`, in process, the first test whose child ends crashes it.
unique_handle start_fixture(const fs::path& announce, const fs::path& temp, bool crash = false) {
    std::vector<std::pair<std::string, std::string>> settings{
        {"INTERRUPT_FIXTURE_CHILD", build_paths::test_child},
        {"INTERRUPT_FIXTURE_ANNOUNCE", platform::path_text(announce)},
        {"TEST_TMPDIR", platform::path_text(temp)}};
    if (crash) settings.insert(settings.end(), {{"INTERRUPT_FIXTURE_CRASH", "1"}, {"HARNESS_ISOLATE", "0"}});
    auto environment = platform::environment_block(settings);
    EXPECT_TRUE(environment.has_value());
    if (!environment) return {};
    SECURITY_ATTRIBUTES inheritable{sizeof inheritable, nullptr, TRUE};
    const unique_handle null_device(CreateFileW(L"NUL", GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE,
                                                &inheritable, OPEN_EXISTING, 0, nullptr));
    const std::wstring program = runner::utf8_to_utf16(build_paths::interrupt_fixture);
    std::wstring line = L"\"" + program + L"\" --test-threads 8";
    STARTUPINFOW startup{};
    startup.cb = sizeof startup;
    startup.dwFlags = STARTF_USESTDHANDLES;
    startup.hStdInput = startup.hStdOutput = startup.hStdError = null_device.get();
    PROCESS_INFORMATION started{};
    const BOOL created = CreateProcessW(program.c_str(), line.data(), nullptr, nullptr, TRUE,
                                        CREATE_UNICODE_ENVIRONMENT | CREATE_NO_WINDOW, environment->data(), nullptr,
                                        &startup, &started);
    EXPECT_TRUE(created) << "cannot start " << build_paths::interrupt_fixture << ": error " << GetLastError();
    if (!created) return {};
    CloseHandle(started.hThread);
    return unique_handle(started.hProcess);
}

// Waits until `count` children have announced themselves in `announce` (a
// file in `folder`); false when the fixture ends first.
bool wait_for_an_announcement(const fs::path& folder, const fs::path& announce, HANDLE fixture,
                              std::size_t count = 1) {
    const unique_handle change(FindFirstChangeNotificationW(
        folder.c_str(), FALSE, FILE_NOTIFY_CHANGE_FILE_NAME | FILE_NOTIFY_CHANGE_SIZE | FILE_NOTIFY_CHANGE_LAST_WRITE));
    EXPECT_TRUE(change) << "error " << GetLastError();
    if (!change) return false;
    for (;;) {
        const auto text = platform::read_file(announce);
        if (text.has_value() && static_cast<std::size_t>(std::count(text->begin(), text->end(), '\n')) >= count) {
            return true;
        }
        const HANDLE events[2] = {change.get(), fixture};
        if (WaitForMultipleObjects(2, events, FALSE, INFINITE) != WAIT_OBJECT_0) return false;
        FindNextChangeNotification(change.get());
    }
}

// The processes still running that `parent` started.
std::vector<unique_handle> children_of(DWORD parent) {
    std::vector<unique_handle> children;
    const unique_handle snapshot(CreateToolhelp32Snapshot(TH32CS_SNAPPROCESS, 0));
    EXPECT_TRUE(snapshot) << "error " << GetLastError();
    PROCESSENTRY32W entry{};
    entry.dwSize = sizeof entry;
    for (BOOL more = Process32FirstW(snapshot.get(), &entry); more; more = Process32NextW(snapshot.get(), &entry)) {
        if (entry.th32ParentProcessID != parent || _wcsicmp(entry.szExeFile, L"test_child.exe") != 0) continue;
        unique_handle child(OpenProcess(SYNCHRONIZE | PROCESS_TERMINATE, FALSE, entry.th32ProcessID));
        if (child) children.push_back(std::move(child));
    }
    return children;
}

TEST(interrupted_run_windows, hard_kill_while_children_start_leaves_none) {
    for (int round = 0; round < rounds; ++round) {
        auto made = test_support::temp_dir::create();
        ASSERT_TRUE(made.has_value());
        const test_support::temp_dir scratch(std::move(made.value()));
        const fs::path temp = scratch.path() / "temp";
        ASSERT_TRUE(platform::create_directories(temp).has_value());
        const fs::path announce = scratch.path() / "announce.txt";

        const unique_handle fixture = start_fixture(announce, temp);
        ASSERT_TRUE(fixture);
        const DWORD fixture_id = GetProcessId(fixture.get());
        // One child runs; the other tests are starting theirs.
        ASSERT_TRUE(wait_for_an_announcement(scratch.path(), announce, fixture.get()))
            << "the fixture ended before any child announced itself";
        ASSERT_TRUE(TerminateProcess(fixture.get(), 1));
        ASSERT_EQ(WaitForSingleObject(fixture.get(), INFINITE), WAIT_OBJECT_0);

        // Each child that the run left goes with its job's last handle, which
        // closed with the run: it ends without anyone's help. A minute is
        // far more than that takes; one still running then was left behind.
        std::size_t left = 0;
        for (const unique_handle& child : children_of(fixture_id)) {
            if (WaitForSingleObject(child.get(), 60'000) == WAIT_OBJECT_0) continue;
            ++left;
            TerminateProcess(child.get(), 1);
            WaitForSingleObject(child.get(), INFINITE);
        }
        EXPECT_EQ(left, 0u) << "round " << round << ": children outlived the killed run";
        if (left != 0) break;
    }
}

// A test that crashes in process: the run reports it, removes the
// directories of the tests still running, and ends by the crash at once
// (the faulting thread waits for the report a bounded time, a minute; the
// run must be done well before that).
TEST(interrupted_run_windows, crash_leaves_no_directory_and_ends_at_once) {
    auto made = test_support::temp_dir::create();
    ASSERT_TRUE(made.has_value());
    const test_support::temp_dir scratch(std::move(made.value()));
    const fs::path temp = scratch.path() / "temp";
    ASSERT_TRUE(platform::create_directories(temp).has_value());
    const fs::path announce = scratch.path() / "announce.txt";

    const unique_handle fixture = start_fixture(announce, temp, true);
    ASSERT_TRUE(fixture);
    ASSERT_TRUE(wait_for_an_announcement(scratch.path(), announce, fixture.get(), 8))
        << "the fixture ended before its tests held their children";
    const auto text = platform::read_file(announce);
    ASSERT_TRUE(text.has_value());
    const DWORD first = static_cast<DWORD>(std::stoul(text.value()));
    // That test's child ends; the test crashes.
    const unique_handle child(OpenProcess(PROCESS_TERMINATE, FALSE, first));
    ASSERT_TRUE(child) << "error " << GetLastError();
    const ULONGLONG crashed = GetTickCount64();
    ASSERT_TRUE(TerminateProcess(child.get(), 1));
    ASSERT_EQ(WaitForSingleObject(fixture.get(), INFINITE), WAIT_OBJECT_0);
    const ULONGLONG took = GetTickCount64() - crashed;
    DWORD code = 0;
    ASSERT_TRUE(GetExitCodeProcess(fixture.get(), &code));
    EXPECT_EQ(code, 0xC0000005u);
    EXPECT_LT(took, 30'000u) << "the faulting thread was not let go when the report had ended";
    std::vector<std::string> left;
    for (const auto& entry : fs::directory_iterator(temp)) left.push_back(platform::path_text(entry.path()));
    EXPECT_TRUE(left.empty()) << "left behind: " << testing::PrintToString(left);
}

}  // namespace
