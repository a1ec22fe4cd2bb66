// Capture throughput. `bench_capture command WRITER MIB` runs WRITER (which
// floods both of its streams with MIB MiB each) through test_support::command, the
// way the suite runs the CLI; `bench_capture raw WRITER MIB` reads the same
// bytes with a bare poll/read loop that keeps nothing, and `raw-keep` with
// the same loop appending them to two strings: the cost of holding the bytes
// at all, which any capture pays. `bench_capture fresh - MIB` writes the
// same number of bytes once into fresh memory with large pages asked for,
// and starts nothing: the floor under any capture that keeps its bytes. Each
// prints "seconds bytes peak_rss_bytes" for this process.

#include <fcntl.h>
#include <poll.h>
#include <spawn.h>
#include <sys/mman.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <string_view>
#include <vector>

#include "test_support/process.hpp"

extern "C" char** environ;

namespace {

using clock_type = std::chrono::steady_clock;

long long peak_rss_bytes() {
    rusage usage{};
    ::getrusage(RUSAGE_SELF, &usage);
    return static_cast<long long>(usage.ru_maxrss) * 1024;  // kilobytes on Linux
}

// Every byte the writer sent, or -1 when something failed.
long long via_command(const char* writer, const char* mib) {
    test_support::command command(writer);
    command.arg(mib);
    auto outcome = command.run();
    if (!outcome || outcome->exit_code != 0) return -1;
    // The pattern of writer.cpp: a stray or lost byte shows at the ends.
    const auto& out = outcome->stdout_bytes;
    const auto& err = outcome->stderr_bytes;
    if (out.empty() || err.empty() || out.front() != 'a' || err.front() != 'A' || out.back() != err.back() + 32) {
        return -1;
    }
    return static_cast<long long>(out.size() + err.size());
}

long long via_raw_pipes(const char* writer, const char* mib, bool keep) {
    int out[2];
    int err[2];
    if (::pipe2(out, O_CLOEXEC) != 0 || ::pipe2(err, O_CLOEXEC) != 0) return -1;
    posix_spawn_file_actions_t actions;
    ::posix_spawn_file_actions_init(&actions);
    ::posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
    ::posix_spawn_file_actions_adddup2(&actions, out[1], STDOUT_FILENO);
    ::posix_spawn_file_actions_adddup2(&actions, err[1], STDERR_FILENO);
    std::array<char*, 3> argv{const_cast<char*>(writer), const_cast<char*>(mib), nullptr};
    pid_t pid = 0;
    const int rc = ::posix_spawn(&pid, writer, &actions, nullptr, argv.data(), environ);
    ::posix_spawn_file_actions_destroy(&actions);
    ::close(out[1]);
    ::close(err[1]);
    if (rc != 0) return -1;

    std::vector<char> buffer(64 * 1024);  // as test_support::command reads
    std::array<pollfd, 2> polled{{{out[0], POLLIN, 0}, {err[0], POLLIN, 0}}};
    std::array<std::string, 2> kept;
    long long total = 0;
    int open = 2;
    while (open > 0) {
        if (::poll(polled.data(), polled.size(), -1) < 0) {
            if (errno == EINTR) continue;
            return -1;
        }
        for (std::size_t i = 0; i < polled.size(); ++i) {
            pollfd& entry = polled[i];
            if (entry.fd < 0 || entry.revents == 0) continue;
            const ssize_t count = ::read(entry.fd, buffer.data(), buffer.size());
            if (count > 0) {
                total += count;
                if (keep) kept[i].append(buffer.data(), static_cast<std::size_t>(count));
            } else if (count == 0 || errno != EINTR) {
                ::close(entry.fd);
                entry.fd = -1;
                --open;
            }
        }
    }
    int status = 0;
    while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    return WIFEXITED(status) && WEXITSTATUS(status) == 0 ? total : -1;
}

long long fresh_memory(const char* mib) {
    const std::size_t size = 2 * static_cast<std::size_t>(std::atoll(mib)) * 1024 * 1024;
    void* memory = ::mmap(nullptr, size, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (memory == MAP_FAILED) return -1;
    ::madvise(memory, size, MADV_HUGEPAGE);
    std::memset(memory, 'x', size);
    const bool written = static_cast<volatile char*>(memory)[size - 1] == 'x';
    ::munmap(memory, size);
    return written ? static_cast<long long>(size) : -1;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 4) {
        std::fprintf(stderr, "usage: bench_capture command|raw|raw-keep|fresh WRITER MIB\n");
        return 2;
    }
    const std::string_view mode = argv[1];
    const auto start = clock_type::now();
    const long long bytes = mode == "command" ? via_command(argv[2], argv[3])
                            : mode == "raw"   ? via_raw_pipes(argv[2], argv[3], false)
                            : mode == "raw-keep" ? via_raw_pipes(argv[2], argv[3], true)
                            : mode == "fresh"    ? fresh_memory(argv[3])
                                                 : -1;
    const std::chrono::duration<double> spent = clock_type::now() - start;
    if (bytes < 0 || bytes != 2LL * std::atoll(argv[3]) * 1024 * 1024) {
        std::fprintf(stderr, "bench_capture: the %s read went wrong (%lld bytes)\n", argv[1], bytes);
        return 1;
    }
    std::printf("%.6f %lld %lld\n", spent.count(), bytes, peak_rss_bytes());
}
