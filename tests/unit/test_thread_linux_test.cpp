// What a test's thread has on Linux for the crash handler and the body.

#include <gtest/gtest.h>

#include <pthread.h>
#include <signal.h>

#include <cstddef>

#include "os/test_thread.hpp"

namespace {

using runner::os::test_thread;

struct seen_on_thread {
    bool signal_stack = false;
    std::size_t signal_stack_size = 0;
    std::size_t stack_size = 0;
};

// The body fills seen by reference on the new thread; the join before the return ends those writes
// before seen is read. A query that fails leaves its fields at their defaults.
seen_on_thread look(test_thread::kind kind) {
    seen_on_thread seen;
    test_thread thread(kind, [&] {
        stack_t current{};
        // With a null first argument sigaltstack changes nothing and only reports the calling
        // thread's setting; SS_DISABLE in the flags means no signal stack is installed.
        if (::sigaltstack(nullptr, &current) == 0 && (current.ss_flags & SS_DISABLE) == 0) {
            seen.signal_stack = true;
            seen.signal_stack_size = current.ss_size;
        }
        pthread_attr_t attributes;
        if (::pthread_getattr_np(::pthread_self(), &attributes) == 0) {
            ::pthread_attr_getstacksize(&attributes, &seen.stack_size);
            ::pthread_attr_destroy(&attributes);
        }
    });
    thread.join();
    return seen;
}

// The stack size a thread gets when its creator asks for none, used as the lower bound for a
// body's stack.
std::size_t default_stack_size() {
    pthread_attr_t defaults;
    std::size_t size = 0;
    if (::pthread_getattr_default_np(&defaults) == 0) {
        ::pthread_attr_getstacksize(&defaults, &size);
        ::pthread_attr_destroy(&defaults);
    }
    return size;
}

TEST(test_thread_linux, a_body_has_a_signal_stack_and_a_full_stack_each_time) {
    for (int i = 0; i < 2; ++i) {  // a new stack, then the first one again
        const seen_on_thread seen = look(test_thread::kind::body);
        EXPECT_TRUE(seen.signal_stack);
        // At least 65536 bytes, in each of the two passes.
        EXPECT_GE(seen.signal_stack_size, std::size_t{64 * 1024});
        EXPECT_GE(seen.stack_size, default_stack_size());
    }
}

}  // namespace
