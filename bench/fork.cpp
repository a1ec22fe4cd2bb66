// The floor under a runner that gives every test a process of its own
// without starting the executable again: fork a child that ends at once
// and wait for it, COUNT times. Prints the mean wall time in microseconds.

#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>

int main(int argc, char** argv) {
    const long count = argc > 1 ? std::atol(argv[1]) : 1'000;
    if (count <= 0) return 2;
    const auto start = std::chrono::steady_clock::now();
    for (long i = 0; i < count; ++i) {
        const pid_t pid = ::fork();
        if (pid < 0) return 1;
        if (pid == 0) ::_exit(0);
        int status = 0;
        while (::waitpid(pid, &status, 0) < 0) {
            if (errno != EINTR) return 1;
        }
        if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) return 1;
    }
    const std::chrono::duration<double, std::micro> spent = std::chrono::steady_clock::now() - start;
    std::printf("%.1f\n", spent.count() / static_cast<double>(count));
}
