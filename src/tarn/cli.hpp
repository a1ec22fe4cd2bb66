#pragma once
// The command line: what the user asked for, checked before any file is
// touched.

#include <chrono>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/expected.hpp"

namespace tarn {

enum exit_status : int {
    exit_ok = 0,
    exit_failure = 1,   // duplicate listener or an operation that failed
    exit_deferred = 2,  // poll left to a newer install (under a wrapper)
    exit_usage = 64,    // the command line was rejected
};

enum class command_kind { help, version, list, whoami, poll, send };

inline constexpr std::chrono::milliseconds default_pulse_interval{std::chrono::seconds(60)};
inline constexpr std::chrono::milliseconds max_pulse_interval{std::chrono::hours(24)};
inline constexpr std::size_t max_listener_id_length = 64;

struct invocation {
    command_kind command = command_kind::help;
    std::string id;  // poll, send

    // poll
    bool psyche = false;
    bool setup = false;
    std::chrono::milliseconds pulse_interval = default_pulse_interval;

    // send: the message text, or standard input when `text_from_stdin`
    std::string text;
    bool text_from_stdin = false;
};

struct usage_error {
    std::string message;
};

platform::expected<invocation, usage_error> parse_arguments(const std::vector<std::string>& arguments);

// Why `id` cannot name a listener, or nothing when it can. An id becomes a
// directory name, and a store must mean the same on every system: so no
// upper case (Windows folds case), no trailing dot (Windows drops it), no
// device name (CON, NUL, COM1, ... also with an extension), and nothing that
// could be a path or an option.
std::optional<std::string> listener_id_problem(std::string_view id);

inline constexpr std::string_view listener_id_rule =
    "use 1 to 64 of a-z 0-9 . _ -, starting with a letter or digit, not ending with '.', not a device name "
    "such as con, nul, com1";

// A decimal number of seconds ("2", "0.25", ".5") from 0 to 86400, to the
// millisecond; nothing for anything else.
std::optional<std::chrono::milliseconds> parse_seconds(std::string_view text);

// `text` with control bytes escaped, for quoting user input in messages.
std::string printable(std::string_view text);

std::string help_text();
std::string usage_text();

}  // namespace tarn
