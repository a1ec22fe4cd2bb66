#pragma once
// The environment settings by id, for code that only names one (to pass it
// to a child, or to tell of it in a message); their rows, and what reads
// them, are env_table.hpp's.

#include <cstddef>
#include <string>
#include <vector>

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
    // Between the parent and its isolated children.
    isolated_test,
    isolated_verdict,
    isolated_hint_shown,
    isolated_exit_check,
    // Which tests run, by their tags; how often a failed test is tried
    // again, whether one that passed only on a retry fails, and how often
    // the selection runs.
    tags,
    retries,
    flaky_fails,
    repeat,
    // Between the run and its worker process: the channel the worker reads
    // the tests to run from, and whether it captures their output.
    worker_commands,
    worker_capture,
    count
};

// The setting's name, as the process environment spells it.
const char* env_name(env_id id);

// The names of the settings that an isolated child does not inherit: those
// the run applies once, in the parent (the rows without isolated_child_reads).
std::vector<std::string> settings_an_isolated_child_drops();

}  // namespace runner
