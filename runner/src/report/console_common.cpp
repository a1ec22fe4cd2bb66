/*
 * Formats the console text of a test run, from the opening count through the output sections to
 * the result line, and the lines of a listing. The functions hand their text to `output` and keep
 * nothing between calls, so the caller's order of calls is the order on screen.
 */
#include "report/console_common.hpp"

#include <algorithm>
#include <cstdio>

#include "runner/format.hpp"
#include "report/text_blocks.hpp"

namespace runner {
namespace {

// Adds "s" for every count but 1: "0 tests", "1 test", "2 tests". It suits only words with a
// regular plural.
std::string counted(std::size_t count, std::string_view word) {
    return format("{} {}{}", count, word, count == 1 ? "" : "s");
}

}  // namespace

void write_run_start(output& out, const run_started_event& event) {
    std::string line = format("\nrunning {} {}", event.test_count, event.test_count == 1 ? "test" : "tests");
    if (event.shuffle_seed) line += format(" (shuffle seed: {})", *event.shuffle_seed);
    out.write(line + "\n");
}

void write_section(output& out, std::string_view title, const std::vector<completed_test>& tests) {
    out.write(format("\n{}:\n", title));
    bool any_output = false;
    for (const completed_test& test : tests) {
        const bool note = test.result.kind == result_kind::failed_with_note;
        // A test that failed with a note gets a block even without output, since the note is shown
        // there.
        if (test.output.empty() && !note) continue;
        // Only the first block is preceded by an extra blank line; when no test has a block, that
        // line is left out too.
        out.write(format("{}---- {} stdout ----\n", any_output ? "" : "\n", test.test->name));
        any_output = true;
        // Output may be large: it goes out as it is decoded.
        write_blocks(out, test.output);
        out.write(format("{}\n", note ? format("note: {}", test.result.note) : ""));
    }
    // The title appears a second time, now heading the names of all the tests, including those
    // skipped above.
    std::string text = format("\n{}:\n", title);
    // Sorting views leaves `tests` in its own order and copies no names.
    std::vector<std::string_view> names;
    for (const completed_test& test : tests) names.push_back(test.test->name);
    std::sort(names.begin(), names.end());
    for (std::string_view name : names) text += format("    {}\n", name);
    out.write(text);
}

void write_flaky_section(output& out, const run_summary& summary) {
    if (!summary.flaky.empty()) write_section(out, "flaky (passed on a retry)", summary.flaky);
}

void write_summary(output& out, const run_summary& summary) {
    out.write("\ntest result: ");
    out.write_colored(summary.succeeded() ? "ok" : "FAILED", summary.succeeded() ? color::green : color::red);
    std::string line = format(". {} passed; {} failed; {} ignored; {} measured; {} filtered out", summary.passed,
                              summary.failed, summary.ignored, summary.measured, summary.filtered_out);
    // The time is optional; without it the line ends after the counts. 1.234 is shown as "1.23s".
    if (summary.elapsed) {
        char seconds[32];
        std::snprintf(seconds, sizeof seconds, "%.2f", summary.elapsed->count());
        line += format("; finished in {}s", seconds);
    }
    out.write(line + "\n\n");
}

void write_listing_entry(output& out, const test_case& test, listing_kind kind) {
    out.write(format("{}: {}\n", test.name, kind == listing_kind::test ? "test" : "benchmark"));
}

void write_listing_counts(output& out, const listing_counts& counts) {
    // The blank line separates the counts from the entries, so an empty listing starts directly
    // with "0 tests, 0 benchmarks".
    const bool any = counts.tests + counts.benchmarks > 0;
    out.write(format("{}{}, {}\n", any ? "\n" : "", counted(counts.tests, "test"),
                     counted(counts.benchmarks, "benchmark")));
}

}  // namespace runner
