#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <random>

#include "test_support/temp_dir.hpp"
#include "platform/files.hpp"
#include "test_support/temp_dir_platform.hpp"

namespace test_support {

std::filesystem::path system_temp_directory() {
    if (auto chosen = platform::environment_path("TMPDIR")) return std::move(*chosen);
    return "/tmp";
}

namespace detail {

platform::expected<bool, platform::system_error> create_directory_exclusive(const std::filesystem::path& path) {
    if (::mkdir(path.c_str(), 0700) == 0) return true;
    if (errno == EEXIST) return false;
    return platform::unexpected(platform::last_file_error("create temporary directory", path));
}

void fill_random(unsigned char* data, std::size_t size) {
    // getentropy serves at most 256 bytes per call; callers ask for less.
    while (size > 0) {
        const std::size_t chunk = size < 256 ? size : 256;
        if (::getentropy(data, chunk) != 0) {
            // Only a kernel without getrandom gets here; names need not be secret.
            std::random_device device;
            for (std::size_t i = 0; i < chunk; ++i) data[i] = static_cast<unsigned char>(device());
        }
        data += chunk;
        size -= chunk;
    }
}

}  // namespace detail
}  // namespace test_support
