#include "tarn/store_file.hpp"

#include <utility>

// Ownership of the descriptor or handle; opening, locking, reading and
// closing are the platform's.

namespace tarn {

locked_file::locked_file(locked_file&& other) noexcept
    : handle_(std::exchange(other.handle_, -1)), size_(other.size_) {}

locked_file& locked_file::operator=(locked_file&& other) noexcept {
    if (this != &other) {
        close();
        handle_ = std::exchange(other.handle_, -1);
        size_ = other.size_;
    }
    return *this;
}

locked_file::~locked_file() {
    close();
}

}  // namespace tarn
