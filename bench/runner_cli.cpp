// 200 tests that each run `tarn list` in a sandbox home, on our runner.

#include <array>
#include <cstddef>
#include <string_view>

#include "cli_body.hpp"
#include "runner/check.hpp"
#include "runner/registration.hpp"
#include "runner/run_suite.hpp"

namespace {

constexpr std::size_t test_count = 200;
constexpr std::string_view stem = "tarn_list_";

struct name_text {
    // Three digits cover indices 0 to 199. No terminating NUL is stored, so the text must be read
    // with its length, through view().
    std::array<char, stem.size() + 3> chars{};
    constexpr std::string_view view() const { return {chars.data(), chars.size()}; }
};

constexpr auto names = [] {
    std::array<name_text, test_count> all{};
    for (std::size_t i = 0; i < test_count; ++i) {
        for (std::size_t c = 0; c < stem.size(); ++c) all[i].chars[c] = stem[c];
        // Zero-padding makes name order match index order, as the sorted table needs: i = 42 gives
        // '0', '4', '2', so tarn_list_042 comes before tarn_list_100.
        all[i].chars[stem.size()] = static_cast<char>('0' + i / 100);
        all[i].chars[stem.size() + 1] = static_cast<char>('0' + i / 10 % 10);
        all[i].chars[stem.size() + 2] = static_cast<char>('0' + i % 10);
    }
    return all;
}();

void tarn_list() {
    const std::string problem = bench::run_tarn_list_in_sandbox();
    REQUIRE(problem.empty(), "{}", problem);
}

// Generated, so a constant table: checked sorted and unique at compile time.
constexpr auto table = runner::checked_table([] {
    std::array<runner::test_case, test_count> all{};
    for (std::size_t i = 0; i < test_count; ++i) {
        // A view into `names`, whose static storage keeps the characters alive as long as the
        // table.
        all[i].name = names[i].view();
        all[i].source_path = "bench/runner_cli.cpp";
        all[i].test_type = runner::test_type::integration_test;
        // All entries share one body; each call makes its own sandbox home, so tests share none.
        all[i].body = tarn_list;
    }
    return all;
}());

}  // namespace

int main(int argc, char** argv) { runner::run_suite(runner::process_arguments(argc, argv), table); }
