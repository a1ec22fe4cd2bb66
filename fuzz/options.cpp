// The runner's option parser on arbitrary argument lists and environments:
// it never crashes, every rejection is one of the runner's message shapes
// with its placeholder filled from what was given, and what it accepts keeps
// the rules of the command line (unstable formats and flags only with
// `-Z unstable-options`, no thread count of 0).
//
// Input: two bytes choosing which settings are present, then NUL-separated
// pieces: first the values of the present settings, in the order of
// `settings` below (the user's settings of the table), then the arguments
// after the program path. Every list of options, formats and settings here
// comes from the runner's tables.

#include <algorithm>
#include <array>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "fuzz_check.hpp"
#include "report/format_table.hpp"
#include "settings/env_table.hpp"
#include "settings/option_table.hpp"
#include "settings/options.hpp"

namespace {

using runner::env_id;
using runner::setting_kind;

// The rows the input sets: the user's settings. A test engine's settings
// stay unset here: the engine tests cover them.
constexpr std::size_t user_setting_count =
    std::ranges::count(runner::env_table, runner::setting_audience::user, &runner::env_def::audience);
constexpr auto settings = [] {
    std::array<const runner::env_def*, user_setting_count> rows{};
    std::size_t next = 0;
    for (const runner::env_def& row : runner::env_table) {
        if (row.audience == runner::setting_audience::user) rows[next++] = &row;
    }
    return rows;
}();
// One bit each of the mask, beside the bit of "no program path".
static_assert(settings.size() <= 15);

// Parallel to `settings`. An empty optional is an unset variable, which differs from one set to an
// empty string. It outlives a single input, so the entry point rewrites each slot before parsing.
std::array<std::optional<std::string>, settings.size()> environment;

std::optional<std::string> fake_env(const char* name) {
    for (std::size_t i = 0; i < settings.size(); ++i) {
        if (std::string_view(settings[i]->name) == name) return environment[i];
    }
    const bool known = std::any_of(runner::env_table.begin(), runner::env_table.end(),
                                   [&](const runner::env_def& row) { return std::string_view(row.name) == name; });
    FUZZ_CHECK(known, "the parser read an unknown setting %s", name);
    return std::nullopt;
}

const std::optional<std::string>& setting(const runner::env_def& row) {
    for (std::size_t i = 0; i < settings.size(); ++i) {
        if (settings[i] == &row) return environment[i];
    }
    std::abort();
}

// Matches `text` against `pattern`, where each "{}" stands for any text;
// the texts that the placeholders took go to `holes`.
bool matches(std::string_view text, std::string_view pattern, std::vector<std::string_view>& holes) {
    // Compares the literal text before the first placeholder, then recurses on what follows it for
    // each length the placeholder could take.
    const std::size_t hole = pattern.find("{}");
    // With no placeholder left, the remaining text must match in full; a matching prefix is not
    // enough.
    if (hole == std::string_view::npos) return text == pattern;
    // A text shorter than the literal part compares unequal here, which keeps the subtraction in
    // the loop below from wrapping around.
    if (text.substr(0, hole) != pattern.substr(0, hole)) return false;
    const std::string_view rest = pattern.substr(hole + 2);
    // The decrement happens in the condition, so a text of 3 characters with the hole at 0 starts
    // from 4 and tries 3, 2, 1 and 0; a placeholder may thus be empty. A failed try pops its hole,
    // leaving `holes` as it was.
    for (std::size_t length = text.size() - hole + 1; length-- > 0;) {  // longest first
        holes.push_back(text.substr(hole, length));
        if (matches(text.substr(hole + length), rest, holes)) return true;
        holes.pop_back();
    }
    return false;
}

// Index 0 is skipped because it holds the program path, which is not something a message should
// quote.
bool any_argument_contains(const std::vector<std::string>& arguments, std::string_view piece) {
    for (std::size_t i = 1; i < arguments.size(); ++i) {
        if (arguments[i].find(piece) != std::string::npos) return true;
    }
    return false;
}

bool one_of(std::string_view text, std::initializer_list<std::string_view> choices) {
    for (const std::string_view choice : choices) {
        if (text == choice) return true;
    }
    return false;
}

bool number_message(std::string_view text) {
    return one_of(text, {"cannot parse integer from empty string", "invalid digit found in string",
                         "number too large to fit in target type"});
}

// The row of the option that messages name `text`, or nullptr.
const runner::option_def* option_named(std::string_view text) {
    const auto found = std::ranges::find_if(runner::option_table,
                                            [&](const runner::option_def& def) { return def.name() == text; });
    return found == runner::option_table.end() ? nullptr : &*found;
}

bool unstable_option(std::string_view text, bool flag) {
    const runner::option_def* def = option_named(text);
    return def != nullptr && def->unstable && def->takes_argument() != flag;
}

void check_parse_failure(const std::string& message, const std::vector<std::string>& arguments) {
    std::vector<std::string_view> holes;
    const auto is = [&](std::string_view pattern) {
        holes.clear();
        return matches(message, pattern, holes);
    };
    bool fits = false;
    if (is("Unrecognized option: ''")) {
        // "--=VALUE": a long option with an empty name.
        fits = std::any_of(arguments.begin(), arguments.end(),
                           [](const std::string& argument) { return argument.starts_with("--="); });
    } else if (is("Unrecognized option: '{}'") || is("Argument to option '{}' missing") ||
        is("Option '{}' does not take an argument")) {
        fits = !holes[0].empty() && any_argument_contains(arguments, holes[0]);
    } else if (is("Option '{}' given more than once")) {
        fits = option_named(holes[0]) != nullptr;
    } else if (is("The \"{}\" flag is only accepted on the nightly compiler with -Z unstable-options")) {
        fits = unstable_option(holes[0], true);
    } else if (is("The \"{}\" option is only accepted on the nightly compiler with -Z unstable-options")) {
        fits = unstable_option(holes[0], false);
    } else if (is("The \"{}\" format is only accepted on the nightly compiler with -Z unstable-options")) {
        const runner::report_format* format = runner::find_format(holes[0]);
        fits = format != nullptr && format->unstable;
    } else if (is("argument for --shuffle-seed must be a number (error: {})") ||
               is("argument for --test-threads must be a number > 0 (error: {})")) {
        fits = number_message(holes[0]);
    } else if (is("argument for --color must be auto, always, or never (was {})") ||
               is("argument for --format must be " + runner::format_choices() + " (was {})")) {
        fits = holes[0].empty() || any_argument_contains(arguments, holes[0]);
    } else {
        fits = one_of(message, {"the option `Z` is only accepted on the nightly compiler",
                                "Unrecognized option to `Z`",
                                "the options --include-ignored and --ignored are mutually exclusive",
                                "argument for --test-threads must not be 0"});
    }
    FUZZ_CHECK(fits, "unexpected rejection: %s", message.c_str());
}

// Whether `message` is `head`, the setting's name, `middle` and then its
// value (or, with `part_of_value`, a piece of it).
bool names_the_setting(const std::string& message, const runner::env_def& row, std::string_view head,
                       std::string_view middle, bool part_of_value = false) {
    const std::optional<std::string>& value = setting(row);
    if (!value) return false;
    const std::string start = std::string(head) + row.name + std::string(middle);
    if (!message.starts_with(start)) return false;
    const std::string_view rest = std::string_view(message).substr(start.size());
    return part_of_value ? value->find(rest) != std::string::npos : rest == *value;
}

// Whether `message` is "NAME is `VALUE`" and `tail` for the set setting.
bool value_shape(const std::string& message, const runner::env_def& row, std::string_view tail) {
    const std::optional<std::string>& value = setting(row);
    return value && message == std::string(row.name) + " is `" + *value + "`" + std::string(tail);
}

// Whether `message` is one that the kind of a set setting fails with.
bool fails_by_kind(const std::string& message, const runner::env_def& row) {
    switch (row.kind) {
    case setting_kind::positive_integer:
        return value_shape(message, row, ", should be a positive integer.");
    case setting_kind::number:
        return value_shape(message, row, ", should be a number.");
    case setting_kind::rounds:
        return value_shape(message, row, ", should be a positive integer or until-fail: and one.");
    case setting_kind::threshold:
        return names_the_setting(message, row, "Duration variable ",
                                 " expected to have 2 numbers separated by comma, but got ") ||
               names_the_setting(message, row, "Duration value in variable ", " is expected to be a number, but got ",
                                 true) ||
               (setting(row) && message == "Test execution warn time should be less or equal to the critical time");
    default:
        return false;  // a switch, a presence or a text cannot fail
    }
}

// Each shape is built from every setting it may name, rather than matched
// with placeholders: a value may hold the text between them.
void check_setting_failure(const std::string& message) {
    const bool fits =
        std::ranges::any_of(settings, [&](const runner::env_def* row) { return fails_by_kind(message, *row); });
    FUZZ_CHECK(fits, "unexpected setting failure: %s", message.c_str());
}

void check_options(const runner::run_options& options) {
    if (!options.unstable) {
        FUZZ_CHECK(!runner::find_format(options.format)->unstable, "an unstable format without -Z unstable-options");
        FUZZ_CHECK(!options.time && !options.shuffle && !options.shuffle_seed && !options.fail_fast &&
                       !options.force_run_in_process && !options.exclude_should_fail,
                   "an unstable option without -Z unstable-options");
    }
    // The test-threads setting, read when the command line gives no count,
    // may have failed: the run reports that when it needs the count.
    if (!options.test_threads) {
        check_setting_failure(options.test_threads.error().message);
    } else {
        FUZZ_CHECK(*options.test_threads > 0, "a thread count of 0");
    }
    FUZZ_CHECK(options.run_tests || options.run_benchmarks, "neither tests nor benchmarks run");
    if (options.time) {
        for (const auto& threshold : options.time->thresholds) {
            FUZZ_CHECK(threshold.warn <= threshold.critical, "warn time above critical time");
        }
    }
    FUZZ_CHECK(!options.isolated_child, "an isolated child without its private settings");
    FUZZ_CHECK(!options.isolation || !options.isolation->time_limit || options.isolation->time_limit->count() > 0,
               "a time limit of 0");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size < 2) return 0;
    const unsigned mask = data[0] | (data[1] << 8);
    std::vector<std::string> pieces = fuzz::split_at_nul(fuzz::as_text(data + 2, size - 2));
    std::size_t next = 0;
    for (std::size_t i = 0; i < settings.size(); ++i) {
        environment[i].reset();
        if ((mask & (1u << i)) != 0) environment[i] = next < pieces.size() ? pieces[next++] : std::string();
    }
    std::vector<std::string> arguments;
    // Now and then no program path at all, as a process may be started.
    if ((mask & 0x8000u) == 0 || next < pieces.size()) arguments.emplace_back("prog");
    arguments.insert(arguments.end(), pieces.begin() + static_cast<std::ptrdiff_t>(next), pieces.end());

    const runner::parse_result result = runner::parse_command_line(arguments, fake_env);
    if (const auto* help = std::get_if<runner::help_request>(&result)) {
        const std::string usage = std::string("Usage: ") + (arguments.empty() ? "..." : "prog") +
                                  " [OPTIONS] [FILTERS...]\n";
        FUZZ_CHECK(help->text.starts_with(usage), "the help does not start with the usage line");
    } else if (const auto* rejection = std::get_if<runner::parse_failure>(&result)) {
        check_parse_failure(rejection->message, arguments);
    } else if (const auto* failure = std::get_if<runner::setting_failure>(&result)) {
        check_setting_failure(failure->message);
    } else {
        check_options(std::get<runner::run_options>(result));
    }
    return 0;
}
