#pragma once
// The report formats, one row each (format_table.cpp). Everything that
// depends on the format comes from its row: the --format values, their
// check and message, the help of --format and the reporter that
// make_reporter makes. A new format is a row there and the file of its
// make_<name>_reporter.

#include <memory>
#include <span>
#include <string>
#include <string_view>

namespace runner {

class reporter;
class output;
struct report_context;

struct report_format {
    std::string_view name;  // the value of --format
    std::string_view help;  // its line in the help of --format
    bool unstable;          // accepted only with -Z unstable-options
    // A document that programs read: the runner's own notices (the
    // deprecated --logfile) go to standard error rather than into it.
    bool machine_readable;
    std::unique_ptr<reporter> (*make)(const report_context& context, output& out);
};

// In help order; the first is the default.
std::span<const report_format> report_formats();

// The row of format `name`, or nullptr.
const report_format* find_format(std::string_view name);

// "pretty, terse, json or junit": the formats, as the message of a bad
// --format names them.
std::string format_choices();

// "pretty|terse|json|junit": the argument of --format in the help.
std::string format_argument();

// The help of --format: one line per format, "name = help;", the names
// padded to one width and the last line without the semicolon.
std::string format_help();

}  // namespace runner
