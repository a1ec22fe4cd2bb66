// A test's capture buffer keeps every byte in order across its chunks.

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <thread>
#include <vector>

#include "capture_internal.hpp"

namespace {

TEST(capture_buffer, keeps_pieces_of_every_size_in_order) {
    runner::detail::capture_buffer buffer;
    std::string expected;
    // Small pieces, pieces that straddle chunk ends, one larger than any
    // chunk so far, and enough to need chunks of whole large pages.
    for (std::size_t size : {1u, 7u, 4096u, 4095u, 3u, 20000u, 1u, 300000u, 5u, 3u << 20, 9u, 2u << 20, 1u}) {
        const std::string piece(size, static_cast<char>('a' + expected.size() % 26));
        buffer.append(piece);
        expected += piece;
    }
    const runner::captured_output taken = buffer.take();
    EXPECT_EQ(taken.joined(), expected);
    // A chunk is filled to its end before the next one starts: no memory
    // is left unused but at the end of the last.
    const auto& chunks = taken.chunks();
    for (std::size_t i = 0; i + 1 < chunks.size(); ++i) EXPECT_EQ(chunks[i].size(), chunks[i].capacity()) << i;
    EXPECT_EQ(buffer.take().joined(), "");
    buffer.append("after");
    EXPECT_EQ(buffer.take().joined(), "after");
}

TEST(capture_buffer, writers_on_many_threads_lose_nothing) {
    runner::detail::capture_buffer buffer;
    constexpr int writers = 4;
    constexpr int pieces = 2000;
    std::vector<std::thread> threads;
    for (int w = 0; w < writers; ++w) {
        threads.emplace_back([&buffer, w] {
            for (int i = 0; i < pieces; ++i) buffer.append(std::string(1 + i % 50, static_cast<char>('0' + w)));
        });
    }
    for (std::thread& thread : threads) thread.join();
    const std::string all = buffer.take().joined();
    std::size_t per_writer = 0;
    for (int i = 0; i < pieces; ++i) per_writer += 1 + i % 50;
    for (int w = 0; w < writers; ++w) {
        EXPECT_EQ(static_cast<std::size_t>(std::count(all.begin(), all.end(), static_cast<char>('0' + w))), per_writer);
    }
}

}  // namespace
