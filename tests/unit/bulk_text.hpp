#pragma once
// Readers and checks that walk tens of megabytes of a child's output. They
// live in a unit of their own that every preset compiles optimised: built
// unoptimised under the thread sanitizer, one walk over a 40 MiB report took
// minutes, most of a sanitizer run.

#include <cstddef>
#include <map>
#include <string>

namespace bulk_text {

// How often `part` occurs in `text`, counting non-overlapping matches.
std::size_t occurrences(const std::string& text, const std::string& part);

// The index of the first byte that differs from the test child's pattern
// for `seed`, or the size when every byte matches.
std::size_t pattern_mismatch(const std::string& bytes, unsigned seed);

// The captured output of each reported test, by name, read back from a json
// or junit report; records a test failure where the report is not well formed.
std::map<std::string, std::string> report_outputs(const std::string& format, const std::string& report);

}  // namespace bulk_text
