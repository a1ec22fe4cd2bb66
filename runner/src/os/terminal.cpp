// The terminal's escape sequences, the same everywhere.

#include "os/terminal.hpp"

#include <string>

#include "runner/format.hpp"

namespace runner::os {

bool write_color_escape(std::FILE* out, int color) {
    const std::string sequence = color < 0 ? "\x1b[0m" : format("\x1b[3{}m", color);
    return std::fwrite(sequence.data(), 1, sequence.size(), out) == sequence.size();
}

}  // namespace runner::os
