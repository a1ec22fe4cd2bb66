#pragma once
// Messages: one file each, "<name>.msg" in a listener's inbox/. A sender
// writes a hidden temporary file and renames it into place, so a message is
// whole once it is visible. A poller claims one by renaming it into read/:
// of several pollers exactly one rename succeeds.

#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "tarn/failure.hpp"

namespace tarn {

inline constexpr std::size_t max_message_size = 16 * 1024 * 1024;

// Names of the messages waiting in `inbox`, oldest first (names sort by
// time of sending). Temporary and hidden files are left out.
std::vector<std::string> waiting_messages(const std::filesystem::path& inbox);

// Puts `body` into `inbox` as a new message; gives its name.
outcome<std::string> deliver(const std::filesystem::path& inbox, std::string_view body);

enum class claim_result {
    claimed,  // now ours, in `to`
    gone,     // another poller took it first
    busy,     // could not be moved now; still waiting
};

struct move_outcome {
    claim_result result = claim_result::busy;
    std::string name;    // claimed: its name in `to`
    std::string reason;  // busy: why
};

// Moves message `name` from folder `from` to folder `to` as `wanted_name`,
// or a variant of it when `to` already holds one by that name (names chosen
// by hand repeat): a message is never moved over another.
move_outcome move_message(const std::filesystem::path& from, const std::string& name,
                          const std::filesystem::path& to, const std::string& wanted_name);

// The name a message delivered now gets: microseconds since the epoch,
// zero-padded so that names sort by time, then a per-writer suffix.
std::string new_message_name();

}  // namespace tarn
