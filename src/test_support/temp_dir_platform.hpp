#pragma once
// The platform half of temp_dir: one exclusive directory creation and a
// source of unpredictable bytes.

#include <cstddef>
#include <filesystem>

#include "platform/error.hpp"
#include "platform/expected.hpp"

namespace test_support::detail {

// Creates `path` as a directory only this user can enter. True when created,
// false when something of that name already exists, an error otherwise.
platform::expected<bool, platform::system_error> create_directory_exclusive(const std::filesystem::path& path);

// Fills `data` with bytes from the system's random source.
void fill_random(unsigned char* data, std::size_t size);

}  // namespace test_support::detail
