#pragma once
// Running the hand-off target in this process's place, with the same
// arguments and environment plus ZUN_TRAMPOLINE_GUARD=1 (so it does not hand
// off again) and TARN_HANDOFF_CHILD=1. POSIX replaces the process (execve);
// Windows starts the target on the same standard handles, waits for it and
// exits with its exit code.

#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

namespace tarn {

// Returns only when the target could not be started, with the complete
// message ("trampoline exec failed: ..." or "trampoline spawn failed: ...").
std::string run_in_place(const std::filesystem::path& target, const std::vector<std::string>& arguments);

}  // namespace tarn
