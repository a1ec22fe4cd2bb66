#pragma once
// When the run is interrupted (SIGINT, SIGTERM, SIGHUP; on Windows a console
// control event) while tests run: the runner's thread reports every test
// still running as failed, with a note that the run was interrupted, and
// ends every report; only then does the interruption end the process, as it
// would have without the runner.

#include <functional>
#include <string>

namespace runner::run_interruption {

// From the runner's thread when the tests start: an interruption calls
// `on_interruption` with its number (on the interruption watch's thread),
// then waits, a bounded time, until end_of_run().
void arm(std::function<void(int interruption)> on_interruption);

// When the runner stops waiting for tests, on its thread. Without an
// interruption, later ones end the process at once again.
void disarm();

// After the run-end report, on the runner's thread: after an interruption,
// lets it end the process, and never returns; otherwise does nothing.
void end_of_run();

// The note of a test that was running when the run was interrupted.
std::string note(int interruption);

}  // namespace runner::run_interruption
