#pragma once
// One constructor per report format, each in a file of its own.

#include <memory>
#include <string>
#include <vector>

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

// Sends every event to each listener in turn; the run succeeded when the
// first (the report format) says so. `outputs` are files that listeners
// write to, kept open as long as the listeners.
std::unique_ptr<reporter> make_fanout_reporter(std::vector<std::unique_ptr<reporter>> listeners,
                                               std::vector<std::unique_ptr<output>> outputs = {});

}  // namespace runner
