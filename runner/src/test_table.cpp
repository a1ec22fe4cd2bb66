#include "test_table.hpp"

#include <algorithm>
#include <functional>
#include <vector>

#include "runner/format.hpp"

namespace runner {

std::string test_position(const test_case& test) {
    return format("{}:{}:{}", test.source_path, test.start_line, test.start_col);
}

std::optional<std::string_view> group_of(std::string_view test_name) {
    const std::string_view name = test_name.substr(0, test_name.find('/'));
    const std::size_t end = name.rfind("::");
    if (end == std::string_view::npos) return std::nullopt;
    return name.substr(0, end);
}

std::optional<std::string> duplicate_name(test_table table) {
    const auto ascending = [](const test_case& a, const test_case& b) { return a.name < b.name; };
    // A table stored sorted, as it should be, is checked in one pass.
    if (std::adjacent_find(table.begin(), table.end(), std::not_fn(ascending)) == table.end()) return std::nullopt;
    std::vector<const test_case*> by_name;
    by_name.reserve(table.size());
    for (const test_case& test : table) by_name.push_back(&test);
    std::stable_sort(by_name.begin(), by_name.end(),
                     [&](const test_case* a, const test_case* b) { return ascending(*a, *b); });
    const auto twice = std::adjacent_find(by_name.begin(), by_name.end(),
                                          [](const test_case* a, const test_case* b) { return a->name == b->name; });
    if (twice == by_name.end()) return std::nullopt;
    return format("the test name '{}' appears twice in the test table, at {} and at {}", (*twice)->name,
                  test_position(**twice), test_position(**(twice + 1)));
}

}  // namespace runner
