// What tarn finds in its store, arbitrary: inbox names and listener records.
// A name that passes the message-name check can be printed inside a frame
// ("MESSAGE <name> <bytes>") and used as a file name on every system: no
// control character, no space, no separator, no leading dot, ending ".msg".
// A record read from any text either is refused or has every field in its
// expected form, so that `list` can show it as it is.
//
// Input: one byte choosing the check, then the name or the info.json text.

#include <string>
#include <string_view>

#include "fuzz_check.hpp"
#include "tarn/cli.hpp"
#include "tarn/inbox.hpp"
#include "tarn/listeners.hpp"

namespace {

bool is_plain_character(char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '.' || c == '_' ||
           c == '-' || c == '~';
}

void check_name(std::string_view name) {
    if (tarn::message_name_problem(name)) return;
    FUZZ_CHECK(name.ends_with(".msg") && name.size() > 4, "accepted '%s'", tarn::printable(name).c_str());
    FUZZ_CHECK(name.size() <= tarn::max_message_name_length, "accepted %zu characters", name.size());
    FUZZ_CHECK(!name.starts_with('.'), "accepted hidden '%s'", tarn::printable(name).c_str());
    for (const char c : name) {
        FUZZ_CHECK(is_plain_character(c), "accepted '%s'", tarn::printable(name).c_str());
    }
}

void check_record(std::string_view text) {
    const auto record = tarn::parse_record(text);
    if (!record) return;
    FUZZ_CHECK(record->id.empty() || !tarn::listener_id_problem(record->id), "record id '%s'",
               tarn::printable(record->id).c_str());
    FUZZ_CHECK(record->mode.empty() || record->mode == "listen" || record->mode == "psyche", "record mode '%s'",
               tarn::printable(record->mode).c_str());
    FUZZ_CHECK(record->started.empty() || record->started.size() == 20, "record start '%s'",
               tarn::printable(record->started).c_str());
    for (const char c : record->started) {
        FUZZ_CHECK((c >= '0' && c <= '9') || c == '-' || c == ':' || c == 'T' || c == 'Z', "record start '%s'",
                   tarn::printable(record->started).c_str());
    }
    FUZZ_CHECK(!record->pid || (*record->pid > 0 && *record->pid <= 0xFFFFFFFF), "record pid %lld",
               static_cast<long long>(*record->pid));
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size < 1) return 0;
    const std::string_view text = fuzz::as_text(data + 1, size - 1);
    if (data[0] & 1) {
        check_record(text);
    } else {
        check_name(text);
    }
    return 0;
}
