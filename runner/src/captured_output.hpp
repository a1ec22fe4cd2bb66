#pragma once
// A test's captured bytes, kept in the chunks they were captured in: a large
// output is never joined into one string, and reports walk the chunks.

#include <cstddef>
#include <string>
#include <utility>
#include <vector>

namespace runner {

class captured_output {
public:
    captured_output() = default;
    // One chunk (tests and small outputs).
    captured_output(std::string bytes) {  // NOLINT(google-explicit-constructor)
        if (!bytes.empty()) chunks_.push_back(std::move(bytes));
    }
    captured_output(const char* bytes) : captured_output(std::string(bytes)) {}  // NOLINT
    explicit captured_output(std::vector<std::string> chunks) : chunks_(std::move(chunks)) {
        std::erase_if(chunks_, [](const std::string& chunk) { return chunk.empty(); });
    }

    bool empty() const noexcept { return chunks_.empty(); }
    std::size_t size() const noexcept {
        std::size_t total = 0;
        for (const std::string& chunk : chunks_) total += chunk.size();
        return total;
    }
    const std::vector<std::string>& chunks() const noexcept { return chunks_; }

    // All bytes in one string: a copy, for small outputs and tests.
    std::string joined() const {
        std::string all;
        all.reserve(size());
        for (const std::string& chunk : chunks_) all += chunk;
        return all;
    }

private:
    std::vector<std::string> chunks_;  // none empty
};

}  // namespace runner
