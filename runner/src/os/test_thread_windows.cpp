#include <windows.h>

#include <cerrno>
#include <exception>
#include <memory>
#include <system_error>
#include <thread>
#include <utility>

#include "os/test_thread.hpp"

namespace runner::os {
namespace {

// Stack kept back for the handler when a body's stack overflows.
constexpr ULONG overflow_reserve = 64 * 1024;

std::thread* thread_of(std::uintptr_t handle) { return reinterpret_cast<std::thread*>(handle); }

// Windows reserves a thread's stack and commits it as it grows, so a
// waiting thread's stack costs nothing unused, and the system keeps no
// stack to set up again: the thread is a std::thread.
std::thread start_thread(test_thread::kind what, std::function<void()> body) {
    return std::thread([what, body = std::move(body)]() noexcept {
        if (what == test_thread::kind::body) {
            ULONG reserve = overflow_reserve;
            ::SetThreadStackGuarantee(&reserve);
        }
        body();
    });
}

}  // namespace

test_thread::test_thread(kind what, std::function<void()> body) {
    auto thread = std::make_unique<std::thread>(start_thread(what, std::move(body)));
    thread_ = reinterpret_cast<std::uintptr_t>(thread.release());
}

// A detached thread leaves nothing behind when it ends.
void test_thread::launch(kind what, std::function<void()> body) { start_thread(what, std::move(body)).detach(); }

void test_thread::join_ended() {}

void test_thread::join() {
    if (!joinable()) throw std::system_error(EINVAL, std::generic_category(), "join");
    std::unique_ptr<std::thread> thread(thread_of(std::exchange(thread_, 0)));
    thread->join();
}

void test_thread::detach() {
    if (!joinable()) throw std::system_error(EINVAL, std::generic_category(), "detach");
    std::unique_ptr<std::thread> thread(thread_of(std::exchange(thread_, 0)));
    thread->detach();
}

}  // namespace runner::os
