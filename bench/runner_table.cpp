// 10,000 trivial tests on our runner: what the runner itself costs per test.
// The table is built at compile time, sorted by name like any suite's.

#include <array>
#include <cstddef>
#include <cstdio>
#include <cstdlib>
#include <string_view>

#ifndef _WIN32
#include "fork_floor.hpp"
#endif

#include "runner/registration.hpp"
#include "runner/run_suite.hpp"

namespace {

constexpr std::size_t test_count = 10'000;
constexpr std::string_view stem = "trivial_";
constexpr std::size_t digits = 5;

struct name_text {
    std::array<char, stem.size() + digits> chars{};
    constexpr std::string_view view() const { return {chars.data(), chars.size()}; }
};

// Zero-padded numbers sort in table order.
constexpr auto names = [] {
    std::array<name_text, test_count> all{};
    for (std::size_t i = 0; i < test_count; ++i) {
        for (std::size_t c = 0; c < stem.size(); ++c) all[i].chars[c] = stem[c];
        std::size_t n = i;
        for (std::size_t d = 0; d < digits; ++d) {
            all[i].chars[stem.size() + digits - 1 - d] = static_cast<char>('0' + n % 10);
            n /= 10;
        }
    }
    return all;
}();

void trivial() {}

// Generated, so a constant table: checked sorted and unique at compile time.
constexpr auto table = runner::checked_table([] {
    std::array<runner::test_case, test_count> all{};
    for (std::size_t i = 0; i < test_count; ++i) {
        all[i].name = names[i].view();
        all[i].source_path = "bench/runner_table.cpp";
        all[i].test_type = runner::test_type::unit_test;
        all[i].body = trivial;
    }
    return all;
}());

static_assert(table.front().name == "trivial_00000" && table.back().name == "trivial_09999");

}  // namespace

int main(int argc, char** argv) {
#ifndef _WIN32
    // bench/run's floor for a process per test: a fork of this very image.
    if (argc == 3 && std::string_view(argv[1]) == "--fork-floor") {
        const double micros = bench::fork_floor_us(std::atol(argv[2]));
        if (micros < 0) return 1;
        std::printf("%.1f\n", micros);
        return 0;
    }
#endif
    runner::run_suite(runner::process_arguments(argc, argv), table);
}
