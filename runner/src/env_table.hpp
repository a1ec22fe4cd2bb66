#pragma once
// The environment settings the runner reads: one table. The parser reads
// them by id, and the help texts name them by key as "${key}", which
// expand_env_names turns into the setting's name.

#include <array>
#include <cstddef>
#include <string>
#include <string_view>

#include "runner/engine_settings.hpp"

namespace runner {

enum class env_id : std::size_t {
    test_threads,
    nocapture,
    unstable,
    shuffle,
    shuffle_seed,
    time_unit,
    time_integration,
    time_doctest,
    backtrace,
    // Set by a distributed test engine.
    total_shards,
    shard_index,
    shard_status_file,
    xml_output_file,
    test_filter,
    premature_exit_file,
    test_tmpdir,  // read by the temporary directories of the project's test support
    // Where the tests run (a worker process, a process per test, or this
    // one), and the time limit out of this one.
    isolate,
    test_timeout,
    // Private to the parent and its isolated children: the test a child
    // runs, and the channel it tells its verdict on.
    isolated_test,
    isolated_verdict,
    isolated_hint_shown,  // a failure report of the run has shown the hint
    // Private to the run and its worker process: the channel the worker
    // reads the tests to run from, and whether it captures their output.
    worker_commands,
    worker_capture,
    count
};

struct env_def {
    env_id id;
    std::string_view key;  // as help texts name it
    const char* name;
    // Whether an isolated child keeps it: the run's settings apply once, in
    // the parent; what the test's own body reads stays.
    bool isolated_child_reads = false;
    // Whether the help names it. The settings of isolation are the README's
    // alone, since the help stays as the runner has always printed it; the
    // private ones are documented nowhere.
    bool in_help = true;
};

inline constexpr std::array<env_def, static_cast<std::size_t>(env_id::count)> env_table{{
    {env_id::test_threads, "test_threads", "HARNESS_TEST_THREADS"},
    {env_id::nocapture, "nocapture", "HARNESS_NOCAPTURE"},
    {env_id::unstable, "unstable", "HARNESS_UNSTABLE"},
    {env_id::shuffle, "shuffle", "HARNESS_SHUFFLE"},
    {env_id::shuffle_seed, "shuffle_seed", "HARNESS_SHUFFLE_SEED"},
    {env_id::time_unit, "time_unit", "HARNESS_TIME_UNIT"},
    {env_id::time_integration, "time_integration", "HARNESS_TIME_INTEGRATION"},
    {env_id::time_doctest, "time_doctest", "HARNESS_TIME_DOCTEST"},
    {env_id::backtrace, "backtrace", "HARNESS_BACKTRACE", true},
    {env_id::total_shards, "total_shards", "TEST_TOTAL_SHARDS"},
    {env_id::shard_index, "shard_index", "TEST_SHARD_INDEX"},
    {env_id::shard_status_file, "shard_status_file", "TEST_SHARD_STATUS_FILE"},
    {env_id::xml_output_file, "xml_output_file", "XML_OUTPUT_FILE"},
    {env_id::test_filter, "test_filter", "TESTBRIDGE_TEST_ONLY"},
    {env_id::premature_exit_file, "premature_exit_file", "TEST_PREMATURE_EXIT_FILE"},
    {env_id::test_tmpdir, "test_tmpdir", test_tmpdir_env, true},
    {env_id::isolate, "isolate", "HARNESS_ISOLATE", false, false},
    {env_id::test_timeout, "test_timeout", "HARNESS_TEST_TIMEOUT", false, false},
    {env_id::isolated_test, "isolated_test", "HARNESS_ISOLATED_TEST", false, false},
    {env_id::isolated_verdict, "isolated_verdict", "HARNESS_ISOLATED_VERDICT", false, false},
    {env_id::isolated_hint_shown, "isolated_hint_shown", "HARNESS_ISOLATED_HINT_SHOWN", false, false},
    {env_id::worker_commands, "worker_commands", "HARNESS_WORKER_COMMANDS", false, false},
    {env_id::worker_capture, "worker_capture", "HARNESS_WORKER_CAPTURE", false, false},
}};

constexpr const char* env_name(env_id id) { return env_table[static_cast<std::size_t>(id)].name; }

// Whether every row stands at the position of its id, which lookups by id
// (env_name(), option()) rely on.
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

// Whether every "${key}" in `text` names a row of the table (and is closed).
constexpr bool env_keys_known(std::string_view text) {
    for (std::size_t at = text.find("${"); at != std::string_view::npos; at = text.find("${", at)) {
        const std::size_t end = text.find('}', at);
        if (end == std::string_view::npos || env_row(text.substr(at + 2, end - at - 2)) == env_table.size()) {
            return false;
        }
        at = end;
    }
    return true;
}

// `text` with each "${key}" replaced by its setting's name.
inline std::string expand_env_names(std::string_view text) {
    std::string expanded;
    for (std::size_t at = text.find("${"); at != std::string_view::npos; at = text.find("${")) {
        const std::size_t end = text.find('}', at);
        expanded += text.substr(0, at);
        expanded += env_table[env_row(text.substr(at + 2, end - at - 2))].name;
        text.remove_prefix(end + 1);
    }
    expanded += text;
    return expanded;
}

}  // namespace runner
