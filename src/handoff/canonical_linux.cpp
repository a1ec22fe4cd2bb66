#include "handoff/canonical.hpp"

#include <system_error>

namespace handoff::detail {

std::optional<std::filesystem::path> canonical_path(const std::filesystem::path& path) noexcept {
    // System calls stop at a NUL, so they would resolve a shorter path.
    if (path.native().find('\0') != std::string::npos) return std::nullopt;
    try {
        std::error_code error;
        std::filesystem::path resolved = std::filesystem::canonical(path, error);
        if (error) return std::nullopt;
        return resolved;
    } catch (...) {  // out of memory
        return std::nullopt;
    }
}

}  // namespace handoff::detail
