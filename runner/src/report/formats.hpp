#pragma once
// One constructor per report format, each in a file of its own.

#include <memory>
#include <string>

#include "report/events.hpp"
#include "report/output.hpp"

namespace runner {

std::unique_ptr<reporter> make_pretty_reporter(const report_context& context, output& out);
std::unique_ptr<reporter> make_terse_reporter(const report_context& context, output& out);
std::unique_ptr<reporter> make_json_reporter(const report_context& context, output& out);
std::unique_ptr<reporter> make_junit_reporter(const report_context& context, output& out);

// Appends one line per result (or listed test) to the log file at `path`,
// created or emptied first.
std::unique_ptr<reporter> make_logfile_reporter(const std::string& path);

}  // namespace runner
