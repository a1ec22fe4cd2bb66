/*
 * Turns return addresses into text, for the calling thread directly and for another one by signal.
 * backtrace_of_thread signals the target, whose handler fills a shared frame array and posts a
 * semaphore; the requester then symbolises the frames on its own thread. A mutex admits one
 * requester at a time.
 */
#include <errno.h>
#include <execinfo.h>
#include <pthread.h>
#include <semaphore.h>
#include <signal.h>
#include <sys/syscall.h>
#include <time.h>
#include <unistd.h>

#include <atomic>
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <mutex>
#include <string>

#include "os/threads.hpp"
#include "runner/format.hpp"

namespace runner::os {

void set_thread_name(std::string_view name) {
    // Linux keeps at most 15 bytes of a thread's name.
    ::pthread_setname_np(::pthread_self(), std::string(name.substr(0, 15)).c_str());
}

std::uint64_t thread_id() {
#ifdef SYS_gettid
    return static_cast<std::uint64_t>(::syscall(SYS_gettid));
#else
    return reinterpret_cast<std::uintptr_t>(::pthread_self());
#endif
}

std::string backtrace() {
    void* frames[64];
    return describe_frames(frames, ::backtrace(frames, 64));
}

std::string describe_frames(void* const* frames, int count) {
    // The strings share one allocation with the array, so a single free releases both; on null,
    // each frame prints "?".
    std::unique_ptr<char*, decltype(&std::free)> symbols(::backtrace_symbols(frames, count), &std::free);
    std::string text = "stack backtrace:\n";
    for (int i = 0; i < count; ++i) {
        text += format("  {}: {}\n", i, symbols ? symbols.get()[i] : "?");
    }
    return text;
}

namespace {

// One backtrace of another thread at a time: the thread's handler fills
// these and posts the semaphore.
std::mutex thread_backtrace_lock;
void* thread_frames[64];
std::atomic<int> thread_frame_count{0};
sem_t thread_frames_taken;

// Real-time: never one a test would use for something else by accident.
int backtrace_signal() { return SIGRTMIN + 3; }

extern "C" void take_thread_backtrace(int) {
    // The handler can interrupt code that is about to read errno.
    const int saved = errno;
    thread_frame_count = ::backtrace(thread_frames, 64);
    ::sem_post(&thread_frames_taken);
    errno = saved;
}

}  // namespace

thread_token this_thread_token() { return static_cast<thread_token>(::pthread_self()); }

std::string backtrace_of_thread(thread_token thread) {
    const std::lock_guard guard(thread_backtrace_lock);
    static const bool ready = [] {
        if (::sem_init(&thread_frames_taken, 0, 0) != 0) return false;
        void* first[2];
        static_cast<void>(::backtrace(first, 2));  // loads the unwinder here, not in the handler
        struct sigaction action {};
        action.sa_handler = &take_thread_backtrace;
        // Interrupted system calls resume where the kernel allows it, and the handler uses the
        // target's alternate signal stack if it has one.
        action.sa_flags = SA_RESTART | SA_ONSTACK;
        ::sigemptyset(&action.sa_mask);
        return ::sigaction(backtrace_signal(), &action, nullptr) == 0;
    }();
    if (!ready) return {};
    // A post left by a handler that answered after an earlier call timed out would otherwise end
    // this wait at once.
    while (::sem_trywait(&thread_frames_taken) == 0) {
    }
    thread_frame_count = 0;
    if (::pthread_kill(static_cast<pthread_t>(thread), backtrace_signal()) != 0) return {};
    // sem_timedwait takes an absolute CLOCK_REALTIME deadline, so retries after EINTR do not
    // extend the second.
    timespec by{};
    ::clock_gettime(CLOCK_REALTIME, &by);
    by.tv_sec += 1;
    while (::sem_timedwait(&thread_frames_taken, &by) != 0) {
        if (errno != EINTR) return {};
    }
    return describe_frames(thread_frames, thread_frame_count.load());
}

}  // namespace runner::os
