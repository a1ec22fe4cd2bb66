#include "tarn/listeners.hpp"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <system_error>

#include <nlohmann/json.hpp>

#include "platform/json_reader.hpp"
#include "tarn/cli.hpp"
#include "tarn/files.hpp"
#include "tarn/inbox.hpp"
#include "platform/files.hpp"
#include "tarn/version.hpp"

namespace tarn {
namespace {

constexpr std::size_t max_record_size = 64 * 1024;

std::string string_member(const platform::json_value& object, const char* key) {
    const auto found = object.find(key);
    return found != object.end() && found->is_string() ? found->get<std::string>() : std::string();
}

bool is_timestamp(std::string_view text) {
    constexpr std::string_view shape = "dddd-dd-ddTdd:dd:ddZ";
    // Texts of another length are unequal, so exactly 20 characters pass. Only the shape is
    // checked, not the calendar: month 99 would pass.
    return std::ranges::equal(text, shape,
                              [](char c, char form) { return form == 'd' ? c >= '0' && c <= '9' : c == form; });
}

}  // namespace

listener_dir::listener_dir(const std::filesystem::path& zun_home, const std::string& id)
    : path_(tarnery_of(zun_home) / platform::path_from_text(id)) {}

std::filesystem::path tarnery_of(const std::filesystem::path& zun_home) {
    return zun_home / "tarnery";
}

std::optional<listener_record> parse_record(std::string_view text) {
    auto json = platform::parse_json(text);
    if (!json || !json->is_object()) return std::nullopt;
    listener_record record;
    record.id = string_member(*json, "tarn_id");
    if (listener_id_problem(record.id)) record.id.clear();
    record.mode = string_member(*json, "mode");
    if (record.mode != "listen" && record.mode != "psyche") record.mode.clear();
    record.started = string_member(*json, "started");
    if (!is_timestamp(record.started)) record.started.clear();
    // A process id is a positive number of at most 32 bits on every system.
    if (const auto pid = json->find("pid"); pid != json->end() && pid->is_number_integer()) {
        const bool fits = pid->is_number_unsigned() ? pid->get<std::uint64_t>() <= 0xFFFFFFFFu
                                                    : pid->get<std::int64_t>() > 0 && pid->get<std::int64_t>() <= 0xFFFFFFFF;
        if (fits && pid->get<process_id>() > 0) record.pid = pid->get<process_id>();
    }
    if (const auto token = json->find("process_started"); token != json->end() && token->is_number_unsigned()) {
        record.process_started = token->get<std::uint64_t>();
    }
    return record;
}

bool is_live(const listener_record& record) {
    if (!record.pid || !process_alive(*record.pid)) return false;
    if (!record.process_started) return true;
    // A process that cannot be looked at closely counts as the one that
    // registered, as it counts as alive.
    const auto now = process_start_token(*record.pid);
    // Differing tokens mean the id now belongs to a later process, so the registered listener is
    // gone.
    return !now || *now == *record.process_started;
}

std::optional<listener_record> read_record(const listener_dir& dir) {
    auto text = load_file(dir.info_file(), max_record_size, link_rule::refuse);
    if (!text) return std::nullopt;
    return parse_record(*text);
}

std::optional<process_id> other_live_listener(const listener_dir& dir) {
    const auto record = read_record(dir);
    // A stale record may carry an id that this process has since been given; without this test the
    // process would take itself for a rival.
    if (!record || !record->pid || *record->pid == current_process_id()) return std::nullopt;
    if (!is_live(*record)) return std::nullopt;
    return record->pid;
}

outcome<> register_listener(const listener_dir& dir, const listener_record& record) {
    nlohmann::json info = {
        {"tarn_id", record.id},
        {"pid", record.pid.value_or(current_process_id())},
        {"mode", record.mode},
        {"started", record.started},
        {"state", "listener"},
        {"version", std::string(version)},
    };
    if (record.process_started) info["process_started"] = *record.process_started;
    if (auto written = save_file_atomically(dir.info_file(), info.dump()); !written) return written;
    // Written in place, `ready` would be opened as whatever stands there.
    return save_file_atomically(dir.ready_file(), "");
}

outcome<bool> is_registered(const listener_dir& dir) {
    std::error_code error;
    const auto tarnery = std::filesystem::status(dir.path().parent_path(), error);
    if (error && error != std::errc::no_such_file_or_directory) {
        return failure_outcome("cannot look at " + quoted_path(dir.path().parent_path()) + ": " + error.message());
    }
    if (!std::filesystem::exists(tarnery)) return false;
    if (!std::filesystem::is_directory(tarnery)) {
        return failure_outcome("cannot look at " + quoted_path(dir.path().parent_path()) + ": it is not a directory");
    }
    if (auto usable = check_listener_dir(dir); !usable) return platform::unexpected(usable.error());
    const auto info = std::filesystem::symlink_status(dir.info_file(), error);
    if (error && error != std::errc::no_such_file_or_directory) {
        return failure_outcome("cannot look at " + quoted_path(dir.info_file()) + ": " + error.message());
    }
    if (!std::filesystem::exists(info)) return false;
    // A FIFO, a device or a directory in its place is no registration, and
    // no absence of one either.
    if (!std::filesystem::is_regular_file(info)) return failure_outcome(quoted_path(dir.info_file()) + " is not a plain file");
    return true;
}

outcome<> check_listener_dir(const listener_dir& dir) {
    std::error_code error;
    const auto status = std::filesystem::symlink_status(dir.path(), error);
    if (error && error != std::errc::no_such_file_or_directory) {
        return failure_outcome("cannot look at " + quoted_path(dir.path()) + ": " + error.message());
    }
    if (!std::filesystem::exists(status)) return {};
    if (std::filesystem::is_symlink(status)) {
        return failure_outcome(quoted_path(dir.path()) + " is a link; the listener store does not follow links");
    }
    if (!std::filesystem::is_directory(status)) return failure_outcome(quoted_path(dir.path()) + " is not a directory");
    // Nor through a link in place of one of the listener's own entries: the
    // inbox's messages are read and removed, `ready` is written.
    for (const auto& entry : {dir.inbox(), dir.rejected_folder(), dir.discarded_folder(), dir.ready_file(),
                              dir.info_file()}) {
        if (std::filesystem::is_symlink(std::filesystem::symlink_status(entry, error))) {
            return failure_outcome(quoted_path(entry) + " is a link; the listener store does not follow links");
        }
    }
    return {};
}

outcome<listing> list_listeners(const std::filesystem::path& zun_home) {
    listing result;
    std::error_code error;
    const auto tarnery = tarnery_of(zun_home);
    std::filesystem::directory_iterator it(tarnery, error);
    if (error == std::errc::no_such_file_or_directory) return result;
    for (std::filesystem::directory_iterator end; !error && it != end; it.increment(error)) {
        const std::string name = platform::path_text(it->path().filename());
        std::error_code type_error;
        const auto type = it->symlink_status(type_error).type();
        if (type != std::filesystem::file_type::directory) {
            result.skipped.push_back("'" + printable(name) + "' is " +
                                     (type == std::filesystem::file_type::symlink ? "a link" : "not a directory"));
            continue;
        }
        if (const auto problem = listener_id_problem(name); problem || platform::path_from_text(name) != it->path().filename()) {
            result.skipped.push_back("'" + printable(name) + "' is not a listener id: " +
                                     problem.value_or("it is not valid text"));
            continue;
        }
        const listener_dir dir(it->path());
        const auto registered = is_registered(dir);
        if (!registered) {
            result.skipped.push_back(registered.error().message);
            continue;
        }
        if (!*registered) continue;
        auto record = read_record(dir);
        const bool live = record && is_live(*record);
        result.listeners.push_back({name, std::move(record), live, waiting_messages(dir.inbox()).size()});
    }
    if (error) return failure_outcome("cannot read " + quoted_path(tarnery) + ": " + error.message());
    std::sort(result.listeners.begin(), result.listeners.end(),
              [](const listener_summary& a, const listener_summary& b) { return a.id < b.id; });
    return result;
}

std::string utc_timestamp() {
    using namespace std::chrono;
    const auto now = floor<seconds>(system_clock::now());
    // The date comes from the whole days and the time from the rest: 86461 seconds after the epoch
    // is day 1 plus 61 seconds, giving 1970-01-02T00:01:01Z.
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
