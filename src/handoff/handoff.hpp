#pragma once
// The hand-off step's library: where the host says the plugin is installed,
// and whether two paths name the same file.

#include <filesystem>
#include <optional>
#include <string_view>

#include "platform/json_reader.hpp"

namespace handoff {

// The "installPath" text of the first installation record of the
// "zun@nolak" plugin in a parsed host plugin manifest, as a view into
// `manifest`; absent for any other shape. Copies and allocates nothing.
std::optional<std::string_view> extract_install_path(const platform::json_value& manifest) noexcept;

// Whether two paths name the same file: true when they are lexically equal
// (no file-system access), else when both resolve to the same canonical
// path. A path that cannot be resolved gives false.
bool is_same_file(const std::filesystem::path& first, const std::filesystem::path& second) noexcept;

}  // namespace handoff
