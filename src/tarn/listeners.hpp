#pragma once
// The listener store: $ZUN_HOME/tarnery/<id>/ with info.json (who listens),
// ready (registration complete) and the message folders.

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
    std::filesystem::path read_folder() const { return path_ / "read"; }
    std::filesystem::path discarded_folder() const { return path_ / "discarded"; }

private:
    std::filesystem::path path_;
};

std::filesystem::path tarnery_of(const std::filesystem::path& zun_home);

// The content of info.json.
struct listener_record {
    std::string id;
    std::optional<process_id> pid;  // absent when info.json lacks a usable one
    std::string mode;               // "listen" or "psyche"
    std::string started;            // UTC, ISO 8601
};

// Absent when there is no info.json or it cannot be read as a record.
std::optional<listener_record> read_record(const listener_dir& dir);

// The record's process, when it is alive and not this process.
std::optional<process_id> other_live_listener(const listener_dir& dir);

// Makes the folders, writes info.json atomically, then `ready`.
outcome<> register_listener(const listener_dir& dir, const listener_record& record);

bool is_registered(const listener_dir& dir);

struct listener_summary {
    std::string id;
    std::optional<listener_record> record;
    bool live = false;
    std::size_t waiting = 0;
};

// Every registered listener, by id.
std::vector<listener_summary> list_listeners(const std::filesystem::path& zun_home);

// The current time as UTC ISO 8601, to the second.
std::string utc_timestamp();

}  // namespace tarn
