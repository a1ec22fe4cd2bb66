#include <errno.h>
#include <execinfo.h>
#include <fcntl.h>
#include <poll.h>
#include <pthread.h>
#include <signal.h>
#include <string.h>
#include <unistd.h>

#include <atomic>
#include <cstdlib>
#include <system_error>

#include "crash.hpp"
#include "runner/format.hpp"
#include "runner/interruption.hpp"
#include "runner/os_handle.hpp"

namespace runner::crash_platform {
namespace {

constexpr int fatal_signals[] = {SIGSEGV, SIGBUS, SIGILL, SIGFPE, SIGABRT};

// How long a faulting thread waits for the report before it ends the
// process anyway: a fault inside the allocator, say, can leave a lock held
// that the report needs.
constexpr int report_wait_ms = 60'000;

int fault_pipe[2] = {-1, -1};  // the faulting thread wakes the watcher
int done_pipe[2] = {-1, -1};   // the runner's thread lets it go on
std::atomic<bool> take_backtrace{false};
std::atomic<pthread_t> runner_thread{};
std::atomic<pthread_t> watcher_thread{};
std::atomic<bool> watcher_known{false};

bool is_runner_side() {
    const pthread_t self = ::pthread_self();
    return ::pthread_equal(self, runner_thread.load()) ||
           (watcher_known.load() && ::pthread_equal(self, watcher_thread.load()));
}

void on_fatal_signal(int signal, siginfo_t*, void*) {
    const int saved_errno = errno;
    if (!crash_detail::armed() || is_runner_side() || !crash_detail::claim_fault()) {
        // Not to be reported, or a second fault while the first is: the
        // first one (if any) ends the process.
        const int first = static_cast<int>(crash_detail::fault().code);
        end_by_signal(first != 0 ? first : signal);
    }
    fault_record& fault = crash_detail::fault();
    fault.code = static_cast<std::uint32_t>(signal);
    fault.test = crash_detail::current_test();
    if (take_backtrace.load()) fault.frame_count = ::backtrace(fault.frames, 64);
    hand_over();
    errno = saved_errno;
    end_by_signal(signal);
}

}  // namespace

void install(bool take_frames) {
    std::optional<fd_pipe> fault = make_pipe();
    std::optional<fd_pipe> done = make_pipe();
    if (!fault || !done) throw_last_error("pipe");
    // The handlers use the numbers, for the life of the process.
    fault_pipe[0] = fault->read.release();
    fault_pipe[1] = fault->write.release();
    done_pipe[0] = done->read.release();
    done_pipe[1] = done->write.release();
    take_backtrace = take_frames;
    if (take_frames) {
        // The first call may load the unwinder; a faulting thread must not.
        void* frames[2];
        static_cast<void>(::backtrace(frames, 2));
    }
    struct sigaction action {};
    action.sa_sigaction = &on_fatal_signal;
    action.sa_flags = SA_SIGINFO | SA_ONSTACK;
    ::sigemptyset(&action.sa_mask);
    for (const int signal : fatal_signals) {
        if (::sigaction(signal, &action, nullptr) != 0) throw_last_error("sigaction");
    }
}

void hand_over() {
    const char wake = 1;
    retry_on_signal([&] { return ::write(fault_pipe[1], &wake, 1); });
    pollfd done{done_pipe[0], POLLIN, 0};
    retry_on_signal([&] { return ::poll(&done, 1, report_wait_ms); });
}

bool is_runner_thread() { return is_runner_side(); }

void set_runner_thread() { runner_thread = ::pthread_self(); }

void wait_for_fault() {
    watcher_thread = ::pthread_self();
    watcher_known = true;
    char wake = 0;
    while (::read(fault_pipe[0], &wake, 1) != 1) {
    }
}

void release_faulting_thread() {
    const char done = 1;
    retry_on_signal([&] { return ::write(done_pipe[1], &done, 1); });
}

std::string describe(const fault_record& fault) {
    if (fault.exit_call) return "exit() called";
    const int signal = static_cast<int>(fault.code);
    const char* name = signal == SIGSEGV  ? "SIGSEGV"
                       : signal == SIGBUS ? "SIGBUS"
                       : signal == SIGILL ? "SIGILL"
                       : signal == SIGFPE ? "SIGFPE"
                       : signal == SIGABRT ? "SIGABRT"
                                           : "?";
    return format("signal {} ({})", signal, name);
}

const bool reports_during_exit = true;

void on_exit_calls(void (*handler)()) {
    std::atexit(handler);
    std::at_quick_exit(handler);
}

}  // namespace runner::crash_platform
