/*
 * Holds the file helpers that need no platform calls of their own: message texts, and thin
 * wrappers over std::filesystem that use its error codes instead of exceptions.
 */
#include "platform/files.hpp"

#include <system_error>

namespace platform {

std::string quoted_path(const std::filesystem::path& path) { return "'" + path_text(path) + "'"; }

std::string describe(std::string_view what, const std::filesystem::path& path) {
    return std::string(what) + " " + quoted_path(path);
}

system_error last_file_error(std::string_view what, const std::filesystem::path& path) {
    system_error error = last_system_error({});
    error.operation = describe(what, path);
    return error;
}

expected<void, system_error> create_directories(const std::filesystem::path& directory) {
    std::error_code error;
    // The returned bool is ignored because it is false for a directory that already exists; only
    // `error` tells failure.
    std::filesystem::create_directories(directory, error);
    if (error) return unexpected(system_error{describe("create directory", directory), error});
    return {};
}

bool exists(const std::filesystem::path& path) noexcept {
    std::error_code error;
    // A failed status() yields a type that counts as not existing when the path is missing, so
    // `error` needs no check.
    return std::filesystem::exists(std::filesystem::status(path, error));
}

}  // namespace platform
