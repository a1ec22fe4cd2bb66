/*
 * Looks up tests by name and derives a test's group and printed position from its record. Lookups
 * work on any table, but index_names() can prepare one table so that find_test() searches it by
 * bisection instead of record by record.
 */
#include "test_table.hpp"

#include <algorithm>
#include <functional>
#include <utility>
#include <vector>

#include "runner/format.hpp"

namespace runner {

std::string test_position(const test_case& test) {
    return format("{}:{}:{}", test.source_path, test.start_line, test.start_col);
}

// Cuts at the first '/' before looking for the last "::", so "a::b::c/x::y" gives "a::b", and "c"
// gives no group. The result points into the characters of `test_name`, which must outlive it.
std::optional<std::string_view> group_of(std::string_view test_name) {
    const std::string_view name = test_name.substr(0, test_name.find('/'));
    const std::size_t end = name.rfind("::");
    if (end == std::string_view::npos) return std::nullopt;
    return name.substr(0, end);
}

std::optional<std::string> duplicate_name(test_table table) {
    // Strictly ascending: negated below, it also stops at equal neighbours, so a sorted table with
    // a duplicate does not pass as unique.
    const auto ascending = [](const test_case& a, const test_case& b) { return a.name < b.name; };
    // A table stored sorted, as it should be, is checked in one pass.
    if (std::adjacent_find(table.begin(), table.end(), std::not_fn(ascending)) == table.end()) return std::nullopt;
    std::vector<const test_case*> by_name;
    by_name.reserve(table.size());
    for (const test_case& test : table) by_name.push_back(&test);
    // Stable, so records of the same name keep their table order and the earlier position is
    // reported first.
    std::stable_sort(by_name.begin(), by_name.end(),
                     [&](const test_case* a, const test_case* b) { return ascending(*a, *b); });
    const auto twice = std::adjacent_find(by_name.begin(), by_name.end(),
                                          [](const test_case* a, const test_case* b) { return a->name == b->name; });
    if (twice == by_name.end()) return std::nullopt;
    return format("the test name '{}' appears twice in the test table, at {} and at {}", (*twice)->name,
                  test_position(**twice), test_position(**(twice + 1)));
}

namespace {

// The table that index_names() was given, its records by name.
struct name_index {
    test_table table;
    std::vector<const test_case*> by_name;
};
// Null until index_names() is first called. No lock guards it, so index_names() must not run
// alongside find_test().
name_index* indexed = nullptr;

}  // namespace

void index_names(test_table table) {
    auto* index = new name_index{table, {}};
    index->by_name.reserve(table.size());
    for (const test_case& test : table) index->by_name.push_back(&test);
    std::stable_sort(index->by_name.begin(), index->by_name.end(),
                     [](const test_case* a, const test_case* b) { return a->name < b->name; });
    delete std::exchange(indexed, index);
}

const test_case* find_test(test_table table, std::string_view name) {
    // The index holds pointers to one table's records, so it serves only a table with the same
    // start and size.
    if (indexed != nullptr && indexed->table.data() == table.data() && indexed->table.size() == table.size()) {
        // This finds the first name not less than the wanted one: "b" among "a" and "c" lands on
        // "c", hence the equality test.
        const auto found = std::lower_bound(indexed->by_name.begin(), indexed->by_name.end(), name,
                                            [](const test_case* test, std::string_view wanted) { return test->name < wanted; });
        return found != indexed->by_name.end() && (*found)->name == name ? *found : nullptr;
    }
    const auto found = std::find_if(table.begin(), table.end(), [name](const test_case& test) { return test.name == name; });
    return found != table.end() ? &*found : nullptr;
}

}  // namespace runner
