#include "tarn/cli.hpp"

#include <algorithm>
#include <cstdio>
#include <iterator>

namespace tarn {
namespace {

bool is_help_flag(std::string_view argument) {
    return argument == "-h" || argument == "--help";
}

// A lone "-" is not an option, so send can receive it as the text that stands for standard input.
// "--" does count as one, so split has to test for it before it calls on_option.
bool looks_like_option(std::string_view argument) {
    return argument.size() > 1 && argument.front() == '-';
}

platform::unexpected<usage_error> reject(std::string message) {
    return platform::unexpected(usage_error{std::move(message)});
}

std::string quoted(std::string_view text) {
    return "'" + printable(text) + "'";
}

platform::expected<void, usage_error> check_id(std::string_view id) {
    if (auto problem = listener_id_problem(id)) {
        return reject("invalid listener id " + quoted(id) + ": " + *problem + " (" + std::string(listener_id_rule) +
                      ")");
    }
    return {};
}

// The listener id that a command's positionals start with, into `result`;
// without one the command is rejected with `missing`.
platform::expected<void, usage_error> take_id(const std::vector<std::string>& positionals, std::string_view missing,
                                              invocation& result) {
    if (positionals.empty()) return reject(std::string(missing));
    if (auto valid = check_id(positionals[0]); !valid) return valid;
    result.id = positionals[0];
    return {};
}

// Splits a command's arguments into options (handled by `on_option`, which
// may consume the next argument) and positionals; "--" ends the options. A
// help flag among the options sets `wants_help`.
template <class OnOption>
platform::expected<std::vector<std::string>, usage_error> split(const std::vector<std::string>& arguments,
                                                                bool& wants_help, OnOption on_option) {
    std::vector<std::string> positionals;
    bool options_ended = false;
    for (std::size_t i = 1; i < arguments.size(); ++i) {
        const std::string& argument = arguments[i];
        if (options_ended || !looks_like_option(argument)) {
            positionals.push_back(argument);
        } else if (argument == "--") {
            options_ended = true;
        } else if (is_help_flag(argument)) {
            wants_help = true;
        } else {
            auto handled = on_option(arguments, i);
            if (!handled) return platform::unexpected(handled.error());
        }
    }
    return positionals;
}

platform::expected<invocation, usage_error> parse_poll(const std::vector<std::string>& arguments) {
    invocation result;
    result.command = command_kind::poll;
    bool wants_help = false;
    auto positionals = split(arguments, wants_help, [&](const std::vector<std::string>& all,
                                                        std::size_t& i) -> platform::expected<void, usage_error> {
        const std::string_view argument = all[i];
        constexpr std::string_view interval_option = "--pulse-interval";
        if (argument == "--psyche") {
            result.psyche = true;
        } else if (argument == "--setup") {
            result.setup = true;
        } else if (argument == interval_option || argument.starts_with("--pulse-interval=")) {
            std::string_view value;
            if (argument == interval_option) {
                if (i + 1 >= all.size()) return reject("--pulse-interval needs a number of seconds");
                value = all[++i];
            } else {
                value = argument.substr(interval_option.size() + 1);
            }
            const auto interval = parse_seconds(value);
            if (!interval) {
                return reject("invalid --pulse-interval " + quoted(value) +
                              ": expected seconds from 0 to 86400, such as 2 or 0.5");
            }
            result.pulse_interval = *interval;
        } else {
            return reject("unknown option " + quoted(argument) + " for poll");
        }
        return {};
    });
    if (!positionals) return platform::unexpected(positionals.error());
    if (wants_help) return invocation{};
    if (auto id = take_id(*positionals, "poll needs a listener id", result); !id) {
        return platform::unexpected(id.error());
    }
    if (positionals->size() < 2) return reject("poll needs a mode after the listener id: listen");
    if ((*positionals)[1] != "listen") {
        return reject("unknown poll mode " + quoted((*positionals)[1]) + " (the mode is 'listen')");
    }
    if (positionals->size() > 2) return reject("unexpected argument " + quoted((*positionals)[2]) + " for poll");
    return result;
}

platform::expected<invocation, usage_error> parse_send(const std::vector<std::string>& arguments) {
    invocation result;
    result.command = command_kind::send;
    bool wants_help = false;
    auto positionals = split(arguments, wants_help, [](const std::vector<std::string>& all,
                                                       std::size_t i) -> platform::expected<void, usage_error> {
        return reject("unknown option " + quoted(all[i]) + " for send (put '--' before a text that starts with '-')");
    });
    if (!positionals) return platform::unexpected(positionals.error());
    if (wants_help) return invocation{};
    if (auto id = take_id(*positionals, "send needs a listener id and a text", result); !id) {
        return platform::unexpected(id.error());
    }
    if (positionals->size() < 2) return reject("send needs a text after the listener id ('-' reads standard input)");
    if (positionals->size() > 2) {
        return reject("unexpected argument " + quoted((*positionals)[2]) + " for send (quote a text with spaces)");
    }
    result.text = (*positionals)[1];
    result.text_from_stdin = result.text == "-";
    return result;
}

platform::expected<invocation, usage_error> parse_plain(const std::vector<std::string>& arguments,
                                                        command_kind command) {
    for (std::size_t i = 1; i < arguments.size(); ++i) {
        if (is_help_flag(arguments[i])) return invocation{};
        if (looks_like_option(arguments[i])) {
            return reject("unknown option " + quoted(arguments[i]) + " for " + arguments[0]);
        }
        return reject(arguments[0] + " takes no arguments, got " + quoted(arguments[i]));
    }
    invocation result;
    result.command = command;
    return result;
}

}  // namespace

platform::expected<invocation, usage_error> parse_arguments(const std::vector<std::string>& arguments) {
    if (arguments.empty()) return reject("missing command");
    const std::string& command = arguments[0];
    if (command == "help" || is_help_flag(command)) return parse_plain(arguments, command_kind::help);
    if (command == "version" || command == "--version") return parse_plain(arguments, command_kind::version);
    if (command == "list") return parse_plain(arguments, command_kind::list);
    if (command == "whoami") return parse_plain(arguments, command_kind::whoami);
    if (command == "poll") return parse_poll(arguments);
    if (command == "send") return parse_send(arguments);
    if (looks_like_option(command)) return reject("unknown option " + quoted(command));
    return reject("unknown command " + quoted(command));
}

// Checks the characters before the first and last position and the device names, so an id with
// several problems is reported for its first bad character. The later tests can rely on a
// non-empty id of permitted characters.
std::optional<std::string> listener_id_problem(std::string_view id) {
    if (id.empty()) return "it is empty";
    if (id.size() > max_listener_id_length) return "it is longer than 64 characters";
    for (const char c : id) {
        // Plain ASCII ranges, so the answer does not depend on the locale.
        if ((c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '.' || c == '_' || c == '-') continue;
        if (c >= 'A' && c <= 'Z') return "it contains an upper-case letter";
        if (c == '/' || c == '\\') return "it contains a path separator";
        return "it contains " + quoted(std::string_view(&c, 1));
    }
    if (id.front() == '.' || id.front() == '-' || id.front() == '_') return "it starts with " + quoted(id.substr(0, 1));
    if (id.back() == '.') return "it ends with a dot";
    // Names that Windows takes for devices, also with an extension.
    const std::string_view stem = id.substr(0, id.find('.'));
    static constexpr std::string_view devices[] = {"con", "prn", "aux", "nul"};
    if (std::ranges::find(devices, stem) != std::end(devices)) return "it names a device";
    // The stem ends at the first dot, so "com1.log" is refused like "com1", while "com10" and
    // "com" pass.
    if (stem.size() == 4 && (stem.starts_with("com") || stem.starts_with("lpt")) && stem[3] >= '0' && stem[3] <= '9') {
        return "it names a device";
    }
    return std::nullopt;
}

// Works in integers throughout, so no rounding can creep in. Without a point the whole text is the
// integer part. "5." and ".5" are both accepted, "." alone is not, and a second point fails the
// digit test on the fraction.
std::optional<std::chrono::milliseconds> parse_seconds(std::string_view text) {
    const auto point = text.find('.');
    const std::string_view whole = text.substr(0, point);
    const std::string_view fraction = point == std::string_view::npos ? std::string_view() : text.substr(point + 1);
    if (whole.empty() && fraction.empty()) return std::nullopt;
    const auto all_digits = [](std::string_view digits) {
        return std::ranges::all_of(digits, [](char c) { return c >= '0' && c <= '9'; });
    };
    if (!all_digits(whole) || !all_digits(fraction)) return std::nullopt;

    long long seconds = 0;
    for (const char c : whole) {
        seconds = seconds * 10 + (c - '0');
        // Tested after each digit, which keeps `seconds` below ten times the limit plus ten; a
        // long row of digits therefore cannot overflow.
        if (seconds > 86400) return std::nullopt;
    }
    long long milliseconds = seconds * 1000;
    long long scale = 100;
    // The scale runs 100, 10, 1 and then 0, which ends the loop: ".25" adds 2 * 100 + 5 * 10 =
    // 250.
    for (std::size_t i = 0; i < fraction.size() && scale > 0; ++i, scale /= 10) {
        milliseconds += (fraction[i] - '0') * scale;
    }
    // Digits below the millisecond are dropped.
    const std::chrono::milliseconds result(milliseconds);
    // The loop above bounds only the whole seconds; this catches "86400.5", which comes to
    // 86400500 ms.
    if (result > max_pulse_interval) return std::nullopt;
    return result;
}

std::string printable(std::string_view text) {
    std::string out;
    for (const char c : text) {
        // Where char is signed, bytes from 0x80 up are negative and would pass for control bytes;
        // the cast lets UTF-8 text through unchanged.
        const auto byte = static_cast<unsigned char>(c);
        if (byte < 0x20 || byte == 0x7f) {
            char escaped[8];
            std::snprintf(escaped, sizeof escaped, "\\x%02x", byte);
            out += escaped;
        } else {
            out += c;
        }
    }
    return out;
}

}  // namespace tarn
