/*
 * Turns the command line and the environment into run options, a help request or a failure, in two
 * passes. The splitter sorts the arguments into option occurrences and filters, judging only
 * names, repeats and missing or surplus arguments. Then interpret checks the values group by group
 * and lets environment settings add to them. The first failure ends the parse, so the order of the
 * checks decides which message appears; only a bad test-threads setting is stored in the options
 * instead. The unstable switch has to be read before the other groups, because they consult it
 * before accepting their options.
 */
#include "options.hpp"

#include <algorithm>
#include <limits>
#include <string_view>
#include <utility>

#include "help.hpp"
#include "option_table.hpp"
#include "runner/expected.hpp"

namespace runner {
namespace {

// An unsigned decimal number of the command line or the environment: an
// optional leading '+', then decimal digits, nothing else. The value, or the
// message that says why the text is not a number <= max.
expected<std::uint64_t, std::string_view> parse_unsigned(
    std::string_view text, std::uint64_t max = std::numeric_limits<std::uint64_t>::max()) {
    if (text.empty()) return unexpected(std::string_view("cannot parse integer from empty string"));
    std::string_view digits = text;
    // front() needs a nonempty text, which the check above guarantees. One sign is dropped, so
    // "+7" gives 7 while "++7" and "-7" fail as bad digits.
    if (digits.front() == '+') digits.remove_prefix(1);
    // A lone "+" is not empty text, so it counts as a bad digit.
    if (digits.empty()) return unexpected(std::string_view("invalid digit found in string"));
    std::uint64_t value = 0;
    for (const char c : digits) {
        if (c < '0' || c > '9') return unexpected(std::string_view("invalid digit found in string"));
        const auto digit = static_cast<std::uint64_t>(c - '0');
        // Tests before multiplying, so that value * 10 + digit can neither wrap nor pass max. With
        // max 255 and value 25, digit 5 gives (255 - 5) / 10 = 25 and is accepted, digit 6 gives
        // 24 and is refused. max must be at least 9, or max - digit could wrap.
        if (value > (max - digit) / 10) {
            return unexpected(std::string_view("number too large to fit in target type"));
        }
        value = value * 10 + digit;
    }
    return value;
}

// The command line split into options and filters; no value checked yet.
struct split_line {
    // One entry per occurrence: the argument, or "" for a flag.
    std::array<std::vector<std::string>, option_table.size()> given;
    std::vector<std::string> filters;

    // `given` is indexed by the numeric value of option_id, so each id must stay below the size of
    // option_table. A flag counts as present because its "" entry makes the vector nonempty.
    bool has(option_id id) const { return !given[static_cast<std::size_t>(id)].empty(); }
    // Gives the first occurrence only; an option whose repeats all matter has to read `given`
    // itself, as interpret does for skip. The pointer leads into this split_line and is valid only
    // as long as that lives unchanged.
    const std::string* value(option_id id) const {
        const auto& values = given[static_cast<std::size_t>(id)];
        return values.empty() ? nullptr : &values.front();
    }
};

parse_failure rejected(std::string message) { return {std::move(message)}; }

std::string quoted(std::string_view text) { return "'" + std::string(text) + "'"; }

// Options without a long form (an empty long name) are never matched by
// "--NAME": "--=x" is an unknown option like any other.
const option_def* find_long(std::string_view name) {
    // The search for an empty name may well hit an entry without a long form; the test on
    // name.empty() below discards that hit.
    const auto found = std::ranges::find(option_table, name, &option_def::long_name);
    return name.empty() || found == option_table.end() ? nullptr : &*found;
}

const option_def* find_short(char name) {
    const auto found = std::ranges::find(option_table, name, &option_def::short_name);
    return found == option_table.end() ? nullptr : &*found;
}

// Bytes of the UTF-8 character that `lead` starts, so that an unknown short
// option is quoted whole.
std::size_t character_length(char lead) {
    // char may be signed, and a lead byte such as 0xC3 would then be negative and fail all the
    // comparisons. As unsigned it is at least 0xC0 and gives 2, the length of "é" (C3 A9).
    const auto byte = static_cast<unsigned char>(lead);
    if (byte >= 0xF0) return 4;
    if (byte >= 0xE0) return 3;
    if (byte >= 0xC0) return 2;
    return 1;
}

// Walks the arguments once with the cursor next_, which run() and record_next_argument() both
// advance, so an argument taken as an option's value is not examined again as an option or filter.
// It refers to the caller's vector, which must outlive it, and run() moves line_ out, so an
// instance serves for one run.
class splitter {
public:
    explicit splitter(const std::vector<std::string>& arguments) : arguments_(arguments) {}

    std::variant<split_line, parse_failure> run() {
        bool options_ended = false;
        // Element 0 is the program's name and is skipped. An empty vector is fine too: 1 < 0 is
        // false and the result has no options and no filters.
        for (next_ = 1; next_ < arguments_.size();) {
            const std::string& argument = arguments_[next_++];
            std::optional<parse_failure> failure;
            // A lone "-" and an empty argument are filters, and the size test also protects the
            // reads of argument[0] and argument[1]. options_ended comes first, so that a second
            // "--" is a filter as well.
            if (options_ended || argument.size() < 2 || argument[0] != '-') {
                line_.filters.push_back(argument);
            } else if (argument == "--") {
                options_ended = true;
            } else if (argument[1] == '-') {
                failure = long_option(std::string_view(argument).substr(2));
            } else {
                failure = short_options(std::string_view(argument).substr(1));
            }
            if (failure) return *std::move(failure);
        }
        return std::move(line_);
    }

private:
    std::optional<parse_failure> long_option(std::string_view text) {
        const std::size_t equals = text.find('=');
        // Without '=' the position is npos and substr takes the whole text. Only the first '='
        // splits: "--logfile=a=b" has the name "logfile" and the value "a=b".
        const std::string_view name = text.substr(0, equals);
        const option_def* def = find_long(name);
        if (def == nullptr) return rejected("Unrecognized option: " + quoted(name));
        // An '=' settles where the value is, even when nothing follows it: "--format=" records an
        // empty value and leaves the next argument alone, and a flag written with '=' is refused.
        if (equals != std::string_view::npos) {
            if (!def->takes_argument()) return rejected("Option " + quoted(name) + " does not take an argument");
            return record(*def, std::string(text.substr(equals + 1)));
        }
        return def->takes_argument() ? record_next_argument(*def, name) : record(*def, {});
    }

    // "-hq" is -h and -q; an option with an argument takes the rest of the
    // text, or else the next argument.
    std::optional<parse_failure> short_options(std::string_view text) {
        for (std::size_t at = 0; at < text.size(); ++at) {
            const option_def* def = find_short(text[at]);
            if (def == nullptr) {
                return rejected("Unrecognized option: " + quoted(text.substr(at, character_length(text[at]))));
            }
            if (!def->takes_argument()) {
                if (auto failure = record(*def, {})) return failure;
                continue;
            }
            // With an x that takes an argument, "-xyz" records "yz" and y and z are not looked up
            // as options. An '=' gets no special treatment here: "-x=3" records "=3".
            const std::string_view rest = text.substr(at + 1);
            if (!rest.empty()) return record(*def, std::string(rest));
            return record_next_argument(*def, text.substr(at, 1));
        }
        return std::nullopt;
    }

    // Takes the next argument whatever it looks like, even "--" or one with a leading dash.
    // `typed` is the spelling the user chose, for the message.
    std::optional<parse_failure> record_next_argument(const option_def& def, std::string_view typed) {
        if (next_ >= arguments_.size()) return rejected("Argument to option " + quoted(typed) + " missing");
        return record(def, arguments_[next_++]);
    }

    std::optional<parse_failure> record(const option_def& def, std::string value) {
        auto& values = line_.given[static_cast<std::size_t>(def.id)];
        // Flags are caught as well, since their first occurrence stored "". The message uses the
        // table's name for the option, because the two occurrences may have been typed in
        // different forms.
        if (!values.empty() && !def.repeatable) {
            return rejected("Option " + quoted(def.name()) + " given more than once");
        }
        values.push_back(std::move(value));
        return std::nullopt;
    }

    const std::vector<std::string>& arguments_;
    // Index of the first argument not yet consumed.
    std::size_t next_ = 1;
    split_line line_;
};

template <class Value>
struct named_value {
    std::string_view name;
    Value value;
};

// The message for a bad --color spells these names out by hand, so a change here needs one there.
constexpr named_value<color_choice> color_names[] = {
    {"auto", color_choice::auto_}, {"always", color_choice::always}, {"never", color_choice::never}};

// "a, b, c or d": the formats, as the message of a bad --format names them.
std::string format_choices() {
    std::string choices;
    for (std::size_t i = 0; i < report_formats.size(); ++i) {
        // With four formats, indexes 1 and 2 get ", " and index 3 gets " or ", because 3 + 1 < 4
        // is false.
        if (i > 0) choices += i + 1 < report_formats.size() ? ", " : " or ";
        choices += report_formats[i].name;
    }
    return choices;
}

// `what` is "flag", "option" or "format".
std::string unstable_message(std::string_view name, std::string_view what = "flag") {
    return "The \"" + std::string(name) + "\" " + std::string(what) +
           " is only accepted on the nightly compiler with -Z unstable-options";
}

// "WARN,CRITICAL" in milliseconds, or the default pair when unset.
expected<time_threshold, setting_failure> read_threshold(env_lookup env, const char* name, time_threshold fallback) {
    const std::optional<std::string> value = env(name);
    // Only an unset variable falls back to the default. One that is set but empty has no comma and
    // fails below.
    if (!value) return fallback;
    const std::size_t comma = value->find(',');
    if (comma == std::string::npos) {
        return unexpected(setting_failure{"Duration variable " + std::string(name) +
                                          " expected to have 2 numbers separated by comma, but got " + *value});
    }
    // The bound keeps the later cast to the signed tick type free of overflow: a larger number is
    // refused by parse_unsigned.
    constexpr auto max_ms = static_cast<std::uint64_t>(std::chrono::milliseconds::max().count());
    std::chrono::milliseconds parts[2];
    // Splits at the first comma, so "1,2,3" leaves "2,3" as the second part, which fails as a
    // number. Spaces are not trimmed either: "50, 100" is an error.
    const std::string_view texts[2] = {std::string_view(*value).substr(0, comma),
                                       std::string_view(*value).substr(comma + 1)};
    for (int i = 0; i < 2; ++i) {
        const auto number = parse_unsigned(texts[i], max_ms);
        if (!number) {
            return unexpected(setting_failure{"Duration value in variable " + std::string(name) +
                                              " is expected to be a number, but got " + std::string(texts[i])});
        }
        parts[i] = std::chrono::milliseconds(static_cast<std::chrono::milliseconds::rep>(*number));
    }
    if (parts[0] > parts[1]) {
        return unexpected(setting_failure{"Test execution warn time should be less or equal to the critical time"});
    }
    return time_threshold{parts[0], parts[1]};
}

expected<time_options, setting_failure> read_time_options(env_lookup env, bool enforce) {
    using std::chrono::milliseconds;
    time_options time;
    time.enforce = enforce;
    time.thresholds = {{
        {milliseconds(50), milliseconds(100)},       // unit
        {milliseconds(500), milliseconds(1000)},     // integration
        {milliseconds(500), milliseconds(1000)},     // doc
        {milliseconds(60000), milliseconds(120000)}  // unknown: no setting
    }};
    // The order must be that of the first three thresholds, since the loop pairs names and
    // defaults by index. The fourth entry is left at its default.
    const char* names[] = {env_name(env_id::time_unit), env_name(env_id::time_integration), env_name(env_id::time_doctest)};
    for (std::size_t i = 0; i < 3; ++i) {
        auto threshold = read_threshold(env, names[i], time.thresholds[i]);
        if (!threshold) return unexpected(threshold.error());
        time.thresholds[i] = *threshold;
    }
    return time;
}

// Unset and "0" mean no; anything else means yes, including an empty value and "false".
bool set_and_not_zero(const std::optional<std::string>& value) { return value && *value != "0"; }

using step_failure = std::optional<parse_failure>;  // set: the run ends with it

// Must run before the other readers, which rely on options.unstable. The environment variable
// alone enables nothing: it only permits the -Z option, and any value, even an empty one, will do.
step_failure read_unstable(const split_line& line, env_lookup env, run_options& options) {
    if (const std::string* value = line.value(option_id::unstable)) {
        if (!env(env_name(env_id::unstable))) return rejected("the option `Z` is only accepted on the nightly compiler");
        if (*value != "unstable-options") return rejected("Unrecognized option to `Z`");
        options.unstable = true;
    }
    if (!options.unstable) {
        // When several of these are given without the switch, the first in this list is the one
        // reported. Shuffling and formats are checked in their own readers.
        for (const option_id id : {option_id::force_run_in_process, option_id::exclude_should_fail,
                                   option_id::fail_fast, option_id::report_time, option_id::ensure_time}) {
            if (line.has(id)) return rejected(unstable_message(option(id).long_name));
        }
    }
    options.force_run_in_process = line.has(option_id::force_run_in_process);
    options.exclude_should_fail = line.has(option_id::exclude_should_fail);
    options.fail_fast = line.has(option_id::fail_fast);
    return std::nullopt;
}

step_failure read_shuffle(const split_line& line, run_options& options) {
    options.shuffle = line.has(option_id::shuffle);
    if (options.shuffle && !options.unstable) return rejected(unstable_message("shuffle"));
    // A seed is accepted without --shuffle and stored just the same; it does not turn shuffling on
    // here.
    if (const std::string* seed = line.value(option_id::shuffle_seed)) {
        if (!options.unstable) {
            return rejected(unstable_message("shuffle-seed", "option"));
        }
        const auto number = parse_unsigned(*seed);
        if (!number) {
            return rejected("argument for --shuffle-seed must be a number (error: " + std::string(number.error()) +
                            ")");
        }
        options.shuffle_seed = *number;
    }
    return std::nullopt;
}

// The shuffle settings, which stand in for the options only where those are
// allowed.
expected<void, setting_failure> read_shuffle_settings(env_lookup env, run_options& options) {
    // Without the switch the variables are ignored rather than refused, so even a malformed seed
    // in the environment causes no error.
    if (!options.unstable) return {};
    if (!options.shuffle) options.shuffle = set_and_not_zero(env(env_name(env_id::shuffle)));
    // A seed from the command line wins, and the variable is then not even read, so a bad value in
    // it goes unreported.
    if (options.shuffle_seed) return {};
    if (const std::optional<std::string> seed = env(env_name(env_id::shuffle_seed))) {
        const auto number = parse_unsigned(*seed);
        if (!number) {
            return unexpected(setting_failure{std::string(env_name(env_id::shuffle_seed)) + " is `" + *seed +
                                              "`, should be a number."});
        }
        options.shuffle_seed = *number;
    }
    return {};
}

step_failure read_test_threads(const split_line& line, run_options& options) {
    const std::string* threads = line.value(option_id::test_threads);
    if (threads == nullptr) return std::nullopt;
    // Limiting the number to size_t makes the cast below lossless on platforms where size_t is
    // narrower than 64 bits.
    const auto number = parse_unsigned(*threads, std::numeric_limits<std::size_t>::max());
    if (!number) {
        return rejected("argument for --test-threads must be a number > 0 (error: " + std::string(number.error()) +
                        ")");
    }
    if (*number == 0) return rejected("argument for --test-threads must not be 0");
    options.test_threads = static_cast<std::size_t>(*number);
    return std::nullopt;
}

step_failure read_color_and_format(const split_line& line, run_options& options) {
    if (const std::string* color = line.value(option_id::color)) {
        const auto* choice = std::ranges::find(color_names, *color, &named_value<color_choice>::name);
        if (choice == std::end(color_names)) {
            return rejected("argument for --color must be auto, always, or never (was " + *color + ")");
        }
        options.color = choice->value;
    }
    // An explicit --format wins over --quiet. With neither, options.format keeps the value it had.
    if (const std::string* format = line.value(option_id::format)) {
        const report_format* choice = find_format(*format);
        if (choice == nullptr) {
            return rejected("argument for --format must be " + format_choices() + " (was " + *format + ")");
        }
        if (choice->unstable && !options.unstable) {
            return rejected(unstable_message(*format, "format"));
        }
        options.format = choice;
    } else if (line.has(option_id::quiet)) {
        // "terse" must remain a name that find_format knows: it returns null for others, and this
        // result is not checked.
        options.format = find_format("terse");
    }
    return std::nullopt;
}

// The value of setting `id`, which must be a positive integer.
expected<std::size_t, setting_failure> positive_setting(env_id id, const std::string& value) {
    const auto number = parse_unsigned(value, std::numeric_limits<std::size_t>::max());
    // Zero, an empty text, stray characters and a number too large for size_t all end in the same
    // message.
    if (number && *number > 0) return static_cast<std::size_t>(*number);
    return unexpected(
        setting_failure{std::string(env_name(id)) + " is `" + value + "`, should be a positive integer."});
}

// Makes a variable that is set but empty count as unset, so that it yields neither a filter nor an
// empty path.
std::optional<std::string> nonempty(std::optional<std::string> value) {
    if (value && value->empty()) return std::nullopt;
    return value;
}

// The test-threads setting: absent, or a positive integer.
expected<std::optional<std::size_t>, setting_failure> threads_setting(env_lookup env) {
    const std::optional<std::string> value = env(env_name(env_id::test_threads));
    if (!value) return std::optional<std::size_t>();
    const auto threads = positive_setting(env_id::test_threads, *value);
    if (!threads) return unexpected(threads.error());
    return std::optional<std::size_t>(*threads);
}

// What a distributed test engine asks for. Sharding needs both the count and
// the index; either alone leaves the run whole.
expected<void, setting_failure> read_engine_settings(env_lookup env, run_options& options) {
    // Adds to the filters of the command line instead of replacing them.
    if (std::optional<std::string> filter = nonempty(env(env_name(env_id::test_filter)))) {
        options.filters.push_back(std::move(*filter));
    }
    options.shard_status_file = nonempty(env(env_name(env_id::shard_status_file)));
    options.xml_output_file = nonempty(env(env_name(env_id::xml_output_file)));
    options.premature_exit_file = nonempty(env(env_name(env_id::premature_exit_file)));

    const std::optional<std::string> total = env(env_name(env_id::total_shards));
    const std::optional<std::string> index = env(env_name(env_id::shard_index));
    // Returns before parsing, so a malformed count or index that stands alone is not reported.
    if (!total || !index) return {};
    const auto total_number = positive_setting(env_id::total_shards, *total);
    if (!total_number) return unexpected(total_number.error());
    const auto index_number = parse_unsigned(*index, std::numeric_limits<std::size_t>::max());
    // The index counts from 0: with a total of 4, 0 to 3 are accepted and 4 is refused. The total
    // is at least 1 here, so some index is valid.
    if (!index_number || *index_number >= *total_number) {
        return unexpected(setting_failure{std::string(env_name(env_id::shard_index)) + " is `" + *index +
                                          "`, should be a number below " + env_name(env_id::total_shards) + " (" +
                                          *total + ")."});
    }
    options.shard = shard_spec{*total_number, static_cast<std::size_t>(*index_number)};
    return {};
}

// Where the tests run (a worker process, each in a child process of its
// own, or this process), with what time limit; or, in a worker or a child,
// what it runs.
expected<void, setting_failure> read_isolation(env_lookup env, run_options& options) {
    std::optional<std::string> test = env(env_name(env_id::isolated_test));
    std::optional<std::string> verdict = env(env_name(env_id::isolated_verdict));
    // A child is recognised before a worker, and each needs its verdict setting too. Both return
    // early, so the isolate and timeout settings are not read there and options.isolation is not
    // assigned.
    if (test && verdict) {
        options.isolated_child = isolated_child_request{std::move(*test), std::move(*verdict),
                                                        set_and_not_zero(env(env_name(env_id::isolated_hint_shown)))};
        return {};
    }
    std::optional<std::string> commands = env(env_name(env_id::worker_commands));
    if (commands && verdict) {
        // verdict still holds its value here: the move above happens only in the branch that
        // returns.
        options.worker = worker_request{std::move(*commands), std::move(*verdict),
                                        set_and_not_zero(env(env_name(env_id::worker_capture))),
                                        set_and_not_zero(env(env_name(env_id::isolated_hint_shown)))};
        return {};
    }
    const std::optional<std::string> isolate = env(env_name(env_id::isolate));
    if ((isolate && *isolate == "0") || options.force_run_in_process) return {};
    isolation_options isolation;
    // The setting has three outcomes: unset gives a shared worker process, "0" has already
    // returned to run in this process, and any other value, even an empty one, gives a process per
    // test.
    isolation.process_per_test = isolate.has_value();
    if (const std::optional<std::string> limit = env(env_name(env_id::test_timeout))) {
        const auto seconds = positive_setting(env_id::test_timeout, *limit);
        if (!seconds) return unexpected(seconds.error());
        // Past a century, as good as none, and far from overflowing a clock.
        constexpr std::size_t longest = std::size_t{100} * 366 * 24 * 60 * 60;
        // A limit of 30 stays 30, while anything above 36600 days becomes 3162240000 seconds.
        isolation.time_limit = std::chrono::seconds(std::min(*seconds, longest));
    }
    options.isolation = isolation;
    return {};
}

// The checks after splitting, in the order that decides which error wins.
parse_result interpret(const split_line& line, const std::vector<std::string>& arguments, env_lookup env) {
    // Help skips every other check.
    if (line.has(option_id::help)) return help_request{help_text(arguments.empty() ? "..." : arguments.front())};

    run_options options;
    options.filters = line.filters;

    if (auto failure = read_unstable(line, env, options)) return *std::move(failure);

    // The duration variables are read only when one of these options is given, so a malformed one
    // does no harm otherwise. --ensure-time is enough by itself and also sets enforce.
    if (line.has(option_id::report_time) || line.has(option_id::ensure_time)) {
        auto time = read_time_options(env, line.has(option_id::ensure_time));
        if (!time) return time.error();
        options.time = *time;
    }

    // The command line goes first, so that the settings can see what it left open.
    if (auto failure = read_shuffle(line, options)) return *std::move(failure);
    if (auto settings = read_shuffle_settings(env, options); !settings) return settings.error();

    options.exact = line.has(option_id::exact);
    options.list = line.has(option_id::list);
    // Takes all occurrences, where value() would give just the first.
    options.skip = line.given[static_cast<std::size_t>(option_id::skip)];
    options.run_benchmarks = line.has(option_id::bench);
    // Neither option runs tests only, --bench alone runs benchmarks only, and --bench with --test
    // runs both.
    options.run_tests = !options.run_benchmarks || line.has(option_id::test);
    if (const std::string* path = line.value(option_id::logfile)) options.logfile = *path;

    const bool include_ignored = line.has(option_id::include_ignored);
    const bool only_ignored = line.has(option_id::ignored);
    if (include_ignored && only_ignored) {
        return rejected("the options --include-ignored and --ignored are mutually exclusive");
    }
    options.ignored = include_ignored ? ignored_handling::also
                      : only_ignored  ? ignored_handling::only
                                      : ignored_handling::no;

    options.capture_off = line.has(option_id::nocapture) || line.has(option_id::no_capture) ||
                          set_and_not_zero(env(env_name(env_id::nocapture)));

    if (auto failure = read_test_threads(line, options)) return *std::move(failure);
    // A bad setting does not end the parse here: the failure is stored in the options along with
    // the rest. The setting is not read for --list or when the option was given.
    if (!line.has(option_id::test_threads) && !options.list) options.test_threads = threads_setting(env);
    if (auto failure = read_color_and_format(line, options)) return *std::move(failure);

    options.show_output = line.has(option_id::show_output);
    // Must come after options.filters was assigned from the line, or that assignment would drop
    // the filter added here.
    if (auto engine = read_engine_settings(env, options); !engine) return engine.error();
    // Depends on force_run_in_process, which read_unstable has set by now.
    if (auto isolation = read_isolation(env, options); !isolation) return isolation.error();
    return options;
}

}  // namespace

parse_result parse_command_line(const std::vector<std::string>& arguments, env_lookup env) {
    // `split` owns the strings that interpret reads through pointers, so it has to live until that
    // call returns.
    auto split = splitter(arguments).run();
    if (auto* failure = std::get_if<parse_failure>(&split)) return std::move(*failure);
    return interpret(std::get<split_line>(split), arguments, env);
}

bool backtrace_wanted(env_lookup env) { return set_and_not_zero(env(env_name(env_id::backtrace))); }

}  // namespace runner
