#include "runner/registration.hpp"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <deque>
#include <string>
#include <vector>

#include "exit_status.hpp"
#include "runner/format.hpp"
#include "test_table.hpp"

namespace runner {
namespace {

// Filled while the program starts, before main; read once by main.
struct registry {
    std::vector<test_case> tests;
    std::deque<std::string> source_paths;  // stable storage for the records' paths
    bool sorted = false;
};

registry& the_registry() {
    static registry instance;
    return instance;
}

}  // namespace

namespace detail {

registrar::registrar(const test_case& test) {
    registry& all = the_registry();
    test_case kept = test;
    // Records name their source with the platform's separator.
    std::string path(test.source_path);
#ifdef _WIN32
    std::replace(path.begin(), path.end(), '/', '\\');
#endif
    kept.source_path = all.source_paths.emplace_back(std::move(path));
    all.tests.push_back(kept);
    all.sorted = false;
}

}  // namespace detail

test_table registered_tests() {
    registry& all = the_registry();
    if (!all.sorted) {
        std::stable_sort(all.tests.begin(), all.tests.end(),
                         [](const test_case& a, const test_case& b) { return a.name < b.name; });
        if (const std::optional<std::string> twice = duplicate_name(all.tests)) {
            const std::string message = format("error: {}\n", *twice);
            std::fputs(message.c_str(), stderr);
            std::fflush(stderr);
            std::exit(failure_exit_status);
        }
        all.sorted = true;
    }
    return all.tests;
}

}  // namespace runner
