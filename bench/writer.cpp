// Writes MIB mebibytes to standard output and as many to standard error, in
// alternating 64 KiB pieces: the child of the capture benchmark. With
// --stdout-only first, standard output alone: a bare pipe's yardstick.

#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <string_view>
#include <vector>

#include "platform/posix_fd.hpp"

int main(int argc, char** argv) {
    const bool stdout_only = argc > 1 && std::string_view(argv[1]) == "--stdout-only";
    if (stdout_only) {
        --argc;
        ++argv;
    }
    const long mib = argc > 1 ? std::atol(argv[1]) : 256;
    if (mib <= 0) return 2;
    constexpr std::size_t piece = 64 * 1024;
    std::vector<char> out(piece);
    std::vector<char> err(piece);
    for (std::size_t i = 0; i < piece; ++i) {
        out[i] = static_cast<char>('a' + i % 26);
        err[i] = static_cast<char>('A' + i % 26);
    }
    const long pieces = mib * (1024 * 1024 / static_cast<long>(piece));
    for (long i = 0; i < pieces; ++i) {
        if (!platform::write_all(STDOUT_FILENO, out.data(), piece)) return 1;
        if (!stdout_only && !platform::write_all(STDERR_FILENO, err.data(), piece)) return 1;
    }
    return 0;
}
