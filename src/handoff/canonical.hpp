#pragma once
// The platform's canonical form of a path: absolute, every link resolved,
// as the file system reports it for the object that exists there.

#include <filesystem>
#include <optional>

namespace handoff::detail {

// Nothing when the path names nothing that exists, cannot be opened, holds a
// NUL character, or the platform cannot tell its final path. The cause is
// dropped on purpose: callers only need to know that resolution failed.
std::optional<std::filesystem::path> canonical_path(const std::filesystem::path& path) noexcept;

}  // namespace handoff::detail
