#include "tarn/store_file.hpp"

#include <utility>

// Ownership of the descriptor or handle, and the reading of a whole file;
// opening, locking, reading and closing are the platform's.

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

platform::expected<std::string, open_failure> read_plain_file(const std::filesystem::path& path, std::size_t limit,
                                                              link_rule links) {
    auto file = locked_file::open_plain(path, links);
    if (!file) return platform::unexpected(file.error());
    const open_failure too_large{open_problem::too_large, "larger than expected"};
    if (file->size() > limit) return platform::unexpected(too_large);
    std::string content;
    char buffer[8192];
    for (;;) {
        open_failure failed{open_problem::other, {}};
        const auto got = file->read(buffer, sizeof buffer, failed.reason);
        if (!got) return platform::unexpected(std::move(failed));
        if (*got == 0) return content;
        content.append(buffer, *got);
        // It may have grown since it was opened.
        if (content.size() > limit) return platform::unexpected(too_large);
    }
}

}  // namespace tarn
