/*
 * Runs one test body on the calling thread and turns how it ended into a result. run_body()
 * catches whatever the body throws and joins it with the messages of failed non-fatal checks into
 * one outcome; it does not look at the should_fail mark. judge() then reads that outcome against
 * the mark, so a failure can still become a pass.
 */
#include "test_body.hpp"

#include <exception>
#include <iostream>
#include <utility>
#include <vector>

#include "check_record.hpp"
#include "exit_check_internal.hpp"
#include "shared_fixture_internal.hpp"
#include "failure_report.hpp"
#include "os/threads.hpp"
#include "runner/check.hpp"
#include "runner/debug.hpp"
#include "runner/format.hpp"
#include "test_table.hpp"

namespace runner {
namespace {

using clock = std::chrono::steady_clock;

// The failure of a test whose non-fatal checks failed: their messages, one
// per line, then the message the body ended with, if any.
std::optional<std::string> with_failed_checks(std::vector<std::string> failed_checks,
                                              std::optional<std::string> ending) {
    // With failed checks "a" and "b" and the ending "c" the result is "a\nb\nc"; without failed
    // checks the ending passes through unchanged, absent or not.
    if (failed_checks.empty()) return ending;
    std::string all;
    for (const std::string& message : failed_checks) all += (all.empty() ? "" : "\n") + message;
    if (ending) all += "\n" + *ending;
    return all;
}

}  // namespace

body_outcome run_body(const test_case& test, const std::shared_ptr<detail::capture_buffer>& buffer) {
    os::set_thread_name(test.name);
    set_reporting_thread_name(test.name);
    start_counting_exit_checks();

    const auto checks = std::make_shared<detail::check_record>();
    if (buffer) buffer->checks = checks;

    body_outcome outcome;
    const auto start = clock::now();
    {
        // Declared first, so destroyed last: the recording and capture scopes end before this one.
        // The handlers below sit inside the same block, so their reports on std::cerr are written
        // while all three are in force.
        std::optional<stray_output_scope> strays;
        if (buffer) strays.emplace(buffer);
        capture_scope scope{capture(buffer)};
        detail::check_record_scope recording(*checks);
        try {
            // A test marked no_run or compile_fail leaves the outcome empty, which judge() takes
            // as not having failed. Fixture set-up is inside the try, so its failure counts as the
            // test's own.
            if (!test.no_run && !test.compile_fail) {
                set_up_shared_fixtures(test.name);
                detail::call_body(test);
            }
        } catch (const assertion_failure& raised) {
            outcome.failure = raised.message();
        } catch (const test_skipped& raised) {
            outcome.skipped = raised.message();
        } catch (const std::exception& raised) {
            outcome.failure = format("uncaught exception: {}", raised.what());
            std::cerr << format("\nthread '{}' ({}) failed with an {}\n", test.name, os::thread_id(), *outcome.failure)
                      << std::flush;
        } catch (...) {
            outcome.failure = "uncaught exception of unknown type";
            std::cerr << format("\nthread '{}' ({}) failed with an {}\n", test.name, os::thread_id(), *outcome.failure)
                      << std::flush;
        }
    }
    // Failed checks turn even a body that returned normally or skipped into a failure. The time,
    // taken afterwards, includes fixture set-up and the end of the scopes above.
    outcome.failure = with_failed_checks(checks->close(), std::move(outcome.failure));
    outcome.time = std::chrono::duration<double>(clock::now() - start);
    return outcome;
}

test_result judge(const test_case& test, const body_outcome& outcome) {
    if (outcome.skipped && !outcome.failure) return {result_kind::ignored, *outcome.skipped};
    const std::optional<std::string>& failure = outcome.failure;
    switch (test.should_fail.mode) {
        case should_fail::kind::no:
            return {failure ? result_kind::failed : result_kind::passed, {}};
        case should_fail::kind::yes:
            if (failure) return {result_kind::passed, {}};
            break;
        case should_fail::kind::yes_with_text:
            // The search covers the joined message, so text from a failed check matches as well as
            // text from the final failure.
            if (failure && failure->find(test.should_fail.expected_text) != std::string::npos) {
                return {result_kind::passed, {}};
            }
            if (failure) {
                return {result_kind::failed_with_note,
                        format("failure message does not contain the expected text\n      message: {}\n expected text: {}",
                               debug(*failure), debug(test.should_fail.expected_text))};
            }
            break;
    }
    return {result_kind::failed_with_note, format("test did not fail as expected at {}", test_position(test))};
}

}  // namespace runner
