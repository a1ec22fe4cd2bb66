#pragma once
// What the runner says of a test table's records: where a test stands, the
// group it belongs to, and a name that two records share.

#include <optional>
#include <string>
#include <string_view>

#include "runner/test_case.hpp"

namespace runner {

// "path:line:column": where the test's record says it is defined.
std::string test_position(const test_case& test);

// The group of a test, by its name: the part before the last "::" (of the
// name before any "/row" or "/type", which may hold "::" of its own), or
// nothing when there is no "::".
std::optional<std::string_view> group_of(std::string_view test_name);

// What is wrong when two records of `table` share a name ("the test name
// 'x' appears twice in the test table, at ... and at ..."), or nothing.
// Registered tests and a table handed to run_suite are checked alike.
std::optional<std::string> duplicate_name(test_table table);

// The record of `table` named `name`, or null: a look through the table,
// or, once index_names(table) has been called, a binary search. A process
// that forks a child per test indexes its table once, for them all.
const test_case* find_test(test_table table, std::string_view name);
void index_names(test_table table);

}  // namespace runner
