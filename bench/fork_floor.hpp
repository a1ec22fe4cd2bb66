#pragma once
// The floor under a runner that gives every test a process of its own
// without starting the executable again: fork a child that ends at once and
// wait for it, `count` times, from the calling process as it is. The mean
// wall time in microseconds, or a negative value when a fork or wait fails.

#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>

namespace bench {

inline double fork_floor_us(long count) {
    const auto start = std::chrono::steady_clock::now();
    for (long i = 0; i < count; ++i) {
        const pid_t pid = ::fork();
        if (pid < 0) return -1;
        if (pid == 0) ::_exit(0);
        int status = 0;
        while (::waitpid(pid, &status, 0) < 0) {
            if (errno != EINTR) return -1;
        }
        if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) return -1;
    }
    const std::chrono::duration<double, std::micro> spent = std::chrono::steady_clock::now() - start;
    return spent.count() / static_cast<double>(count);
}

}  // namespace bench
