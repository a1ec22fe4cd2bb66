#include <fcntl.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/wait.h>
#include <unistd.h>

#include <array>
#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <thread>

#include "test_support/cleanup_platform.hpp"
#include "platform/files.hpp"
#include "platform/posix_fd.hpp"

namespace support::detail {
namespace {

constexpr std::array<int, 3> interruptions{SIGINT, SIGTERM, SIGHUP};

// The write end of the pipe that carries signal numbers to the watcher.
std::atomic<int> signal_pipe{-1};
static_assert(std::atomic<int>::is_always_lock_free, "read in a signal handler");

extern "C" void on_signal(int signal_number) {
    const int saved = errno;
    const unsigned char byte = static_cast<unsigned char>(signal_number);
    [[maybe_unused]] const ssize_t written = ::write(signal_pipe.load(), &byte, 1);
    errno = saved;
}

[[noreturn]] void end_as(int signal_number) {
    ::signal(signal_number, SIG_DFL);
    sigset_t only;
    sigemptyset(&only);
    sigaddset(&only, signal_number);
    ::pthread_sigmask(SIG_UNBLOCK, &only, nullptr);
    ::raise(signal_number);
    std::_Exit(128 + signal_number);  // not reached: the default action ends the process
}

}  // namespace

void handle_interruptions(void (*cleanup)() noexcept) {
    int fds[2];
    if (::pipe2(fds, O_CLOEXEC) != 0) return;  // interruptions then end the run as before
    ::fcntl(fds[1], F_SETFL, O_NONBLOCK);       // a full pipe must not block a handler
    signal_pipe.store(fds[1]);
    // The watcher lives as long as the process; it reads signal numbers and
    // does the cleanup, which a signal handler could not (it allocates and
    // takes locks), then ends the process by the same signal.
    std::thread([cleanup, read_end = fds[0]] {
        for (;;) {
            unsigned char byte = 0;
            const ssize_t count = retry_on_signal([&] { return ::read(read_end, &byte, 1); });
            if (count != 1) return;
            cleanup();
            end_as(byte);
        }
    }).detach();
    for (const int signal_number : interruptions) {
        struct sigaction previous {};
        if (::sigaction(signal_number, nullptr, &previous) != 0 || previous.sa_handler == SIG_IGN) continue;
        struct sigaction action {};
        action.sa_handler = on_signal;
        sigemptyset(&action.sa_mask);
        action.sa_flags = SA_RESTART;
        ::sigaction(signal_number, &action, nullptr);
    }
}

void end_child(const child_ref& child) noexcept {
    const auto pid = static_cast<pid_t>(child.group);
    ::kill(-pid, SIGKILL);
    // Waits without reaping: the pid, and with it the group's id, stays
    // reserved until the owner reaps it after releasing the entry.
    siginfo_t info{};
    retry_on_signal([&] { return ::waitid(P_PID, static_cast<id_t>(pid), &info, WEXITED | WNOWAIT); });
}

void run_lock::reset() noexcept {
    if (native_ >= 0) ::close(static_cast<int>(native_));
    native_ = -1;
}

expected<run_lock, system_error> lock_new_run(const std::filesystem::path& directory) {
    // Locked under a name that nobody probes, then renamed into place: an
    // unlocked lock file would look like a dead run's.
    const std::filesystem::path staging = directory / "lock.new";
    unique_fd fd(::open(staging.c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, 0600));
    if (fd.get() < 0) return unexpected(last_file_error("create lock file", staging));
    if (retry_on_signal([&] { return ::flock(fd.get(), LOCK_EX | LOCK_NB); }) != 0 ||
        ::rename(staging.c_str(), (directory / "lock").c_str()) != 0) {
        return unexpected(last_file_error("lock", staging));
    }
    return run_lock(fd.release());
}

std::pair<lock_state, run_lock> take_dead_run_lock(const std::filesystem::path& directory) {
    unique_fd fd(::open((directory / "lock").c_str(), O_RDWR | O_CLOEXEC | O_NOFOLLOW));
    if (fd.get() < 0) return {errno == ENOENT ? lock_state::missing : lock_state::held, run_lock()};
    if (retry_on_signal([&] { return ::flock(fd.get(), LOCK_EX | LOCK_NB); }) != 0) return {lock_state::held, run_lock()};
    return {lock_state::taken, run_lock(fd.release())};
}

}  // namespace support::detail
