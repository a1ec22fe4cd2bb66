// The threads tests run on: each a thread of its own, however their stacks
// are reused.

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <cstddef>
#include <latch>
#include <thread>
#include <vector>

#include "os/test_thread.hpp"

namespace {

using runner::os::test_thread;

// Starts at 0 in every new thread, so a body that reads anything else runs on a thread that has
// already run a body.
thread_local int starts_seen = 0;

TEST(test_thread, each_body_has_a_thread_and_thread_locals_of_its_own) {
    std::vector<std::thread::id> ids;
    std::vector<int> seen;
    for (int i = 0; i < 3; ++i) {
        test_thread thread(test_thread::kind::body, [&] {
            ids.push_back(std::this_thread::get_id());
            // Stores the count before raising it: three bodies on one thread would give 0, 1, 2
            // instead of 0, 0, 0.
            seen.push_back(starts_seen++);
        });
        thread.join();
    }
    EXPECT_EQ(seen, (std::vector<int>{0, 0, 0}));
    // No body ran on the calling thread. The ids are not compared with each other, since an id may
    // be used again once its thread is joined.
    EXPECT_EQ(std::count(ids.begin(), ids.end(), std::this_thread::get_id()), 0);
}

// Threads alive at once never share a stack, whether their stacks are new
// or were left by threads joined, or ended by themselves, before them.
TEST(test_thread, threads_alive_at_once_each_have_their_own_stack) {
    constexpr int at_once = 24;
    std::atomic<int> intact{0};
    const auto fill_and_check = [&](std::latch& all_filled, int mark) {
        // Volatile makes each write and read really happen, so the check sees the memory and not a
        // remembered mark.
        std::array<volatile int, 8192> on_the_stack;
        for (volatile int& cell : on_the_stack) cell = mark;
        // No thread checks before all 24 have filled their arrays; if two stacks overlapped, the
        // later mark would show in the other's cells.
        all_filled.arrive_and_wait();
        if (std::all_of(on_the_stack.begin(), on_the_stack.end(), [&](const volatile int& cell) { return cell == mark; })) {
            ++intact;
        }
    };
    for (int round = 0; round < 3; ++round) {
        std::latch all_filled(at_once);
        if (round == 1) {
            std::latch done(at_once);
            for (int i = 0; i < at_once; ++i) {
                test_thread::launch(test_thread::kind::body, [&, i] {
                    fill_and_check(all_filled, i);
                    done.count_down();
                });
            }
            // There are no thread objects to join in this round, so done keeps the captured
            // latches in scope until each body has counted down.
            done.wait();
            test_thread::join_ended();
        } else {
            std::vector<test_thread> threads;
            for (int i = 0; i < at_once; ++i) {
                const auto kind = round == 0 ? test_thread::kind::body : test_thread::kind::waiting;
                threads.emplace_back(kind, [&, i] { fill_and_check(all_filled, i); });
            }
            // Joining starts only after all 24 exist: each body waits for the others, so a join
            // inside the loop above would never return.
            for (test_thread& thread : threads) thread.join();
        }
    }
    EXPECT_EQ(intact.load(), 3 * at_once);
}

}  // namespace
