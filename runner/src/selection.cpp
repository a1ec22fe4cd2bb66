#include "selection.hpp"

#include <algorithm>
#include <functional>
#include <string_view>
#include <utility>

#include "runner/format.hpp"

namespace runner {
namespace {

bool matches_any(std::string_view name, const std::vector<std::string>& patterns, bool exact) {
    return std::ranges::any_of(patterns, [&](const std::string& pattern) {
        return exact ? name == pattern : name.find(pattern) != std::string_view::npos;
    });
}

// A test's type counts as one of its tags, by the name it has in code.
std::string_view type_word(test_type type) {
    switch (type) {
        case test_type::unit_test: return "unit_test";
        case test_type::integration_test: return "integration_test";
        case test_type::doc_test: return "doc_test";
        case test_type::unknown: break;
    }
    return "unknown";
}

bool has_tag(const test_case& test, const std::vector<std::string>& words) {
    const auto named = [&](std::string_view tag) { return std::ranges::find(words, tag) != words.end(); };
    return named(type_word(test.test_type)) || std::ranges::any_of(test.tags, named);
}

bool tags_keep(const test_case& test, const std::optional<tag_selection>& tags) {
    if (!tags) return true;
    return (tags->wanted.empty() || has_tag(test, tags->wanted)) && !has_tag(test, tags->unwanted);
}

// FNV-1a over the names, each ended by a zero byte.
std::uint64_t hash_names(const std::vector<test_case>& tests) {
    std::uint64_t hash = 0xcbf29ce484222325u;
    for (const test_case& test : tests) {
        for (char c : test.name) hash = (hash ^ static_cast<unsigned char>(c)) * 0x100000001b3u;
        // Xor with the zero byte changes nothing, so only the multiplication is left. It keeps
        // "ab", "c" distinct from "a", "bc".
        hash *= 0x100000001b3u;
    }
    return hash;
}

// SplitMix64: small, fast, and fixed forever, so an order can be replayed.
std::uint64_t splitmix64(std::uint64_t& state) {
    std::uint64_t z = (state += 0x9e3779b97f4a7c15u);
    z = (z ^ (z >> 30)) * 0xbf58476d1ce4e5b9u;
    z = (z ^ (z >> 27)) * 0x94d049bb133111ebu;
    return z ^ (z >> 31);
}

}  // namespace

selection select_tests(test_table table, const run_options& options) {
    selection result;
    std::size_t position = 0;  // among the tests that the filters keep
    for (const test_case& test : table) {
        bool keep = options.filters.empty() || matches_any(test.name, options.filters, options.exact);
        keep = keep && !matches_any(test.name, options.skip, options.exact);
        keep = keep && tags_keep(test, options.tags);
        keep = keep && !(options.exclude_should_fail && test.should_fail.expected());
        keep = keep && !(options.ignored == ignored_handling::only && !test.ignore);
        if (keep && options.shard) keep = position++ % options.shard->total == options.shard->index;
        if (!keep) {
            ++result.filtered_out;
            continue;
        }
        test_case kept = test;
        if (options.ignored != ignored_handling::no) kept.ignore = false;
        result.tests.push_back(kept);
    }
    return result;
}

void shuffle_tests(std::vector<test_case>& tests, std::uint64_t seed) {
    std::uint64_t state = seed ^ hash_names(tests);
    for (std::size_t i = 0; i < tests.size(); ++i) {
        // Picks from the part not yet fixed, i up to the last index; the divisor is at least 1
        // here.
        const std::size_t j = i + static_cast<std::size_t>(splitmix64(state) % (tests.size() - i));
        std::swap(tests[i], tests[j]);
    }
}

}  // namespace runner
