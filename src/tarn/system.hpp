#pragma once
// The few operating-system services the CLI needs, one implementation per
// platform (system_linux.cpp, system_windows.cpp).

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace tarn {

using process_id = std::int64_t;

// Puts the standard streams in the state the CLI uses them in: binary on
// Windows (message bytes pass unchanged), write errors
// instead of SIGPIPE on POSIX (so that a message whose printing failed can be
// put back).
void prepare_standard_streams();

// The command line as UTF-8 texts, without the program name. On Windows it
// is taken from the wide command line, not from the ANSI `argv`.
std::vector<std::string> command_line_arguments(int argc, char** argv);

// The file of the running executable, absolute; absent when the system
// cannot tell.
std::optional<std::filesystem::path> current_executable();

process_id current_process_id();

// Whether a process with this id exists now (a process that cannot be
// inspected for lack of rights counts as alive).
bool process_alive(process_id pid);

// When the process with this id started, as a token that only means
// something compared with another token of the same process id: a process
// id that the system gave to a new process comes with another token.
// Absent when the system cannot tell (no such process, no rights).
std::optional<std::uint64_t> process_start_token(process_id pid);

// The user's home: HOME, else USERPROFILE on POSIX; USERPROFILE, else HOME
// on Windows.
std::optional<std::filesystem::path> home_directory();

// Whether a variable is set to exactly "1".
bool environment_flag(const char* name);

}  // namespace tarn
