#pragma once
// The log file of --logfile: one more listener to a run's events.

#include <memory>
#include <string>

#include "report/events.hpp"

namespace runner {

// Appends one line per result (or listed test) to the log file at `path`,
// created or emptied first.
std::unique_ptr<reporter> make_logfile_reporter(const std::string& path);

}  // namespace runner
