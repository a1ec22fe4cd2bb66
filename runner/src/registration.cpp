#include "runner/registration.hpp"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <deque>
#include <string>
#include <vector>

#include "exit_status.hpp"
#include "runner/debug.hpp"
#include "runner/format.hpp"
#include "test_table.hpp"

namespace runner {
namespace {

// Filled while the program starts, before main; read once by main. The
// deques give the records' names, paths and tag lists storage that stays put.
struct registry {
    std::vector<test_case> tests;
    std::deque<std::string> texts;
    std::deque<std::vector<std::string_view>> tag_lists;
    bool sorted = false;
};

registry& the_registry() {
    static registry instance;
    return instance;
}

[[noreturn]] void refuse(const std::string& message) {
    std::fputs(("error: " + message + "\n").c_str(), stderr);
    std::fflush(stderr);
    std::exit(failure_exit_status);
}

// A row's or a type's name goes into the test's name, which the listing,
// the reports and CTest show one per line.
void check_variant_name(const test_case& base, std::string_view suffix) {
    const bool printable = std::ranges::none_of(suffix, [](char c) { return static_cast<unsigned char>(c) < 0x20; });
    if (suffix.empty() || !printable) {
        refuse(format("the test '{}' at {} has a row or type whose name is empty or holds a control character: {}",
                      base.name, test_position(base), debug(std::string(suffix))));
    }
}

// The record as the registry keeps it: its name ("group::name" in a group,
// then "/suffix" for a row or a type), its source path with the platform's
// separator, and its own copy of the tag list. A plain test's name and,
// outside Windows, its path stay the compiler's literals.
void add(const detail::registration& entry, std::string_view suffix) {
    registry& all = the_registry();
    test_case kept = entry.test;
    if (!entry.group.empty() || !suffix.empty()) {
        std::string name(kept.name);
        if (!entry.group.empty()) name = std::string(entry.group) + "::" + name;
        if (!suffix.empty()) name += "/" + std::string(suffix);
        kept.name = all.texts.emplace_back(std::move(name));
    }
#ifdef _WIN32
    std::string path(kept.source_path);
    std::replace(path.begin(), path.end(), '/', '\\');
    kept.source_path = all.texts.emplace_back(std::move(path));
#endif
    if (!entry.tags.empty()) kept.tags = all.tag_lists.emplace_back(entry.tags.begin(), entry.tags.end());
    all.tests.push_back(kept);
    all.sorted = false;
}

// The options' record with the test's name, body and position, from the
// registration's "name\0line".
detail::registration placed(const char* name_and_line, void (*body)(), const char* file, std::uint32_t column,
                            const detail::registration& options) {
    const std::string_view name(name_and_line);
    std::uint32_t line = 0;
    for (const char* digit = name.data() + name.size() + 1; *digit != '\0'; ++digit) {
        line = line * 10 + static_cast<std::uint32_t>(*digit - '0');
    }
    detail::registration entry = options;
    place(entry.test, name, body, file, line, column);
    return entry;
}

}  // namespace

namespace detail {

bool register_test(const char* name_and_line, void (*body)(), const char* file, std::uint32_t column) {
    return register_test(name_and_line, body, file, column, with_options());
}

bool register_test(const char* name_and_line, void (*body)(), const char* file, std::uint32_t column,
                   const registration& options) {
    add(placed(name_and_line, body, file, column, options), {});
    return true;
}

bool register_test(const char* name_and_line, void (*body)(), const char* file, std::uint32_t column,
                   const registration& options, std::size_t rows, std::string (*row_name)(std::size_t),
                   void (*row_body)(std::size_t)) {
    const registration entry = placed(name_and_line, body, file, column, options);
    for (std::size_t index = 0; index < rows; ++index) {
        registration row = entry;
        row.test.row_body = row_body;
        row.test.row = index;
        const std::string suffix = row_name(index);
        check_variant_name(entry.test, suffix);
        add(row, suffix);
    }
    return true;
}

bool register_test(const char* name_and_line, void (*body)(), const char* file, std::uint32_t column,
                   const registration& options, std::span<const variant> typed) {
    const registration entry = placed(name_and_line, body, file, column, options);
    for (const variant& type : typed) {
        registration one = entry;
        one.test.body = type.body;
        check_variant_name(entry.test, type.suffix);
        add(one, type.suffix);
    }
    return true;
}

}  // namespace detail

test_table registered_tests() {
    registry& all = the_registry();
    if (!all.sorted) {
        std::stable_sort(all.tests.begin(), all.tests.end(),
                         [](const test_case& a, const test_case& b) { return a.name < b.name; });
        if (const std::optional<std::string> twice = duplicate_name(all.tests)) refuse(*twice);
        all.sorted = true;
    }
    return all.tests;
}

}  // namespace runner
