#include <errno.h>
#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <array>
#include <atomic>
#include <cstdlib>
#include <thread>

#include "runner/interruption.hpp"
#include "runner/os_handle.hpp"

namespace runner::detail {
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

}  // namespace

void watch_interruptions() noexcept {
    std::optional<fd_pipe> ends = make_pipe();
    if (!ends) return;  // interruptions then end the process as before
    // Both ends live as long as the process.
    const int fds[2] = {ends->read.release(), ends->write.release()};
    ::fcntl(fds[1], F_SETFL, O_NONBLOCK);  // a full pipe must not block a handler
    signal_pipe.store(fds[1]);
    // The watcher lives as long as the process; it reads signal numbers and
    // runs the handlers, which a signal handler could not (they allocate and
    // take locks), then ends the process by the same signal.
    try {
        std::thread([read_end = fds[0]] {
            for (;;) {
                unsigned char byte = 0;
                if (retry_on_signal([&] { return ::read(read_end, &byte, 1); }) != 1) return;
                run_interruption_handlers(byte);
                end_by_signal(byte);
            }
        }).detach();
    } catch (...) {
        return;  // without a watcher, interruptions end the process as before
    }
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

}  // namespace runner::detail

namespace runner {

void end_by_signal(int signal) noexcept {
    struct sigaction plain {};
    plain.sa_handler = SIG_DFL;
    ::sigemptyset(&plain.sa_mask);
    ::sigaction(signal, &plain, nullptr);
    sigset_t only;
    ::sigemptyset(&only);
    ::sigaddset(&only, signal);
    ::pthread_sigmask(SIG_UNBLOCK, &only, nullptr);
    ::raise(signal);
    ::_exit(128 + signal);  // not reached: the default action ends the process
}

}  // namespace runner
