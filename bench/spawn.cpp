// Start cost of programs, measured side by side:
//
//   bench_spawn ROUNDS -- PROGRAM [ARGS...] [-- PROGRAM [ARGS...]]...
//
// Each round starts every program once, in turn, with its standard streams
// on /dev/null, and waits for it; interleaving keeps a busy machine's drift
// out of the ratios. Prints one line per program: the median, minimum and
// mean wall time in microseconds. Fails when a program exits non-zero.

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <numeric>
#include <vector>

extern "C" char** environ;

namespace {

// Microseconds from spawn to reaping, or a negative value on failure.
double run_once(std::vector<char*>& argv) {
    posix_spawn_file_actions_t actions;
    ::posix_spawn_file_actions_init(&actions);
    ::posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
    ::posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
    ::posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, "/dev/null", O_WRONLY, 0);
    const auto start = std::chrono::steady_clock::now();
    pid_t pid = 0;
    const int rc = ::posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), environ);
    ::posix_spawn_file_actions_destroy(&actions);
    if (rc != 0) return -1;
    int status = 0;
    while (::waitpid(pid, &status, 0) < 0) {
        if (errno != EINTR) return -1;
    }
    const std::chrono::duration<double, std::micro> spent = std::chrono::steady_clock::now() - start;
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) return -1;
    return spent.count();
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 4 || std::strcmp(argv[2], "--") != 0) {
        std::fprintf(stderr, "usage: bench_spawn ROUNDS -- PROGRAM [ARGS...] [-- PROGRAM [ARGS...]]...\n");
        return 2;
    }
    const long rounds = std::atol(argv[1]);
    std::vector<std::vector<char*>> programs;
    for (int i = 2; i < argc; ++i) {
        if (std::strcmp(argv[i], "--") == 0) {
            programs.emplace_back();
        } else {
            programs.back().push_back(argv[i]);
        }
    }
    for (auto& program : programs) {
        if (program.empty()) return 2;
        program.push_back(nullptr);
    }
    std::vector<std::vector<double>> times(programs.size());
    for (long round = 0; round < rounds; ++round) {
        for (std::size_t p = 0; p < programs.size(); ++p) {
            const double micros = run_once(programs[p]);
            if (micros < 0) {
                std::fprintf(stderr, "bench_spawn: %s failed\n", programs[p][0]);
                return 1;
            }
            times[p].push_back(micros);
        }
    }
    for (auto& samples : times) {
        std::sort(samples.begin(), samples.end());
        const double median = samples[samples.size() / 2];
        const double mean = std::accumulate(samples.begin(), samples.end(), 0.0) / static_cast<double>(samples.size());
        std::printf("%.1f %.1f %.1f\n", median, samples.front(), mean);
    }
}
