// tarn's command line on arbitrary argument lists: parsing never crashes and
// touches nothing; an accepted poll or send names a listener id that no file
// system takes for another id or for a device; every accepted pulse interval
// lies within 0 to 86400 seconds; a rejection's message carries no raw
// control character (it quotes what it was given in escaped form).
//
// Input: NUL-separated arguments after the program name.

#include <chrono>
#include <string>
#include <string_view>
#include <vector>

#include "fuzz_check.hpp"
#include "tarn/cli.hpp"

namespace {

bool has_control_character(std::string_view text) {
    for (const char c : text) {
        const auto byte = static_cast<unsigned char>(c);
        if (byte < 0x20 || byte == 0x7f) return true;
    }
    return false;
}

// What Windows makes of a directory name: case folded, trailing dots and
// spaces dropped; and whether the name is a device there. Written apart from
// the rule it checks.
std::string windows_form(std::string_view name) {
    std::string folded;
    for (const char c : name) folded += (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c;
    while (!folded.empty() && (folded.back() == '.' || folded.back() == ' ')) folded.pop_back();
    return folded;
}

bool is_windows_device(std::string_view name) {
    const std::string stem = windows_form(name.substr(0, name.find('.')));
    for (const char* device : {"con", "prn", "aux", "nul", "conin$", "conout$"}) {
        if (stem == device) return true;
    }
    return stem.size() == 4 && (stem.starts_with("com") || stem.starts_with("lpt")) && stem[3] >= '0' &&
           stem[3] <= '9';
}

void check_id(const std::string& id) {
    FUZZ_CHECK(!tarn::listener_id_problem(id), "an accepted id that the id rule refuses");
    FUZZ_CHECK(!id.empty() && id.size() <= tarn::max_listener_id_length, "id of %zu characters", id.size());
    // Distinct accepted ids stay distinct directories everywhere: the
    // Windows form of an accepted id is the id itself.
    FUZZ_CHECK(windows_form(id) == id, "id '%s' is folded or trimmed by Windows", id.c_str());
    FUZZ_CHECK(!is_windows_device(id), "id '%s' names a Windows device", id.c_str());
    FUZZ_CHECK(id.find_first_of("/\\:*?\"<>| ~") == std::string::npos, "id '%s' holds a special character",
               id.c_str());
    FUZZ_CHECK(id != "." && id != ".." && id.front() != '-' && id.front() != '.', "id '%s' could be a path or option",
               id.c_str());
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::vector<std::string> arguments = fuzz::split_at_nul(fuzz::as_text(data, size));
    const auto parsed = tarn::parse_arguments(arguments);
    if (!parsed) {
        FUZZ_CHECK(!parsed.error().message.empty(), "a rejection without a message");
        FUZZ_CHECK(!has_control_character(parsed.error().message), "raw control character in: %s",
                   tarn::printable(parsed.error().message).c_str());
        return 0;
    }
    const tarn::invocation& request = *parsed;
    if (request.command == tarn::command_kind::poll || request.command == tarn::command_kind::send) {
        check_id(request.id);
    }
    FUZZ_CHECK(request.pulse_interval >= std::chrono::milliseconds(0) &&
                   request.pulse_interval <= tarn::max_pulse_interval,
               "pulse interval of %lld ms", static_cast<long long>(request.pulse_interval.count()));

    // The id rule alone, on every argument: the same invariants.
    for (const auto& argument : arguments) {
        if (!tarn::listener_id_problem(argument)) check_id(argument);
        if (const auto seconds = tarn::parse_seconds(argument)) {
            FUZZ_CHECK(*seconds >= std::chrono::milliseconds(0) && *seconds <= tarn::max_pulse_interval,
                       "parse_seconds gave %lld ms", static_cast<long long>(seconds->count()));
        }
        FUZZ_CHECK(!has_control_character(tarn::printable(argument)), "printable() left a control character");
    }
    return 0;
}
