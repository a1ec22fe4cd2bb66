// The fork floor of a small process: fork a child that ends at once and
// wait for it, COUNT times. Prints the mean wall time in microseconds.
// (bench_runner_table --fork-floor COUNT gives the same of the runner's
// own image, its test table loaded.)

#include <cstdio>
#include <cstdlib>

#include "fork_floor.hpp"

int main(int argc, char** argv) {
    const long count = argc > 1 ? std::atol(argv[1]) : 1'000;
    if (count <= 0) return 2;
    const double micros = bench::fork_floor_us(count);
    if (micros < 0) return 1;
    std::printf("%.1f\n", micros);
}
