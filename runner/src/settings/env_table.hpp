#pragma once
// The environment settings the runner reads: one table (the ids are in
// env_id.hpp, for the code that only names a setting), a row each with
// the setting's name, how its value reads, what an unset one stands for and
// what it does. The parser reads them by id (env_settings.hpp), and the help
// texts name them by key as "${key}", which expand_env_names turns into the
// setting's name.

#include <array>
#include <cstddef>
#include <string>
#include <string_view>

#include "runner/engine_settings.hpp"
#include "settings/env_id.hpp"

namespace runner {

// How a setting's value reads, and what a malformed one fails with.
enum class setting_kind {
    switch_,           // on when set to any text but "0"
    presence,          // on when set, to any text
    positive_integer,  // "{} is `{}`, should be a positive integer."
    number,            // an unsigned 64-bit number: "{} is `{}`, should be a number."
    threshold,         // "WARN,CRITICAL" in milliseconds (the duration messages)
    rounds,            // "N" or "until-fail:N", N > 0: "{} is `{}`, should be a positive integer or until-fail: and one."
    text,              // any text, as it is
    nonempty_text,     // any text; empty counts as unset
};

// Who sets it: the runner's user, a distributed test engine, or the
// runner itself for the isolated children it starts.
enum class setting_audience { user, engine, internal };

struct env_def {
    env_id id;
    std::string_view key;  // as help texts name it
    const char* name;
    setting_kind kind;
    std::string_view help;  // what it does, as the README's tables say
    // The value an unset setting stands for, read like a set one; empty: none.
    std::string_view fallback = {};
    setting_audience audience = setting_audience::user;
    // Whether an isolated child keeps it: the run's settings apply once, in
    // the parent; what the test's own body reads stays.
    bool isolated_child_reads = false;
    // Whether the help names it. The settings of isolation are the README's
    // alone, since the help stays as the runner has always printed it; the
    // internal ones are documented nowhere.
    bool in_help = true;
};

inline constexpr auto env_table = [] {
    using enum setting_kind;
    using enum setting_audience;
    return std::array<env_def, static_cast<std::size_t>(env_id::count)>{{
    {env_id::test_threads, "test_threads", "HARNESS_TEST_THREADS", positive_integer,
     "tests run at once, when `--test-threads` is not given"},
    {env_id::nocapture, "nocapture", "HARNESS_NOCAPTURE", switch_, "output capture off, as `--no-capture`"},
    {env_id::unstable, "unstable", "HARNESS_UNSTABLE", presence, "allows `-Z unstable-options`"},
    {env_id::shuffle, "shuffle", "HARNESS_SHUFFLE", switch_, "shuffle, and its seed, with unstable options allowed"},
    {env_id::shuffle_seed, "shuffle_seed", "HARNESS_SHUFFLE_SEED", number,
     "shuffle, and its seed, with unstable options allowed"},
    {env_id::time_unit, "time_unit", "HARNESS_TIME_UNIT", threshold,
     "time thresholds of `--report-time` and `--ensure-time`", "50,100"},
    {env_id::time_integration, "time_integration", "HARNESS_TIME_INTEGRATION", threshold,
     "time thresholds of `--report-time` and `--ensure-time`", "500,1000"},
    {env_id::time_doctest, "time_doctest", "HARNESS_TIME_DOCTEST", threshold,
     "time thresholds of `--report-time` and `--ensure-time`", "500,1000"},
    {env_id::backtrace, "backtrace", "HARNESS_BACKTRACE", switch_, "failure reports show a backtrace", {}, user,
     true},
    {env_id::total_shards, "total_shards", "TEST_TOTAL_SHARDS", positive_integer, "run one shard", {}, engine},
    {env_id::shard_index, "shard_index", "TEST_SHARD_INDEX", text, "run one shard", {}, engine},
    {env_id::shard_status_file, "shard_status_file", "TEST_SHARD_STATUS_FILE", nonempty_text,
     "created at the start, to say that the executable shards", {}, engine},
    {env_id::xml_output_file, "xml_output_file", "XML_OUTPUT_FILE", nonempty_text,
     "the JUnit document is written to this file too", {}, engine},
    {env_id::test_filter, "test_filter", "TESTBRIDGE_TEST_ONLY", nonempty_text,
     "one more filter, as if given on the command line", {}, engine},
    {env_id::premature_exit_file, "premature_exit_file", "TEST_PREMATURE_EXIT_FILE", nonempty_text,
     "created when the run starts and removed when it ends normally", {}, engine},
    {env_id::test_tmpdir, "test_tmpdir", test_tmpdir_env, nonempty_text,
     "where the suite's temporary directories go", {}, engine, true},
    {env_id::isolate, "isolate", "HARNESS_ISOLATE", text, "where the tests run", {}, user, false, false},
    {env_id::test_timeout, "test_timeout", "HARNESS_TEST_TIMEOUT", positive_integer,
     "a test still running after that long is ended", {}, user, false, false},
    {env_id::isolated_test, "isolated_test", "HARNESS_ISOLATED_TEST", text, "the test an isolated child runs", {},
     internal, false, false},
    {env_id::isolated_verdict, "isolated_verdict", "HARNESS_ISOLATED_VERDICT", text,
     "the channel an isolated child tells its verdict on", {}, internal, false, false},
    {env_id::isolated_hint_shown, "isolated_hint_shown", "HARNESS_ISOLATED_HINT_SHOWN", switch_,
     "a failure report of the run has shown the backtrace hint", {}, internal, false, false},
    {env_id::isolated_exit_check, "isolated_exit_check", "HARNESS_ISOLATED_EXIT_CHECK", text,
     "the exit check of its test whose statement an isolated child runs", {}, internal, false, false},
    {env_id::tags, "tags", "HARNESS_TAGS", text, "only tests with one of the tags run", {}, user, false, false},
    {env_id::retries, "retries", "HARNESS_RETRIES", number, "a failed test is tried again up to that many times", {},
     user, false, false},
    {env_id::flaky_fails, "flaky_fails", "HARNESS_FLAKY_FAILS", switch_, "a flaky test fails, with a note", {}, user,
     false, false},
    {env_id::repeat, "repeat", "HARNESS_REPEAT", rounds, "the selection runs N times, round after round", {}, user,
     false, false},
    {env_id::worker_commands, "worker_commands", "HARNESS_WORKER_COMMANDS", text,
     "the channel a worker process reads its tests from", {}, internal, false, false},
    {env_id::worker_capture, "worker_capture", "HARNESS_WORKER_CAPTURE", switch_,
     "a worker process captures its tests' output", {}, internal, false, false},
    }};
}();

// Whether every row stands at the position of its id, which lookups by id
// (env_name(), option(), read_setting) rely on.
template <class Table>
constexpr bool rows_in_id_order(const Table& table) {
    for (std::size_t i = 0; i < table.size(); ++i) {
        if (static_cast<std::size_t>(table[i].id) != i) return false;
    }
    return true;
}
static_assert(rows_in_id_order(env_table));

// The row of the setting a help text names by `key`, or env_table.size().
constexpr std::size_t env_row(std::string_view key) {
    for (std::size_t row = 0; row < env_table.size(); ++row) {
        if (env_table[row].key == key) return row;
    }
    return env_table.size();
}

// Whether every "${key}" in `text` is closed and `known(key)`.
template <class Known>
constexpr bool keys_known(std::string_view text, Known known) {
    for (std::size_t at = text.find("${"); at != std::string_view::npos; at = text.find("${", at)) {
        const std::size_t end = text.find('}', at);
        if (end == std::string_view::npos || !known(text.substr(at + 2, end - at - 2))) return false;
        at = end;
    }
    return true;
}

// Whether every "${key}" in `text` names a row of the table.
constexpr bool env_keys_known(std::string_view text) {
    return keys_known(text, [](std::string_view key) { return env_row(key) < env_table.size(); });
}

// `text` with each "${key}" replaced by `expansion(key)`.
template <class Expansion>
std::string expand_keys(std::string_view text, Expansion expansion) {
    std::string expanded;
    for (std::size_t at = text.find("${"); at != std::string_view::npos; at = text.find("${")) {
        const std::size_t end = text.find('}', at);
        expanded += text.substr(0, at);
        expanded += expansion(text.substr(at + 2, end - at - 2));
        text.remove_prefix(end + 1);
    }
    expanded += text;
    return expanded;
}

// `text` with each "${key}" replaced by its setting's name.
inline std::string expand_env_names(std::string_view text) {
    return expand_keys(text, [](std::string_view key) { return std::string(env_table[env_row(key)].name); });
}

}  // namespace runner
