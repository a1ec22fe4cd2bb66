#pragma once
// Which tests of the table run, and in what order.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "settings/options.hpp"
#include "runner/test_case.hpp"

namespace runner {

struct selection {
    // Copies of the kept records, in table order (or shuffled), with the
    // ignore mark already adjusted for --include-ignored / --ignored.
    std::vector<test_case> tests;
    std::size_t filtered_out = 0;
};

selection select_tests(test_table table, const run_options& options);

// Permutes `tests` by `seed` and the list of names (so the same seed and
// selection always give the same order).
void shuffle_tests(std::vector<test_case>& tests, std::uint64_t seed);

}  // namespace runner
