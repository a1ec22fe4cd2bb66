#pragma once
// Shared by the end-to-end runner tests: run runner_fixture or the real suite
// as a child process and read its report back, with what changes from run
// to run (times, thread ids, source lines of the runner) masked.

#include <gtest/gtest.h>

#include <chrono>
#include <regex>
#include <sstream>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#ifndef _WIN32
#include <signal.h>

#include <cerrno>
#endif

#include "platform/files.hpp"
#include "test_support/process.hpp"
#include "build_paths.hpp"

namespace runner_e2e {

using env_list = std::vector<std::pair<std::string, std::string>>;

// The tests of runner_fixture's main table: the named ones, of every result
// kind and record variant, and a hundred trivial "many_" ones.
inline constexpr int fixture_named_tests = 23;
inline constexpr int fixture_many_tests = 100;
inline constexpr int fixture_size = fixture_named_tests + fixture_many_tests;

// Runs the tests in the runner's own process rather than its worker.
inline const std::pair<std::string, std::string> in_process{"HARNESS_ISOLATE", "0"};

// Lets -Z unstable-options through.
inline const std::pair<std::string, std::string> unstable_gate{"HARNESS_UNSTABLE", "1"};

// The exit status of a failed run, a rejected command line or a failed setting.
constexpr int failure_status = 101;

// Ends the first failure report of a run without a backtrace.
inline const std::string hint =
    "note: run with `HARNESS_BACKTRACE=1` environment variable to display a backtrace\n";

// The summary line of a console report, with the time masked; `verdict`
// stands in for the coloured word where colour is on.
inline std::string summary(int passed, int failed, int ignored, int measured, int filtered_out,
                           const std::string& verdict = "") {
    const std::string word = !verdict.empty() ? verdict : failed == 0 ? "ok" : "FAILED";
    return "\ntest result: " + word + ". " + std::to_string(passed) + " passed; " + std::to_string(failed) +
           " failed; " + std::to_string(ignored) + " ignored; " + std::to_string(measured) + " measured; " +
           std::to_string(filtered_out) + " filtered out; finished in T\n\n";
}

// Makes runner_fixture run its second table: the tests of how the runner
// deals with output (they write much, or past the C++ streams).
inline const std::pair<std::string, std::string> output_table{"RUNNER_FIXTURE_TABLE", "output"};

// Waits for `done`, polling the condition itself (never a guess at how
// long it takes); false when it has not come within a minute.
template <class Condition>
bool eventually(Condition done) {
    const auto give_up = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (!done()) {
        if (std::chrono::steady_clock::now() > give_up) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return true;
}

#ifndef _WIN32
// Whether process `pid` has ended (gone, or a zombie that nobody has
// reaped yet).
inline bool has_ended(long pid) {
    if (::kill(static_cast<pid_t>(pid), 0) != 0) return errno == ESRCH;
    const auto stat = platform::read_file("/proc/" + std::to_string(pid) + "/stat");
    if (!stat.has_value()) return true;
    const auto state = stat->find(") ");
    return state != std::string::npos && stat->compare(state + 2, 1, "Z") == 0;
}
#endif

inline test_support::run_outcome run_program(const char* program, const std::vector<std::string>& arguments,
                                             const env_list& env = {}, test_support::output_target out = {},
                                             test_support::output_target err = {}) {
    test_support::command command(platform::path_from_text(program));
    for (const auto& [name, value] : env) command.env(name, value);
    for (const auto& argument : arguments) command.arg(argument);
    command.stdout_to(std::move(out)).stderr_to(std::move(err));
    auto outcome = command.run();
    EXPECT_TRUE(outcome.has_value());
    return outcome.has_value() ? outcome.value() : test_support::run_outcome{};
}

inline test_support::run_outcome run_fixture(const std::vector<std::string>& arguments, const env_list& env = {}) {
    return run_program(build_paths::runner_fixture, arguments, env);
}

inline test_support::run_outcome run_integration(const std::vector<std::string>& arguments, const env_list& env = {}) {
    return run_program(build_paths::handoff_integration, arguments, env);
}

inline std::vector<std::string> lines_of(const std::string& text) {
    std::vector<std::string> lines;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    return lines;
}

// The captured output block of one test in the failures section.
inline std::string block_of(const std::string& report, const std::string& name) {
    const std::string head = "---- " + name + " stdout ----\n";
    const auto start = report.find(head);
    if (start == std::string::npos) return {};
    const auto body = start + head.size();
    auto end = report.find("\n---- ", body);
    if (end == std::string::npos) end = report.find("\nfailures:\n", body);
    return report.substr(body, end - body);
}

// Thread ids, times, measurements, the program path of the usage line and
// the line:column of failure reports change from build to build or run to run.
inline std::string masked(std::string report) {
    const std::pair<const char*, const char*> rules[] = {
        {R"(' \(\d+\) failed)", "' (TID) failed"},
        {R"(finished in \d+\.\d\ds)", "finished in T"},
        {R"(<\d+\.\d\d\ds>)", "<T>"},
        {R"(\d+ ns/iter)", "N ns/iter"},
        {R"((failed at [^\n]*):\d+:\d+:\n)", "$1:L:C:\n"},
        {R"((fail as expected at [^\n]*):\d+:\d+)", "$1:L:C"},
        {R"((fail as expected at tests)\\)", "$1/"},  // a record's path has the platform's separator
        {R"(Usage: [^\n]* \[OPTIONS\])", "Usage: PROGRAM [OPTIONS]"},
    };
    for (const auto& [pattern, replacement] : rules) report = std::regex_replace(report, std::regex(pattern), replacement);
    return report;
}

// Names of the tests on the result lines of a pretty report, in report order.
inline std::vector<std::string> reported_names(const std::string& report) {
    std::vector<std::string> names;
    for (const auto& line : lines_of(report)) {
        if (line.starts_with("test ") && line.find(" ... ") != std::string::npos) {
            names.push_back(line.substr(5, line.find(' ', 5) - 5));
        }
    }
    return names;
}

}  // namespace runner_e2e
