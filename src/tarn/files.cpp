#include "tarn/files.hpp"

#include <atomic>
#include <cerrno>
#include <chrono>
#include <fstream>
#include <utility>
#include <system_error>
#include <thread>

#include "tarn/store_file.hpp"
#include "tarn/system.hpp"
#include "platform/files.hpp"

namespace tarn {
namespace {

// The streams need not set errno when they fail; a zero becomes EIO so that the message never
// gives success as the reason.
std::string reason_of_errno(int error) {
    return std::generic_category().message(error != 0 ? error : EIO);
}

}  // namespace

outcome<std::string> load_file(const std::filesystem::path& path, std::size_t limit, link_rule links) {
    auto content = read_plain_file(path, limit, links);
    if (!content) return failure_outcome("cannot read " + quoted_path(path) + ": " + content.error().reason);
    return std::move(*content);
}

outcome<> save_file(const std::filesystem::path& path, std::string_view content) {
    errno = 0;
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    if (!out) return failure_outcome("cannot create " + quoted_path(path) + ": " + reason_of_errno(errno));
    out.write(content.data(), static_cast<std::streamsize>(content.size()));
    out.close();
    if (!out) return failure_outcome("cannot write " + quoted_path(path) + ": " + reason_of_errno(errno));
    return {};
}

outcome<> save_file_atomically(const std::filesystem::path& path, std::string_view content) {
    std::filesystem::path temporary = path;
    temporary.replace_filename("." + platform::path_text(path.filename()) + "." + unique_suffix() + ".tmp");
    auto written = save_file(temporary, content);
    if (written) {
        const auto error = rename_file(temporary, path);
        if (!error) return {};
        written = failure_outcome("cannot replace " + quoted_path(path) + ": " + error.message());
    }
    std::error_code ignored;
    std::filesystem::remove(temporary, ignored);
    return written;
}

outcome<> make_directories(const std::filesystem::path& path) {
    std::error_code error;
    std::filesystem::create_directories(path, error);
    if (error) return failure_outcome("cannot create directory " + quoted_path(path) + ": " + error.message());
    return {};
}

std::error_code rename_file(const std::filesystem::path& from, const std::filesystem::path& to) {
    std::error_code error;
    // At most 50 tries with 10 ms pauses, about half a second, after which the last error is
    // returned.
    for (int attempt = 0; attempt < 50; ++attempt) {
        std::filesystem::rename(from, to, error);
        if (!error || !is_transient_file_error(error)) return error;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return error;
}

std::string unique_suffix() {
    static std::atomic<unsigned> counter{0};
    return std::to_string(current_process_id()) + "-" + std::to_string(counter++);
}

}  // namespace tarn
