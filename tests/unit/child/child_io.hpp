#pragma once
// The platform half of the test child: raw standard streams (no buffering,
// no newline translation), UTF-8 arguments and environment, starting a
// detached copy of itself, and dying abnormally.

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

namespace test_child {

enum class stream { out, err };

void write_all(stream target, std::string_view bytes);
std::size_t read_stdin_to_end();
std::vector<std::string> arguments(int argc, char** argv);
// Values of every environment entry named `name`, in block order (names
// compare as the platform compares them).
std::vector<std::string> environment_values(std::string_view name);
// Starts this program with `args`, sharing its standard streams, without
// waiting for it.
void start_self(const std::vector<std::string>& args);
// Ends the process as a crash would: by a signal on POSIX, with an NTSTATUS
// code on Windows.
[[noreturn]] void die_abnormally();
// The descriptors open in this process beyond the standard three, one per
// line (POSIX: from /proc/self/fd; empty where the system does not list them).
std::string extra_descriptors();
// Appends this process's id and a line break to the file (or FIFO) `path` in
// one write, then waits until something ends the process.
[[noreturn]] void announce_and_hold(const std::string& path);
// Whether this process was started with crash dialogs turned off ("1" or
// "0"; "1" on POSIX, which has none).
std::string crash_dialogs_off();

}  // namespace test_child
