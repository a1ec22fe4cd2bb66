// What a team running its tests under the address and undefined-behaviour
// sanitizers sees (sanitizer_fixture): every report the sanitizer writes
// reaches the real standard error, or, in a process of the test's own, the
// test's output; the test it came from is named; and a leak fails the run,
// whether its tests passed or failed, in-process, in the worker or isolated.

#include <gtest/gtest.h>

#include <ostream>
#include <string>
#include <vector>

#include "runner_e2e_support.hpp"
#include "build_paths.hpp"

namespace {

using runner_e2e::env_list;

struct sanitized_run {
    const char* name;
    std::vector<std::string> tests;  // run with --exact, eight at a time
    env_list env;
    int status;                          // the exit status
    std::vector<std::string> on_stderr;  // texts that must be on standard error
    std::vector<std::string> on_stdout;  // and in the report
};

void PrintTo(const sanitized_run& run, std::ostream* out) { *out << run.name; }

// Default options but the leak check, which the sanitizer's exit status
// then reports; in-process, where a report ends the run.
const env_list plain{{"ASAN_OPTIONS", "detect_leaks=1"}, {"UBSAN_OPTIONS", "print_stacktrace=1"}, {"HARNESS_ISOLATE", "0"}};
// In the worker (the default), where it fails its test alone.
const env_list worker{{"ASAN_OPTIONS", "detect_leaks=1"}, {"UBSAN_OPTIONS", "print_stacktrace=1"}};
const env_list isolated{{"ASAN_OPTIONS", "detect_leaks=1"}, {"HARNESS_ISOLATE", "1"}};

const std::string crashed_in_process =
    "the test crashed: a sanitizer reported an error (its report is on standard error)";
const std::string crashed_isolated = "the test crashed: a sanitizer reported an error (see its report)";
const std::string leak_report = "ERROR: LeakSanitizer: detected memory leaks";
const std::string run_leaked = "error: the run leaked memory (see the sanitizer's report above)\n";

class sanitizer_reports : public testing::TestWithParam<sanitized_run> {};

TEST_P(sanitizer_reports, reach_the_user_with_the_test_named) {
    const sanitized_run& run = GetParam();
    std::vector<std::string> arguments{"--test-threads", "8", "--exact"};
    arguments.insert(arguments.end(), run.tests.begin(), run.tests.end());
    const auto outcome = runner_e2e::run_program(build_paths::sanitizer_fixture, arguments, run.env);
    EXPECT_EQ(outcome.exit_code, run.status) << outcome.stdout_bytes << outcome.stderr_bytes;
    for (const std::string& text : run.on_stderr) {
        EXPECT_NE(outcome.stderr_bytes.find(text), std::string::npos) << text << "\n" << outcome.stderr_bytes;
    }
    for (const std::string& text : run.on_stdout) {
        EXPECT_NE(outcome.stdout_bytes.find(text), std::string::npos) << text << "\n" << outcome.stdout_bytes;
    }
}

const sanitized_run runs[] = {
    {"heap_overflow",
     {"heap_overflow", "passes"},
     plain,
     1,
     {"ERROR: AddressSanitizer: heap-buffer-overflow", "note: the sanitizer's report above is from test 'heap_overflow'\n"},
     {"test heap_overflow ... FAILED", crashed_in_process, "heap_overflow writes past its block", "test result: FAILED"}},
    // abort_on_error: the process ends by SIGABRT after the report.
    {"use_after_free_aborts",
     {"use_after_free"},
     {{"ASAN_OPTIONS", "detect_leaks=1:abort_on_error=1"}, {"HARNESS_ISOLATE", "0"}},
     -6,
     {"ERROR: AddressSanitizer: heap-use-after-free", "note: the sanitizer's report above is from test 'use_after_free'\n"},
     {"test use_after_free ... FAILED", crashed_in_process}},
    {"null_store",
     {"null_store", "passes"},
     plain,
     1,
     {"runtime error: store to null pointer", "note: the sanitizer's report above is from test 'null_store'\n"},
     {"test null_store ... FAILED", crashed_in_process}},
    {"leak_in_a_passing_run", {"leaks", "passes"}, plain, 101, {leak_report, run_leaked}, {"test result: ok"}},
    {"leak_in_a_failing_run", {"fails", "leaks"}, plain, 101, {leak_report, run_leaked}, {"test result: FAILED"}},
    // In the worker, the report reaches standard error all the same, and
    // the run goes on.
    {"heap_overflow_in_the_worker",
     {"heap_overflow", "passes"},
     worker,
     101,
     {"ERROR: AddressSanitizer: heap-buffer-overflow", "note: the sanitizer's report above is from test 'heap_overflow'\n"},
     {"test heap_overflow ... FAILED", crashed_in_process, "heap_overflow writes past its block", "test passes ... ok"}},
    {"leak_in_the_worker", {"leaks", "passes"}, worker, 101, {leak_report, run_leaked}, {"test result: ok"}},
    // Isolated, the report is in the test's output, which its failure shows.
    {"use_after_free_isolated",
     {"use_after_free", "passes"},
     isolated,
     101,
     {},
     {"test use_after_free ... FAILED", "ERROR: AddressSanitizer: heap-use-after-free", crashed_isolated}},
    {"leak_isolated",
     {"leaks", "passes"},
     isolated,
     101,
     {},
     {"test leaks ... FAILED", leak_report, "the test leaked memory (see the sanitizer's report)"}},
};

INSTANTIATE_TEST_SUITE_P(runner_sanitizer, sanitizer_reports, testing::ValuesIn(runs),
                         [](const testing::TestParamInfo<sanitized_run>& run) { return std::string(run.param.name); });

}  // namespace
