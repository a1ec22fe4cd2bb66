#pragma once
// Pieces shared by the two console formats.

#include <string>
#include <string_view>
#include <vector>

#include "report/events.hpp"

namespace runner {

// "running 3 tests" (with the shuffle seed when there is one).
void write_run_start(output& out, const run_started_event& event);

// A successes or failures section: the captured output of each test that
// has some, in completion order, then the sorted list of names.
void write_section(output& out, std::string_view title, const std::vector<completed_test>& tests);

// The tests that passed only on a retry, when there are any: the output of
// their failed tries, then their names.
void write_flaky_section(output& out, const run_summary& summary);

// "test result: ok. 1 passed; ..." with its surrounding line breaks.
void write_summary(output& out, const run_summary& summary);

// The pretty and terse listings ("name: test" lines, then the counts).
void write_listing_entry(output& out, const test_case& test, listing_kind kind);
void write_listing_counts(output& out, const listing_counts& counts);

}  // namespace runner
