#pragma once
// A test's captured bytes, kept in the chunks they were captured in: a large
// output is never joined into one string, and reports walk the chunks.
// Copies share the bytes, which never change.

#include <algorithm>
#include <cstddef>
#include <memory>
#include <new>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "runner/large_memory.hpp"

namespace runner {

// Chunks of a large page or more come straight from the system, so that
// filling them takes one fault per large page; smaller ones from the heap.
template <typename T>
struct chunk_allocator {
    using value_type = T;

    chunk_allocator() = default;
    template <typename U>
    chunk_allocator(const chunk_allocator<U>&) noexcept {}  // NOLINT(google-explicit-constructor)

    T* allocate(std::size_t count) {
        const std::size_t bytes = count * sizeof(T);
        if (bytes < large_page_size) return std::allocator<T>().allocate(count);
        void* memory = allocate_large(whole_large_pages(bytes));
        if (memory == nullptr) throw std::bad_alloc();
        return static_cast<T*>(memory);
    }
    void deallocate(T* data, std::size_t count) noexcept {
        const std::size_t bytes = count * sizeof(T);
        if (bytes < large_page_size) return std::allocator<T>().deallocate(data, count);
        free_large(data, whole_large_pages(bytes));
    }

    static constexpr std::size_t whole_large_pages(std::size_t bytes) {
        return (bytes + large_page_size - 1) / large_page_size * large_page_size;
    }
    friend bool operator==(const chunk_allocator&, const chunk_allocator&) noexcept { return true; }
};

using output_chunk = std::basic_string<char, std::char_traits<char>, chunk_allocator<char>>;

// The capacity to reserve for at least `wanted` bytes: a large chunk, with
// the string's terminating byte, fills its large pages exactly.
constexpr std::size_t output_chunk_capacity(std::size_t wanted) {
    if (wanted + 1 < large_page_size) return wanted;
    return chunk_allocator<char>::whole_large_pages(wanted + 1) - 1;
}

// The bounds of the chunks that output is kept in: the largest, with its
// terminating byte, is eight large pages (16 MiB on x86-64).
inline constexpr std::size_t smallest_output_chunk = std::size_t{4} << 10;
inline constexpr std::size_t largest_output_chunk = 8 * large_page_size - 1;

class captured_output {
public:
    captured_output() = default;
    // One chunk (tests and small outputs).
    captured_output(std::string_view bytes)  // NOLINT(google-explicit-constructor)
        : captured_output(std::vector<output_chunk>{output_chunk(bytes)}) {}
    captured_output(const std::string& bytes) : captured_output(std::string_view(bytes)) {}  // NOLINT
    captured_output(const char* bytes) : captured_output(std::string_view(bytes)) {}        // NOLINT
    explicit captured_output(const std::vector<std::string>& chunks)
        : captured_output(std::vector<output_chunk>(chunks.begin(), chunks.end())) {}
    explicit captured_output(std::vector<output_chunk> chunks) {
        std::erase_if(chunks, [](const output_chunk& chunk) { return chunk.empty(); });
        if (!chunks.empty()) chunks_ = std::make_shared<std::vector<output_chunk>>(std::move(chunks));
    }

    // Adds bytes at the end (copying the chunks first if a copy shares them).
    captured_output& operator+=(std::string_view more) {
        if (more.empty()) return *this;
        if (chunks_ == nullptr) {
            chunks_ = std::make_shared<std::vector<output_chunk>>();
        } else if (chunks_.use_count() > 1) {
            chunks_ = std::make_shared<std::vector<output_chunk>>(*chunks_);
        }
        chunks_->emplace_back(more);
        return *this;
    }

    // Adds another output's chunks at the end (an earlier try's, before the next).
    captured_output& append(captured_output&& more) {
        if (more.empty()) return *this;
        if (empty()) return *this = std::move(more);
        if (chunks_.use_count() > 1) chunks_ = std::make_shared<std::vector<output_chunk>>(*chunks_);
        // Chunks that no copy shares move over; shared ones are copied.
        const bool only_owner = more.chunks_.use_count() == 1;
        for (output_chunk& chunk : *more.chunks_) {
            if (only_owner) {
                chunks_->push_back(std::move(chunk));
            } else {
                chunks_->push_back(chunk);
            }
        }
        more.chunks_.reset();
        return *this;
    }

    bool empty() const noexcept { return chunks_ == nullptr; }
    const std::vector<output_chunk>& chunks() const noexcept {
        static const std::vector<output_chunk> none;
        return chunks_ != nullptr ? *chunks_ : none;
    }

    // All bytes in one string: a copy, for small outputs and tests.
    std::string joined() const {
        std::string all;
        for (const output_chunk& chunk : chunks()) all += std::string_view(chunk);
        return all;
    }

private:
    std::shared_ptr<std::vector<output_chunk>> chunks_;  // null when empty; no chunk empty
};

}  // namespace runner
