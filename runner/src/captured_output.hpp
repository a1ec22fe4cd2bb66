#pragma once
// A test's captured bytes, kept in the chunks they were captured in: a large
// output is never joined into one string, and reports walk the chunks.
// Copies share the bytes, which never change.

#include <algorithm>
#include <cstddef>
#include <memory>
#include <string>
#include <utility>
#include <vector>

namespace runner {

class captured_output {
public:
    captured_output() = default;
    // One chunk (tests and small outputs).
    captured_output(std::string bytes)  // NOLINT(google-explicit-constructor)
        : captured_output(std::vector<std::string>{std::move(bytes)}) {}
    captured_output(const char* bytes) : captured_output(std::string(bytes)) {}  // NOLINT
    explicit captured_output(std::vector<std::string> chunks) {
        std::erase_if(chunks, [](const std::string& chunk) { return chunk.empty(); });
        if (!chunks.empty()) chunks_ = std::make_shared<std::vector<std::string>>(std::move(chunks));
    }

    // Adds bytes at the end (copying the chunks first if a copy shares them).
    captured_output& operator+=(std::string more) {
        if (more.empty()) return *this;
        if (chunks_ == nullptr) {
            chunks_ = std::make_shared<std::vector<std::string>>();
        } else if (chunks_.use_count() > 1) {
            chunks_ = std::make_shared<std::vector<std::string>>(*chunks_);
        }
        chunks_->push_back(std::move(more));
        return *this;
    }

    bool empty() const noexcept { return chunks_ == nullptr; }
    const std::vector<std::string>& chunks() const noexcept {
        static const std::vector<std::string> none;
        return chunks_ != nullptr ? *chunks_ : none;
    }
    std::size_t size() const noexcept {
        std::size_t total = 0;
        for (const std::string& chunk : chunks()) total += chunk.size();
        return total;
    }

    // All bytes in one string: a copy, for small outputs and tests.
    std::string joined() const {
        std::string all;
        all.reserve(size());
        for (const std::string& chunk : chunks()) all += chunk;
        return all;
    }

private:
    std::shared_ptr<std::vector<std::string>> chunks_;  // null when empty; no chunk empty
};

}  // namespace runner
