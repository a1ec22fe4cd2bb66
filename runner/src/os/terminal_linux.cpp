/*
 * Colours are written to `out` whether or not isatty reports standard output a terminal.
 */
#include <unistd.h>

#include <cstdio>

#include "os/terminal.hpp"

namespace runner::os {

bool stdout_is_terminal() { return ::isatty(STDOUT_FILENO) == 1; }

bool set_stdout_color(std::FILE* out, int color) { return write_color_escape(out, color); }

}  // namespace runner::os
