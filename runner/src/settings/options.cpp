/*
 * Turns the command line and the environment settings into one result: a help request, a failure
 * or the filled-in run options. The arguments are split first; interpret then passes one
 * run_options through a chain of readers, and the first failure returned ends the chain. The order
 * of the readers is part of their contract, since some depend on fields set earlier:
 * options.unstable for shuffling and formats, options.list for the thread count,
 * options.force_run_in_process for isolation. Settings are looked up through the env argument that
 * is handed down to the readers.
 */
#include "settings/options.hpp"

#include <algorithm>
#include <limits>
#include <string_view>
#include <thread>
#include <utility>

#include "report/format_table.hpp"
#include "settings/command_line.hpp"
#include "settings/env_settings.hpp"
#include "settings/help.hpp"
#include "settings/number.hpp"

namespace runner {
namespace {

parse_failure rejected(std::string message) { return {std::move(message)}; }

template <class Value>
struct named_value {
    std::string_view name;
    Value value;
};

constexpr named_value<color_choice> color_names[] = {
    {"auto", color_choice::auto_}, {"always", color_choice::always}, {"never", color_choice::never}};

// `what` is "flag", "option" or "format".
std::string unstable_message(std::string_view name, std::string_view what) {
    return "The \"" + std::string(name) + "\" " + std::string(what) +
           " is only accepted on the nightly compiler with -Z unstable-options";
}

using step_failure = std::optional<parse_failure>;  // set: the run ends with it

// -Z, then the options that need it, in table order.
step_failure read_unstable(const split_line& line, env_lookup env, run_options& options) {
    // The environment is tested before the value, so a misspelt value without the setting gets the
    // nightly message and not "Unrecognized option".
    if (const std::string* value = line.value(option_id::unstable)) {
        if (!read_setting<env_id::unstable>(env)) {
            return rejected("the option `Z` is only accepted on the nightly compiler");
        }
        if (*value != "unstable-options") return rejected("Unrecognized option to `Z`");
        options.unstable = true;
    }
    // The first unstable row that was given names the error: with both --shuffle and --fail-fast
    // the message is about fail-fast, whose row comes earlier.
    if (!options.unstable) {
        for (const option_def& def : option_table) {
            if (def.unstable && line.has(def.id)) {
                return rejected(unstable_message(def.long_name, def.takes_argument() ? "option" : "flag"));
            }
        }
    }
    // All three are unstable rows, so past the loop above they can be true only when
    // options.unstable is set.
    options.force_run_in_process = line.has(option_id::force_run_in_process);
    options.exclude_should_fail = line.has(option_id::exclude_should_fail);
    options.fail_fast = line.has(option_id::fail_fast);
    return std::nullopt;
}

// The settings are read in the order unit, integration, doc, and the first malformed one is
// returned; `enforce` is merely passed on.
expected<time_options, setting_failure> read_time_options(env_lookup env, bool enforce) {
    using std::chrono::milliseconds;
    time_options time;
    time.enforce = enforce;
    // A test of unknown kind has no setting.
    time.thresholds[static_cast<std::size_t>(test_type::unknown)] = {milliseconds(60000), milliseconds(120000)};
    // The parameter is generic so that one lambda takes the result of each setting. Only the outer
    // layer is tested, for a malformed value; the second dereference requires that a successful
    // read holds a threshold.
    const auto set = [&](test_type type, auto threshold) -> expected<void, setting_failure> {
        if (!threshold) return unexpected(threshold.error());
        time.thresholds[static_cast<std::size_t>(type)] = **threshold;
        return {};
    };
    if (auto unit = set(test_type::unit_test, read_setting<env_id::time_unit>(env)); !unit) {
        return unexpected(unit.error());
    }
    if (auto integration = set(test_type::integration_test, read_setting<env_id::time_integration>(env));
        !integration) {
        return unexpected(integration.error());
    }
    if (auto doc = set(test_type::doc_test, read_setting<env_id::time_doctest>(env)); !doc) {
        return unexpected(doc.error());
    }
    return time;
}

// --shuffle and --shuffle-seed, and the settings that stand in for them
// where the options are allowed.
std::variant<std::monostate, parse_failure, setting_failure> read_shuffle(const split_line& line, env_lookup env,
                                                                          run_options& options) {
    options.shuffle = line.has(option_id::shuffle);
    // The option only stores the number here and does not touch options.shuffle.
    if (const std::string* seed = line.value(option_id::shuffle_seed)) {
        const auto number = parse_unsigned(*seed);
        if (!number) {
            return rejected("argument for --shuffle-seed must be a number (error: " + std::string(number.error()) +
                            ")");
        }
        options.shuffle_seed = *number;
    }
    // Without -Z the two settings are not read at all, so a malformed seed in the environment
    // cannot fail an ordinary run.
    if (!options.unstable) return {};
    if (!options.shuffle) options.shuffle = read_setting<env_id::shuffle>(env);
    // A seed from the command line wins, and the setting is then not even parsed.
    if (options.shuffle_seed) return {};
    const auto seed = read_setting<env_id::shuffle_seed>(env);
    if (!seed) return seed.error();
    options.shuffle_seed = *seed;
    return {};
}

// --test-threads, or else (unless listing) the setting, or else the machine.
std::variant<std::monostate, parse_failure> read_test_threads(const split_line& line, env_lookup env,
                                                              run_options& options) {
    const std::string* threads = line.value(option_id::test_threads);
    if (threads == nullptr) {
        // Relies on interpret having filled options.list already. A listing leaves the field at
        // its initial value and cannot trip over a bad setting.
        if (options.list) return {};
        const auto setting = read_setting<env_id::test_threads>(env);
        if (!setting) {
            // A bad setting does not end the parse, unlike a bad --test-threads. The error is
            // stored in place of the count, for whoever reads the field.
            options.test_threads = unexpected(setting.error());
        } else if (*setting) {
            options.test_threads = **setting;
        }
        return {};
    }
    // Limiting the number to the range of size_t is what lets the cast below keep its value.
    const auto number = parse_unsigned(*threads, std::numeric_limits<std::size_t>::max());
    if (!number) {
        return rejected("argument for --test-threads must be a number > 0 (error: " + std::string(number.error()) +
                        ")");
    }
    // Zero parses as a valid number, so it needs a check of its own; "+0" ends up here too.
    if (*number == 0) return rejected("argument for --test-threads must not be 0");
    options.test_threads = static_cast<std::size_t>(*number);
    return {};
}

step_failure read_color_and_format(const split_line& line, run_options& options) {
    if (const std::string* color = line.value(option_id::color)) {
        // The lookup compares whole names and is case-sensitive, so "Always" is rejected.
        const auto* choice = std::ranges::find(color_names, *color, &named_value<color_choice>::name);
        if (choice == std::end(color_names)) {
            return rejected("argument for --color must be auto, always, or never (was " + *color + ")");
        }
        options.color = choice->value;
    }
    if (const std::string* format = line.value(option_id::format)) {
        const report_format* choice = find_format(*format);
        if (choice == nullptr) {
            return rejected("argument for --format must be " + format_choices() + " (was " + *format + ")");
        }
        // Depends on read_unstable having run. Both checks name the text as typed, and an unknown
        // format is reported before an unstable one.
        if (choice->unstable && !options.unstable) return rejected(unstable_message(*format, "format"));
        options.format = choice->name;
    } else if (line.has(option_id::quiet)) {
        // The result is used without a null check, so the format table must keep an entry that
        // "terse" finds.
        options.format = find_format("terse")->name;
    }
    return std::nullopt;
}

// What a distributed test engine asks for. Sharding needs both the count and
// the index; either alone leaves the run whole.
expected<void, setting_failure> read_engine_settings(env_lookup env, run_options& options) {
    // Added to the filters from the command line, not put in their place, so interpret must copy
    // those into options.filters first.
    if (std::optional<std::string> filter = read_setting<env_id::test_filter>(env)) {
        options.filters.push_back(std::move(*filter));
    }
    options.shard_status_file = read_setting<env_id::shard_status_file>(env);
    options.xml_output_file = read_setting<env_id::xml_output_file>(env);
    options.premature_exit_file = read_setting<env_id::premature_exit_file>(env);

    // The index is checked against the count as it was given.
    const std::optional<std::string> total_text = env(env_name(env_id::total_shards));
    const std::optional<std::string> index = read_setting<env_id::shard_index>(env);
    // Leaving before the count is parsed means that a malformed count without an index is no
    // error.
    if (!total_text || !index) return {};
    const auto total = read_setting<env_id::total_shards>(env);
    if (!total) return unexpected(total.error());
    const auto index_number = parse_unsigned(*index, std::numeric_limits<std::size_t>::max());
    // Indexes start at 0: with a count of 4, the values 0 to 3 pass and 4 is refused. Text that is
    // no number gets the same message.
    if (!index_number || *index_number >= **total) {
        return unexpected(setting_failure{std::string(env_name(env_id::shard_index)) + " is `" + *index +
                                          "`, should be a number below " + env_name(env_id::total_shards) + " (" +
                                          *total_text + ")."});
    }
    options.shard = shard_spec{**total, static_cast<std::size_t>(*index_number)};
    return {};
}

// Where the tests run (a worker process, each in a child process of its
// own, or this process), with what time limit; or, in a worker or a child,
// what it runs.
expected<void, setting_failure> read_isolation(env_lookup env, run_options& options) {
    std::optional<std::string> test = read_setting<env_id::isolated_test>(env);
    std::optional<std::string> verdict = read_setting<env_id::isolated_verdict>(env);
    // The verdict setting is shared by both kinds of helper process; the test or the commands tell
    // them apart. The child is checked first, so it wins if all three are set.
    if (test && verdict) {
        options.isolated_child =
            isolated_child_request{std::move(*test), std::move(*verdict), read_setting<env_id::isolated_hint_shown>(env),
                                   read_setting<env_id::isolated_exit_check>(env)};
        return {};
    }
    std::optional<std::string> commands = read_setting<env_id::worker_commands>(env);
    if (commands && verdict) {
        options.worker = worker_request{std::move(*commands), std::move(*verdict),
                                        read_setting<env_id::worker_capture>(env),
                                        read_setting<env_id::isolated_hint_shown>(env)};
        // As for a child, returning here leaves options.isolation untouched and the isolate and
        // time limit settings unread.
        return {};
    }
    const std::optional<std::string> isolate = read_setting<env_id::isolate>(env);
    // Running in this process also drops the time limit, which is not even parsed. Only the exact
    // text "0" turns isolation off.
    if ((isolate && *isolate == "0") || options.force_run_in_process) return {};
    isolation_options isolation;
    // With no setting the tests share a worker process; a setting other than "0" gives each test
    // its own.
    isolation.process_per_test = isolate.has_value();
    const auto limit = read_setting<env_id::test_timeout>(env);
    if (!limit) return unexpected(limit.error());
    if (*limit) {
        // Past a century, as good as none, and far from overflowing a clock.
        constexpr std::size_t longest = std::size_t{100} * 366 * 24 * 60 * 60;
        // The cap is 36600 days of 86400 seconds, 3162240000 in all, which still fits a 32-bit
        // size_t. A limit of 90 stays 90 seconds.
        isolation.time_limit = std::chrono::seconds(std::min(**limit, longest));
    }
    options.isolation = isolation;
    return {};
}

// The tags setting: words separated by commas, each wanted, or unwanted
// when it starts with "-"; blanks around a word do not count.
std::optional<tag_selection> read_tags(env_lookup env) {
    // The value " fast, -slow,,-" gives wanted "fast" and unwanted "slow"; the empty word and the
    // lone dash are dropped.
    const std::optional<std::string> value = read_setting<env_id::tags>(env);
    if (!value) return std::nullopt;
    tag_selection tags;
    std::string_view rest = *value;
    while (!rest.empty()) {
        const std::size_t comma = rest.find(',');
        std::string_view word = rest.substr(0, comma);
        // The last word has no comma, and npos + 1 would wrap to 0 and hand back the same text for
        // ever, hence the separate case.
        rest = comma == std::string_view::npos ? std::string_view() : rest.substr(comma + 1);
        while (!word.empty() && word.front() == ' ') word.remove_prefix(1);
        while (!word.empty() && word.back() == ' ') word.remove_suffix(1);
        // The blanks must be gone by now, or " -slow" would count as a wanted tag.
        const bool unwanted = word.starts_with('-');
        if (unwanted) word.remove_prefix(1);
        if (!word.empty()) (unwanted ? tags.unwanted : tags.wanted).emplace_back(word);
    }
    // A value with nothing but commas, blanks or lone dashes counts as no selection, the same as
    // an unset one.
    if (tags.wanted.empty() && tags.unwanted.empty()) return std::nullopt;
    return tags;
}

// How often failed tests are tried again and the selection runs: the retries
// setting, a number; the repeat setting, "N" or "until-fail:N" with N > 0.
expected<void, setting_failure> read_repetition(env_lookup env, run_options& options) {
    const auto retries = read_setting<env_id::retries>(env);
    if (!retries) return unexpected(retries.error());
    if (*retries) {
        // Where size_t is narrower than 64 bits, a larger number is lowered to its maximum instead
        // of being cut off or rejected.
        options.retries = static_cast<std::size_t>(
            std::min<std::uint64_t>(**retries, std::numeric_limits<std::size_t>::max()));
    }
    options.flaky_fails = read_setting<env_id::flaky_fails>(env);
    const auto repeat = read_setting<env_id::repeat>(env);
    if (!repeat) return unexpected(repeat.error());
    // An unset variable leaves the initial value of options.repeat in place.
    if (*repeat) options.repeat = **repeat;
    return {};
}

// The checks after splitting, in the order that decides which error wins.
parse_result interpret(const split_line& line, const std::vector<std::string>& arguments, env_lookup env) {
    // Help skips every other check.
    if (line.has(option_id::help)) return help_request{help_text(arguments.empty() ? "..." : arguments.front())};

    run_options options;
    options.filters = line.filters;

    // Has to come before the readers that look at options.unstable or
    // options.force_run_in_process.
    if (auto failure = read_unstable(line, env, options)) return *std::move(failure);

    // Either option turns timing on, but only --ensure-time sets `enforce`. Without them the
    // threshold settings go unread, so malformed ones do no harm.
    if (line.has(option_id::report_time) || line.has(option_id::ensure_time)) {
        auto time = read_time_options(env, line.has(option_id::ensure_time));
        if (!time) return time.error();
        options.time = *time;
    }

    auto shuffle = read_shuffle(line, env, options);
    // Shuffling can fail through an option or through a setting, and the two failures are separate
    // alternatives of the result, so each is unpacked on its own.
    if (auto* failure = std::get_if<parse_failure>(&shuffle)) return std::move(*failure);
    if (auto* failure = std::get_if<setting_failure>(&shuffle)) return std::move(*failure);

    options.exact = line.has(option_id::exact);
    options.list = line.has(option_id::list);
    // --skip may be repeated, so the whole list of its values is taken, where value() serves the
    // single ones.
    options.skip = line.given[static_cast<std::size_t>(option_id::skip)];
    options.run_benchmarks = line.has(option_id::bench);
    // --bench alone turns the tests off, --bench with --test runs both kinds, and neither option
    // means tests only.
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

    // Both spellings of the option work, and the setting is consulted only when neither was given.
    options.capture_off = line.has(option_id::nocapture) || line.has(option_id::no_capture) ||
                          read_setting<env_id::nocapture>(env);

    auto threads = read_test_threads(line, env, options);
    if (auto* failure = std::get_if<parse_failure>(&threads)) return std::move(*failure);
    if (auto failure = read_color_and_format(line, options)) return *std::move(failure);

    options.show_output = line.has(option_id::show_output);
    options.tags = read_tags(env);
    // These three readers can fail only through settings, so a mistake in the options checked
    // above is reported ahead of theirs.
    if (auto repetition = read_repetition(env, options); !repetition) return repetition.error();
    if (auto engine = read_engine_settings(env, options); !engine) return engine.error();
    if (auto isolation = read_isolation(env, options); !isolation) return isolation.error();
    return options;
}

}  // namespace

// Read once per process, and kept by the processes forked from it: a test's
// process then does not read it again on every start.
std::size_t machine_thread_count() {
    // The standard lets hardware_concurrency return 0 when the number is unknown; the lower bound
    // of 1 keeps the count usable.
    static const std::size_t count = std::max(1u, std::thread::hardware_concurrency());
    return count;
}

// The first row of the format table is the default, so the table must not be empty and moving its
// rows can change the default.
std::string_view default_report_format() { return report_formats().front().name; }

// An error in splitting wins over everything else, even over --help, because interpret sees only a
// line that was split successfully.
parse_result parse_command_line(const std::vector<std::string>& arguments, env_lookup env) {
    auto split = split_arguments(arguments);
    if (auto* failure = std::get_if<parse_failure>(&split)) return std::move(*failure);
    return interpret(std::get<split_line>(split), arguments, env);
}

// Reads just this one setting, so it can be asked without parsing a command line.
bool backtrace_wanted(env_lookup env) { return read_setting<env_id::backtrace>(env); }

}  // namespace runner
