/*
 * Moving transfers thread and stack together and clears the source, leaving one owner.
 */
#include "os/test_thread.hpp"

#include <exception>
#include <utility>

namespace runner::os {

test_thread::test_thread(test_thread&& other) noexcept
    : thread_(std::exchange(other.thread_, 0)), stack_(std::exchange(other.stack_, nullptr)) {}

test_thread& test_thread::operator=(test_thread&& other) noexcept {
    // Overwriting a joinable object would lose its thread; moving one onto itself also terminates.
    if (joinable()) std::terminate();
    thread_ = std::exchange(other.thread_, 0);
    stack_ = std::exchange(other.stack_, nullptr);
    return *this;
}

test_thread::~test_thread() {
    if (joinable()) std::terminate();
}

}  // namespace runner::os
