// One test that writes BENCH_FLOOD_MIB mebibytes (default 256) to std::cout
// in 1 MiB pieces and then fails, so that the runner shows all of it: what a
// big captured output costs on its way to each report format. With
// BENCH_FLOOD_TO=printf the pieces go through C stdio, and with
// BENCH_FLOOD_TO=descriptor straight to descriptor 1, past every stream:
// with a machine-readable report, through the pipe that the runner drains.

#include <cstdio>
#include <cstdlib>
#include <iostream>
#include <string>
#include <string_view>

#include "runner/check.hpp"
#include "runner/registration.hpp"
#include "runner/run_suite.hpp"

#ifdef _WIN32
#include <io.h>
#else
#include <unistd.h>
#endif

namespace {

void write_descriptor_1(std::string_view bytes) {
    while (!bytes.empty()) {
#ifdef _WIN32
        const int put = _write(1, bytes.data(), static_cast<unsigned>(bytes.size()));
#else
        const auto put = ::write(1, bytes.data(), bytes.size());
#endif
        REQUIRE(put > 0, "write to descriptor 1 failed");
        bytes.remove_prefix(static_cast<std::size_t>(put));
    }
}

RUNNER_TEST(floods, runner::test_type::unknown) {
    const char* setting = std::getenv("BENCH_FLOOD_MIB");
    const long mib = setting != nullptr ? std::atol(setting) : 256;
    const char* target = std::getenv("BENCH_FLOOD_TO");
    const std::string_view to = target != nullptr ? target : "stream";
    std::string piece(1024 * 1024, 'x');
    for (std::size_t i = 0; i < piece.size(); i += 64) piece[i] = '\n';
    for (long i = 0; i < mib; ++i) {
        if (to == "descriptor") {
            write_descriptor_1(piece);
        } else if (to == "printf") {
            std::printf("%s", piece.c_str());
        } else {
            std::cout << piece;
        }
    }
    REQUIRE(false, "show the output");
}

}  // namespace

int main(int argc, char** argv) {
    runner::run_suite(runner::process_arguments(argc, argv), runner::registered_tests());
}
