#include "tarn/store_file.hpp"

// The reading of a whole file; opening, locking and reading are the
// platform's.

namespace tarn {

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
