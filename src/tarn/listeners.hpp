#pragma once
// The listener store: $ZUN_HOME/tarnery/<id>/ with info.json (who listens),
// ready (registration complete), lock (held by the live poller), inbox/
// and the folders of messages set aside.

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "tarn/failure.hpp"
#include "tarn/system.hpp"

namespace tarn {

class listener_dir {
public:
    listener_dir(const std::filesystem::path& zun_home, const std::string& id);
    explicit listener_dir(std::filesystem::path path) : path_(std::move(path)) {}

    const std::filesystem::path& path() const noexcept { return path_; }
    std::filesystem::path info_file() const { return path_ / "info.json"; }
    std::filesystem::path ready_file() const { return path_ / "ready"; }
    std::filesystem::path inbox() const { return path_ / "inbox"; }
    std::filesystem::path lock_file() const { return path_ / "lock"; }
    // Inbox entries that cannot be delivered (not a message name, a link,
    // unreadable), moved out of the way so that they are reported once.
    std::filesystem::path rejected_folder() const { return path_ / "rejected"; }
    std::filesystem::path discarded_folder() const { return path_ / "discarded"; }

private:
    std::filesystem::path path_;
};

std::filesystem::path tarnery_of(const std::filesystem::path& zun_home);

// The content of info.json. It is read from disk, so every field is checked
// before it is shown: a field that does not have its expected form is empty.
struct listener_record {
    std::string id;                 // a valid listener id
    std::optional<process_id> pid;  // absent when info.json lacks a usable one
    std::string mode;               // "listen" or "psyche"
    std::string started;            // UTC, ISO 8601: YYYY-MM-DDThh:mm:ssZ
    // The process start token of `pid` (see process_start_token), written by
    // tarn's own registrations; absent in those made by other means.
    std::optional<std::uint64_t> process_started;
};

// Whether the listener of this record runs: its process is alive and, when
// the record carries the process's start token, is still that process and
// not a later one that was given the same id.
bool is_live(const listener_record& record);

// Absent when there is no info.json or it cannot be read as a record.
std::optional<listener_record> read_record(const listener_dir& dir);

// The record in the text of an info.json; absent when it is no JSON object.
std::optional<listener_record> parse_record(std::string_view text);

// The record's process, when it is live (is_live) and not this process.
std::optional<process_id> other_live_listener(const listener_dir& dir);

// Writes info.json atomically, then `ready`.
outcome<> register_listener(const listener_dir& dir, const listener_record& record);

// Whether the listener has an info.json; an error when the store cannot be
// looked at (as opposed to a listener that is not there).
outcome<bool> is_registered(const listener_dir& dir);

// A listener directory that is a link, or not a directory, or one whose
// inbox, folders, `ready` or info.json is a link, is refused: the store
// never follows links out of itself.
outcome<> check_listener_dir(const listener_dir& dir);

struct listener_summary {
    std::string id;
    std::optional<listener_record> record;
    bool live = false;
    std::size_t waiting = 0;
};

struct listing {
    std::vector<listener_summary> listeners;  // every registered listener, by id
    std::vector<std::string> skipped;         // why entries of tarnery/ were passed over
};

// An error when tarnery/ exists but cannot be read; none when it is missing.
outcome<listing> list_listeners(const std::filesystem::path& zun_home);

// The current time as UTC ISO 8601, to the second.
std::string utc_timestamp();

}  // namespace tarn
