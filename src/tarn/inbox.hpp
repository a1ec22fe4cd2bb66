#pragma once
// Messages: one file each, "<name>.msg" in a listener's inbox/. A sender
// writes a hidden temporary file and renames it into place, so a message is
// whole once it is visible. A poller claims a message by locking its file
// (see store_file.hpp), prints it, and only then removes it; a poller that
// dies before the removal leaves it where the next poll finds it.

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "tarn/failure.hpp"

namespace tarn {

inline constexpr std::size_t max_message_size = 16 * 1024 * 1024;
inline constexpr std::size_t max_message_name_length = 128;

// Why `name` is not a message name, or nothing when it is: 5 to 128
// characters of [A-Za-z0-9._~-], ending in ".msg", not starting with '.'.
// Only such names are ever printed.
std::optional<std::string> message_name_problem(std::string_view name);

// What a look at an inbox found.
struct inbox_scan {
    std::vector<std::string> messages;                // valid names of plain files, oldest first
    std::vector<std::filesystem::path> odd;           // anything else but temporaries, as found
    std::vector<std::filesystem::path> temporaries;   // senders' hidden files in the making
};

// Names sort by time of sending. A missing inbox is an empty one.
outcome<inbox_scan> scan_inbox(const std::filesystem::path& inbox);

// The names of the messages waiting in `inbox` (see inbox_scan::messages).
std::vector<std::string> waiting_messages(const std::filesystem::path& inbox);

// Puts `body` into `inbox` as a new message; gives its name.
outcome<std::string> deliver(const std::filesystem::path& inbox, std::string_view body);

// Moves the entry `from` into folder `to` under its own name, or a variant
// of it when `to` already holds one by that name: nothing is moved over
// another entry. Gives the name it got there.
outcome<std::filesystem::path> set_aside(const std::filesystem::path& from, const std::filesystem::path& to);

// Whether a sender's temporary file was left by a sender that is gone: its
// name carries the sender's process id, that process no longer runs, and
// it has not changed for a minute.
bool is_abandoned_temporary(const std::filesystem::path& temporary);

// The name a message delivered now gets: microseconds since the epoch,
// zero-padded so that names sort by time, then a per-writer suffix.
std::string new_message_name();

}  // namespace tarn
