#pragma once
// What the files of the report formats share: the events, the output, and
// the constructor of the log file.

#include <memory>
#include <string>

#include "report/events.hpp"
#include "report/output.hpp"

namespace runner {

// Appends one line per result (or listed test) to the log file at `path`,
// created or emptied first.
std::unique_ptr<reporter> make_logfile_reporter(const std::string& path);

}  // namespace runner
