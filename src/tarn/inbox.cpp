#include "tarn/inbox.hpp"

#include <algorithm>
#include <charconv>
#include <chrono>
#include <cstdio>
#include <system_error>

#include "tarn/files.hpp"
#include "tarn/system.hpp"
#include "platform/files.hpp"

namespace tarn {
namespace {

constexpr std::string_view message_suffix = ".msg";
constexpr std::string_view temporary_suffix = ".tmp";
constexpr auto abandoned_after = std::chrono::minutes(1);

bool is_name_character(char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '.' || c == '_' ||
           c == '-' || c == '~';
}

// ".<message name>.tmp", as `deliver` writes it.
bool is_temporary_name(std::string_view name) {
    if (!name.starts_with('.') || !name.ends_with(temporary_suffix)) return false;
    name.remove_prefix(1);
    name.remove_suffix(temporary_suffix.size());
    // What is left between the dot and the suffix must itself be a message name: ".a.msg.tmp" is a
    // temporary, while ".a.tmp" leaves "a" and ends up among the odd entries.
    return !message_name_problem(name);
}

// The process id in "<stamp>-<pid>-<counter>.msg".
std::optional<process_id> writer_of(std::string_view name) {
    // Only the text between the first two hyphens counts, so this works on a temporary's name too,
    // with its leading dot and trailing ".tmp".
    const auto first = name.find('-');
    if (first == std::string_view::npos) return std::nullopt;
    const auto second = name.find('-', first + 1);
    if (second == std::string_view::npos) return std::nullopt;
    process_id pid = 0;
    const auto digits = name.substr(first + 1, second - first - 1);
    const auto [end, error] = std::from_chars(digits.data(), digits.data() + digits.size(), pid);
    // The number must fill the whole field: "12x" stops early and an empty field is an error, and
    // both give no writer.
    if (error != std::errc() || end != digits.data() + digits.size()) return std::nullopt;
    return pid;
}

}  // namespace

std::optional<std::string> message_name_problem(std::string_view name) {
    if (name.size() <= message_suffix.size() || !name.ends_with(message_suffix)) return "it does not end in .msg";
    if (name.size() > max_message_name_length) return "it is longer than 128 characters";
    if (name.starts_with('.')) return "it starts with a dot";
    if (!std::ranges::all_of(name, is_name_character)) return "it contains characters other than A-Z a-z 0-9 . _ ~ -";
    return std::nullopt;
}

outcome<inbox_scan> scan_inbox(const std::filesystem::path& inbox) {
    inbox_scan scan;
    std::error_code error;
    std::filesystem::directory_iterator it(inbox, error);
    if (error == std::errc::no_such_file_or_directory) return scan;
    for (std::filesystem::directory_iterator end; !error && it != end; it.increment(error)) {
        const std::filesystem::path& path = it->path();
        // A name that is not valid UTF-8 (or UTF-16) fails the checks below
        // in its replaced form too.
        const std::string name = platform::path_text(path.filename());
        if (is_temporary_name(name)) {
            scan.temporaries.push_back(path);
            continue;
        }
        std::error_code type_error;
        const bool plain = it->symlink_status(type_error).type() == std::filesystem::file_type::regular;
        if (message_name_problem(name) || !plain || platform::path_from_text(name) != path.filename()) {
            scan.odd.push_back(path);
            continue;
        }
        scan.messages.push_back(name);
    }
    if (error) return failure_outcome("cannot read " + quoted_path(inbox) + ": " + error.message());
    std::sort(scan.messages.begin(), scan.messages.end());
    return scan;
}

std::vector<std::string> waiting_messages(const std::filesystem::path& inbox) {
    auto scan = scan_inbox(inbox);
    // A failed scan looks like an empty inbox here; use scan_inbox where the difference matters.
    return scan ? std::move(scan->messages) : std::vector<std::string>{};
}

std::string new_message_name() {
    using namespace std::chrono;
    const auto micros = duration_cast<microseconds>(system_clock::now().time_since_epoch()).count();
    char stamp[24];
    // Sorting compares text, so the width must be constant: 1700000000000000 becomes
    // "00001700000000000000". The longest 64-bit value, sign included, still fits the buffer.
    std::snprintf(stamp, sizeof stamp, "%020lld", static_cast<long long>(micros));
    return std::string(stamp) + "-" + unique_suffix() + ".msg";
}

outcome<std::string> deliver(const std::filesystem::path& inbox, std::string_view body) {
    const std::string name = new_message_name();
    const auto temporary = inbox / platform::path_from_text("." + name + ".tmp");
    auto written = save_file(temporary, body);
    if (written) {
        const auto error = rename_file(temporary, inbox / platform::path_from_text(name));
        if (!error) return name;
        written = failure_outcome("cannot deliver into " + quoted_path(inbox) + ": " + error.message());
    }
    std::error_code ignored;
    std::filesystem::remove(temporary, ignored);
    return platform::unexpected(written.error());
}

outcome<std::filesystem::path> set_aside(const std::filesystem::path& from, const std::filesystem::path& to) {
    if (auto made = make_directories(to); !made) return platform::unexpected(made.error());
    std::filesystem::path target = to / from.filename();
    std::error_code error;
    if (std::filesystem::exists(std::filesystem::symlink_status(target, error))) {
        target = to / platform::path_from_text("entry~" + unique_suffix());
    }
    if (const auto moved = rename_file(from, target)) {
        return failure_outcome("cannot move " + quoted_path(from) + " to " + quoted_path(to) + ": " + moved.message());
    }
    return target;
}

bool is_abandoned_temporary(const std::filesystem::path& temporary) {
    const auto pid = writer_of(platform::path_text(temporary.filename()));
    if (!pid || *pid == current_process_id() || process_alive(*pid)) return false;
    std::error_code error;
    const auto changed = std::filesystem::last_write_time(temporary, error);
    if (error) return false;
    return std::filesystem::file_time_type::clock::now() - changed > abandoned_after;
}

}  // namespace tarn
