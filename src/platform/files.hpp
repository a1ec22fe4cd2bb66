#pragma once
// File operations with error results, for fixtures that must say what failed.

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "platform/error.hpp"
#include "platform/expected.hpp"

namespace platform {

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

// The text of a path as UTF-8, for messages and for everything the CLI
// prints: each unit that is not valid Unicode becomes one U+FFFD (on POSIX
// each maximal ill-formed byte sequence, as runner::decode_utf8_lossy; on
// Windows each unpaired surrogate); the rest of the path is kept as it is.
std::string path_text(const std::filesystem::path& path);

// A path from UTF-8 text (ill-formed UTF-8 decoded lossily on Windows;
// passed as bytes on POSIX, where a path is bytes).
std::filesystem::path path_from_text(std::string_view text);

// "'<path>'", a path as messages show it.
std::string quoted_path(const std::filesystem::path& path);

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

}  // namespace platform
