/*
 * Waits up to 30 seconds for a process to end. On Windows one wait on a process handle does this;
 * elsewhere a loop asks every 10 ms whether the pid is gone or a zombie.
 */
#include "process_end.hpp"

#include <chrono>
#include <string>
#include <thread>

#ifdef _WIN32
#include <windows.h>
#else
#include <signal.h>

#include <cerrno>

#include "platform/files.hpp"
#endif

namespace process_end {
namespace {

#ifndef _WIN32
// Whether process `pid` has ended (gone, or a zombie that nobody has
// reaped yet).
bool has_ended(long pid) {
    // Signal 0 delivers nothing and only checks the pid. A failure other than ESRCH, such as
    // EPERM, means the process still exists.
    if (::kill(static_cast<pid_t>(pid), 0) != 0) return errno == ESRCH;
    const auto stat = platform::read_file("/proc/" + std::to_string(pid) + "/stat");
    // The process went away between the two checks.
    if (!stat.has_value()) return true;
    // The state letter follows the parenthesised command name: "42 (sh) Z 1" gives "Z".
    const auto state = stat->find(") ");
    return state != std::string::npos && stat->compare(state + 2, 1, "Z") == 0;
}
#endif

}  // namespace

bool ends_soon(long pid) {
#ifdef _WIN32
    const HANDLE process = ::OpenProcess(SYNCHRONIZE, FALSE, static_cast<DWORD>(pid));
    if (process == nullptr) return true;  // gone already
    const bool ended = ::WaitForSingleObject(process, 30'000) == WAIT_OBJECT_0;
    ::CloseHandle(process);
    return ended;
#else
    const auto give_up = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (!has_ended(pid) && std::chrono::steady_clock::now() < give_up) {
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    // Asked once more, so that an end during the last sleep still counts.
    return has_ended(pid);
#endif
}

}  // namespace process_end
