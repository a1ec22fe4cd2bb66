#pragma once
// The terminal behind standard output: whether there is one, and its colours.

#include <cstdio>

namespace runner::os {

// Whether standard output is a terminal (or a Windows console).
bool stdout_is_terminal();

// Switches the terminal's foreground colour for what follows on standard
// output (`color` 1..7), or resets it (`color` < 0). On a terminal this is
// an escape sequence written to `out`; on a Windows console without
// escape-sequence support, the console's text attributes.
// Returns false when the write failed.
bool set_stdout_color(std::FILE* out, int color);

// Writes the escape sequence that set_stdout_color stands for on a
// terminal: foreground colour (setaf) or reset of all attributes (sgr0).
bool write_color_escape(std::FILE* out, int color);

}  // namespace runner::os
