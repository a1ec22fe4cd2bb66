#include "tarn/listeners.hpp"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <system_error>

#include <nlohmann/json.hpp>

#include "support/json_reader.hpp"
#include "tarn/files.hpp"
#include "tarn/inbox.hpp"
#include "tarn/text.hpp"
#include "tarn/version.hpp"

namespace tarn {
namespace {

constexpr std::size_t max_record_size = 64 * 1024;

std::string string_member(const nlohmann::json& object, const char* key) {
    const auto found = object.find(key);
    return found != object.end() && found->is_string() ? found->get<std::string>() : std::string();
}

}  // namespace

listener_dir::listener_dir(const std::filesystem::path& zun_home, const std::string& id)
    : path_(tarnery_of(zun_home) / path_from_utf8(id)) {}

std::filesystem::path tarnery_of(const std::filesystem::path& zun_home) {
    return zun_home / "tarnery";
}

std::optional<listener_record> read_record(const listener_dir& dir) {
    auto text = read_file(dir.info_file(), max_record_size);
    if (!text) return std::nullopt;
    auto json = support::parse_json(*text);
    if (!json || !json->is_object()) return std::nullopt;
    listener_record record;
    record.id = string_member(*json, "tarn_id");
    record.mode = string_member(*json, "mode");
    record.started = string_member(*json, "started");
    if (const auto pid = json->find("pid"); pid != json->end() && pid->is_number_integer()) {
        record.pid = pid->get<process_id>();
    }
    return record;
}

std::optional<process_id> other_live_listener(const listener_dir& dir) {
    const auto record = read_record(dir);
    if (!record || !record->pid || *record->pid == current_process_id()) return std::nullopt;
    if (!process_alive(*record->pid)) return std::nullopt;
    return record->pid;
}

outcome<> register_listener(const listener_dir& dir, const listener_record& record) {
    if (auto made = make_directories(dir.inbox()); !made) return made;
    if (auto made = make_directories(dir.read_folder()); !made) return made;
    nlohmann::json info = {
        {"tarn_id", record.id},
        {"pid", record.pid.value_or(current_process_id())},
        {"mode", record.mode},
        {"started", record.started},
        {"state", "listener"},
        {"version", std::string(version)},
    };
    if (auto written = write_file_atomically(dir.info_file(), info.dump()); !written) return written;
    return write_file(dir.ready_file(), "");
}

bool is_registered(const listener_dir& dir) {
    std::error_code error;
    return std::filesystem::is_regular_file(dir.info_file(), error);
}

std::vector<listener_summary> list_listeners(const std::filesystem::path& zun_home) {
    std::vector<listener_summary> listeners;
    std::error_code error;
    const auto tarnery = tarnery_of(zun_home);
    for (std::filesystem::directory_iterator it(tarnery, error), end; !error && it != end; it.increment(error)) {
        std::error_code type_error;
        if (!it->is_directory(type_error)) continue;
        listener_summary summary;
        summary.id = to_utf8(it->path().filename());
        const listener_dir dir(it->path());
        if (!is_registered(dir)) continue;
        summary.record = read_record(dir);
        summary.live = summary.record && summary.record->pid && process_alive(*summary.record->pid);
        summary.waiting = waiting_messages(dir.inbox()).size();
        listeners.push_back(std::move(summary));
    }
    std::sort(listeners.begin(), listeners.end(),
              [](const listener_summary& a, const listener_summary& b) { return a.id < b.id; });
    return listeners;
}

std::string utc_timestamp() {
    using namespace std::chrono;
    const auto now = floor<seconds>(system_clock::now());
    const auto day = floor<days>(now);
    const year_month_day date(day);
    const hh_mm_ss time(now - day);
    char text[32];
    std::snprintf(text, sizeof text, "%04d-%02u-%02uT%02d:%02d:%02dZ", static_cast<int>(date.year()),
                  static_cast<unsigned>(date.month()), static_cast<unsigned>(date.day()),
                  static_cast<int>(time.hours().count()), static_cast<int>(time.minutes().count()),
                  static_cast<int>(time.seconds().count()));
    return text;
}

}  // namespace tarn
