#pragma once
// The runner's entry point.

#include <string>
#include <vector>

#include "runner/test_case.hpp"

namespace runner {

// The process's arguments as UTF-8 (on Windows from the wide command line),
// the program path first.
std::vector<std::string> process_arguments(int argc, char** argv);

// Parses the runner's command line, selects, runs and reports the tests of
// `table` (started in table order), and returns only when the run succeeded
// or help or a listing was asked for. Otherwise it ends the process: with
// exit status 101 after a failed run, a rejected command line or setting, a
// failed report write, or a table in which two records share a name (before
// anything runs); by the fault itself after a crash (see "A test that
// crashes" in the README); and in an isolated child (the runner starts this
// executable again for one test) it never returns: it tells its parent how
// the test ended and ends.
void run_suite(const std::vector<std::string>& arguments, test_table table);

}  // namespace runner
