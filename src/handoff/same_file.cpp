#include "handoff/canonical.hpp"
#include "handoff/handoff.hpp"
#include "handoff/path_compare.hpp"

namespace handoff {

bool is_same_file(const std::filesystem::path& first, const std::filesystem::path& second) noexcept {
    if (detail::native_paths_equal(first, second)) return true;
    // Both are always resolved, the second even when the first failed.
    const auto first_canonical = detail::canonical_path(first);
    const auto second_canonical = detail::canonical_path(second);
    if (!first_canonical || !second_canonical) return false;
    return detail::native_paths_equal(*first_canonical, *second_canonical);
}

}  // namespace handoff
