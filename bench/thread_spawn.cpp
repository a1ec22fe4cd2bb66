// The floor under a runner that gives every test a thread of its own: start
// and join one std::thread, COUNT times. Prints the mean in nanoseconds.

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <thread>

namespace {

void nothing() {}

}  // namespace

int main(int argc, char** argv) {
    const long count = argc > 1 ? std::atol(argv[1]) : 10'000;
    if (count <= 0) return 2;
    const auto start = std::chrono::steady_clock::now();
    for (long i = 0; i < count; ++i) std::thread(nothing).join();
    const std::chrono::duration<double, std::nano> spent = std::chrono::steady_clock::now() - start;
    std::printf("%.1f\n", spent.count() / static_cast<double>(count));
}
