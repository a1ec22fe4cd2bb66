// The platform services that are the same everywhere.

#include <cstdlib>

#include "platform.hpp"
#include "runner/early_exit.hpp"

namespace runner::platform {

bool write_color_escape(std::FILE* out, int color) {
    char sequence[16];
    const int length = color < 0 ? std::snprintf(sequence, sizeof sequence, "\x1b[0m")
                                 : std::snprintf(sequence, sizeof sequence, "\x1b[3%dm", color);
    return std::fwrite(sequence, 1, static_cast<std::size_t>(length), out) == static_cast<std::size_t>(length);
}

[[noreturn]] void exit_now(int status) {
    std::fflush(nullptr);  // every C stream, the standard ones and those standing in for them
    run_early_exit_handlers();
    std::_Exit(status);
}

}  // namespace runner::platform
