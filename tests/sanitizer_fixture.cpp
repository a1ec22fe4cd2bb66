// Tests that the address and undefined-behaviour sanitizers catch, for
// testing how the runner passes their reports on; built only with those
// sanitizers. The run's filter picks which of them run.

#include <cstddef>
#include <iostream>

#include "runner/check.hpp"
#include "runner/registration.hpp"
#include "runner/run_suite.hpp"

namespace {

// Volatile, so that the compiler sees neither the index nor the null.
volatile std::size_t past_the_end = 4;
int* volatile nowhere = nullptr;

RUNNER_TEST(heap_overflow) {
    std::cout << "heap_overflow writes past its block" << std::endl;
    int* block = new int[4];
    block[past_the_end] = 1;
    delete[] block;
}

RUNNER_TEST(use_after_free) {
    std::cout << "use_after_free reads a freed block" << std::endl;
    int* block = new int[4]{};
    delete[] block;
    std::cout << block[past_the_end - 4] << std::endl;
}

RUNNER_TEST(null_store) {
    std::cout << "null_store writes through a null pointer" << std::endl;
    *nowhere = 1;
}

// Drops the only pointer to a block, in a frame of its own that is gone
// when the leak check looks at the stack.
[[gnu::noinline]] void lose_a_block() {
    volatile char* lost = new char[48];
    lost[0] = 1;
}

RUNNER_TEST(leaks) { lose_a_block(); }

RUNNER_TEST(fails) { REQUIRE(false, "fails beside the leak"); }

RUNNER_TEST(passes) {}

}  // namespace

int main(int argc, char** argv) {
    runner::run_suite(runner::process_arguments(argc, argv), runner::registered_tests());
}
