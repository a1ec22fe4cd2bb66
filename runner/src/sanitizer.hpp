#pragma once
// The runner's side of a sanitizer (address, undefined behaviour, leaks,
// threads) that the program was built with. Its reports must reach the real
// standard error, never a test's capture, which the process may not live to
// read; a report that ends the process first lets the runner report the
// test it came from; and leaks are looked for where the runner ends the
// process itself, since that skips the sanitizer's own check at exit. In a
// build without a sanitizer each of these does nothing.

#include <cstdio>

namespace runner::sanitizer {

// From now on the sanitizer writes its reports to `stream`'s descriptor.
void send_reports_to(std::FILE* stream);

// `handler` runs on the thread whose error the sanitizer has just reported,
// before the sanitizer ends the process (with its own exit status), while
// the other threads go on. Not under the thread sanitizer, which holds
// locks there that the other threads would wait for.
void on_fatal_report(void (*handler)());

// Looks for leaks now, when the sanitizer checks for them: true when it
// found some, and then its report is on the stream of send_reports_to.
bool found_leaks();

}  // namespace runner::sanitizer
