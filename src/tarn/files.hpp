#pragma once
// The CLI's file steps: each fails with the message the CLI prints, which
// names the file and the reason ("cannot open 'x': ..."). The fixtures'
// steps, with the system's error for its debug form, are platform::read_file
// and friends (platform/files.hpp).

#include <cstddef>
#include <filesystem>
#include <string>
#include <string_view>

#include "platform/files.hpp"
#include "tarn/failure.hpp"
#include "tarn/store_file.hpp"

namespace tarn {

using platform::quoted_path;

// The whole of a plain file (see read_plain_file); a file larger than
// `limit` bytes, and anything but a plain file, is an error.
outcome<std::string> load_file(const std::filesystem::path& path, std::size_t limit, link_rule links);

outcome<> save_file(const std::filesystem::path& path, std::string_view content);

// Writes a hidden temporary file next to `path`, then renames it over
// `path`, so a reader sees the old content or the new, never a part.
outcome<> save_file_atomically(const std::filesystem::path& path, std::string_view content);

outcome<> make_directories(const std::filesystem::path& path);

// Renames, retrying for a moment while another process holds the file open
// (Windows refuses to rename a file opened without sharing); every other
// error comes back at once.
std::error_code rename_file(const std::filesystem::path& from, const std::filesystem::path& to);

// A file name no other writer uses at the same time: pid and a counter.
std::string unique_suffix();

}  // namespace tarn
