#pragma once
// The warn and critical times of each kind of test, which the time options
// of the command line switch on and the run and its reports read.

#include <array>
#include <chrono>
#include <cstddef>

#include "runner/test_case.hpp"

namespace runner {

// Warn and critical thresholds of one kind of test.
struct time_threshold {
    std::chrono::milliseconds warn;
    std::chrono::milliseconds critical;
};

struct time_options {
    bool enforce = false;  // --ensure-time
    // Indexed by test_type: unit, integration, doc, unknown.
    std::array<time_threshold, 4> thresholds;
    const time_threshold& for_type(test_type type) const { return thresholds[static_cast<std::size_t>(type)]; }
};

}  // namespace runner
