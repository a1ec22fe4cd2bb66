// One test that writes BENCH_FLOOD_MIB mebibytes (default 256) to std::cout
// in 1 MiB pieces and then fails, so that the runner shows all of it: what a
// big captured output costs on its way to each report format.

#include <cstdlib>
#include <iostream>
#include <string>

#include "runner/check.hpp"
#include "runner/run_suite.hpp"

namespace {

void floods() {
    const char* setting = std::getenv("BENCH_FLOOD_MIB");
    const long mib = setting != nullptr ? std::atol(setting) : 256;
    std::string piece(1024 * 1024, 'x');
    for (std::size_t i = 0; i < piece.size(); i += 64) piece[i] = '\n';
    for (long i = 0; i < mib; ++i) std::cout << piece;
    REQUIRE(false, "show the output");
}

constexpr runner::test_case table[] = {{.name = "floods", .source_path = "bench/runner_flood.cpp", .body = floods}};

}  // namespace

int main(int argc, char** argv) { runner::run_suite(runner::process_arguments(argc, argv), table); }
