#pragma once
// The threads that the scheduler and the worker process start, one per
// test. A test's body gets a thread of its own every time, with a stack as
// large as a thread gets by default and what the crash handler needs on it
// (on POSIX a guard below the stack and an alternate signal stack, so that a
// stack overflow is reported; on Windows a stack guarantee). A thread that
// only waits (while its test runs elsewhere, or for a fault) gets a small
// stack.
//
// Stacks are made once and handed to the next thread when the thread that
// used them has been joined, so a thread costs its start and end and little
// else: no mapping, no release of the stack's pages, no second call for the
// signal stack.

#include <cstdint>
#include <functional>

namespace runner::os {

class test_thread {
public:
    enum class kind {
        body,     // runs a test's body: a full stack, ready for a stack overflow
        waiting,  // the runner's own: waits, for a test in another process or for a fault
    };

    test_thread() noexcept = default;
    // Runs `body` on a new thread. Throws std::system_error when the system
    // has no thread, or no stack, to spare. An exception that leaves `body`
    // ends the process (std::terminate), as with std::thread.
    test_thread(kind what, std::function<void()> body);
    test_thread(test_thread&& other) noexcept;
    test_thread& operator=(test_thread&& other) noexcept;
    test_thread(const test_thread&) = delete;
    test_thread& operator=(const test_thread&) = delete;
    // A thread still joinable here ends the process, as with std::thread.
    ~test_thread();

    bool joinable() const noexcept { return thread_ != 0; }
    // Waits until the thread has ended; its stack serves the next one.
    void join();
    // Lets the thread run on unowned; its stack is never used again.
    void detach();

    // Runs `body` on a new thread that nobody owns: once `body` has
    // returned, a later start joins the thread, and its stack serves again.
    // Throws as the constructor does.
    static void launch(kind what, std::function<void()> body);
    // Waits for every thread of launch() whose body has returned, so that
    // nothing of theirs is left (before a process looks for leaks).
    static void join_ended();

private:
    std::uintptr_t thread_ = 0;  // the platform's handle of the thread
    void* stack_ = nullptr;      // the stack it runs on, where the runner made it
};

}  // namespace runner::os
