// The platform services that are the same everywhere.

#include <cstdlib>

#include "platform.hpp"
#include "runner/early_exit.hpp"
#include "runner/format.hpp"

namespace runner::os {

bool write_color_escape(std::FILE* out, int color) {
    const std::string sequence = color < 0 ? "\x1b[0m" : format("\x1b[3{}m", color);
    return std::fwrite(sequence.data(), 1, sequence.size(), out) == sequence.size();
}

[[noreturn]] void exit_now(int status) {
    std::fflush(nullptr);  // every C stream, the standard ones and those standing in for them
    run_early_exit_handlers();
    std::_Exit(status);
}

}  // namespace runner::os
