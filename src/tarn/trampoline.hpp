#pragma once
// Running the hand-off target in this process's place, with the same
// arguments and environment plus ZUN_TRAMPOLINE_GUARD=1, so that it does not
// hand off again. The target is not marked as a hand-off child: it stands in
// for this run, which would have taken its messages and kept to one poller
// per id, and so does the target (a hand-off child stays one only when the
// caller said so). POSIX replaces the process (execve); Windows starts the
// target on the same standard handles, waits for it and exits with its exit
// code.

#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

namespace tarn {

// Returns only when the target could not be started, with the complete
// message ("trampoline exec failed: ..." or "trampoline spawn failed: ...").
std::string run_in_place(const std::filesystem::path& target, const std::vector<std::string>& arguments);

}  // namespace tarn
