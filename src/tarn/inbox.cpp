#include "tarn/inbox.hpp"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <system_error>

#include "tarn/files.hpp"
#include "tarn/text.hpp"

namespace tarn {

std::vector<std::string> waiting_messages(const std::filesystem::path& inbox) {
    std::vector<std::string> names;
    std::error_code error;
    for (std::filesystem::directory_iterator it(inbox, error), end; !error && it != end; it.increment(error)) {
        const std::string name = to_utf8(it->path().filename());
        if (name.starts_with(".") || !name.ends_with(".msg")) continue;
        std::error_code type_error;
        if (!it->is_regular_file(type_error)) continue;
        names.push_back(name);
    }
    std::sort(names.begin(), names.end());
    return names;
}

std::string new_message_name() {
    using namespace std::chrono;
    const auto micros = duration_cast<microseconds>(system_clock::now().time_since_epoch()).count();
    char stamp[24];
    std::snprintf(stamp, sizeof stamp, "%020lld", static_cast<long long>(micros));
    return std::string(stamp) + "-" + unique_suffix() + ".msg";
}

outcome<std::string> deliver(const std::filesystem::path& inbox, std::string_view body) {
    const std::string name = new_message_name();
    const auto temporary = inbox / path_from_utf8("." + name + ".tmp");
    if (auto written = write_file(temporary, body); !written) {
        std::error_code ignored;
        std::filesystem::remove(temporary, ignored);
        return support::unexpected(written.error());
    }
    if (const auto error = rename_file(temporary, inbox / path_from_utf8(name))) {
        std::error_code ignored;
        std::filesystem::remove(temporary, ignored);
        return fail("cannot deliver into " + quoted_path(inbox) + ": " + error.message());
    }
    return name;
}

namespace {

std::string free_name(const std::filesystem::path& folder, const std::string& name) {
    std::error_code error;
    if (!std::filesystem::exists(folder / path_from_utf8(name), error) && !error) return name;
    const auto stem = name.substr(0, name.size() - std::string_view(".msg").size());
    return stem + "~" + unique_suffix() + ".msg";
}

}  // namespace

move_outcome move_message(const std::filesystem::path& from, const std::string& name,
                          const std::filesystem::path& to, const std::string& wanted_name) {
    move_outcome outcome;
    outcome.name = free_name(to, wanted_name);
    const auto source = from / path_from_utf8(name);
    const auto error = rename_file(source, to / path_from_utf8(outcome.name));
    if (!error) {
        outcome.result = claim_result::claimed;
        return outcome;
    }
    std::error_code status_error;
    if (!std::filesystem::exists(source, status_error) && !status_error) {
        outcome.result = claim_result::gone;
        return outcome;
    }
    outcome.result = claim_result::busy;
    outcome.reason = error.message();
    return outcome;
}

}  // namespace tarn
