#pragma once
// File operations with error results, for fixtures that must say what failed.

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "support/error.hpp"
#include "support/expected.hpp"

namespace support {

// Creates `directory` and every missing parent; an existing one is no error.
expected<void, system_error> create_directories(const std::filesystem::path& directory);

// Writes exactly `bytes` to `file`, replacing what was there. Like every
// file this library opens, it is never inherited by a child process: a copy
// of a program that a concurrently started child still held open for
// writing could not be run.
expected<void, system_error> write_file(const std::filesystem::path& file, std::string_view bytes);

// Reads the whole file (never inherited either).
expected<std::string, system_error> read_file(const std::filesystem::path& file);

// Copies `from` to `to`, replacing an existing `to`.
expected<void, system_error> copy_file(const std::filesystem::path& from, const std::filesystem::path& to);

// Whether the file system reports metadata for `path` (links followed).
bool exists(const std::filesystem::path& path) noexcept;

// The text of a path as UTF-8; what cannot be converted (an unpaired
// surrogate on Windows, invalid UTF-8 on POSIX) becomes U+FFFD.
std::string path_text(const std::filesystem::path& path);

// A path from UTF-8 text.
std::filesystem::path path_from_text(std::string_view text);

// "<what> '<path>'", the operation text of a file error.
std::string describe(std::string_view what, const std::filesystem::path& path);
// The error of the file operation that just failed, named by describe():
// the error is read first, as building the text may make system calls.
system_error last_file_error(std::string_view what, const std::filesystem::path& path);

// The identifier of the running process.
std::uint32_t current_process_id() noexcept;

// Whether a process with this id exists now (a process that cannot be
// inspected for lack of rights counts as alive).
bool process_alive(std::uint32_t pid) noexcept;

// A variable's value as a path; absent when unset or empty.
std::optional<std::filesystem::path> environment_path(const char* name);

}  // namespace support
