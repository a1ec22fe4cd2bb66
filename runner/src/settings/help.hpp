#pragma once
// The help that -h and --help print, laid out from the option table.

#include <string>
#include <string_view>

#include "settings/option_table.hpp"

namespace runner {

// The whole help; `program` is the program path as typed, or "..." when the
// process got no arguments at all.
std::string help_text(std::string_view program);

// One option's help text, with the names it refers to filled in.
std::string option_help(const option_def& def);

// One option's entry: its forms padded to the help column, then its help
// text re-flowed line by line. Ends with a line break.
std::string option_entry(const option_def& def);

}  // namespace runner
