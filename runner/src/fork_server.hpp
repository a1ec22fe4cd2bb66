#pragma once
// Children without an exec (POSIX): a process forked from this one while it
// is still single-threaded and has read its settings, that forks each child
// the run asks for from that image instead of starting this executable
// again. A child starts as a freshly started one would: with the
// environment and descriptors it is given, signals as at the start, in a
// process group of its own, and then runs the entry given here, which goes
// on as this executable's start would. The server reaps its children,
// ends what they leave behind (it is their subreaper), and ends itself,
// with what still runs, once the run closes its channel or ends in any way.
// One file per platform: fork_server_linux.cpp, fork_server_windows.cpp
// (where children are always started afresh, and nothing here runs).

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace runner::os {

// Forks the server, unless this process runs more than one thread already
// or the platform has none; `child_entry` is what each child runs (it does
// not return). Once per process.
void start_fork_server(std::function<void()> child_entry);

// The run needs no more children: the server ends once those still running
// have ended (or been ended).
void stop_fork_server() noexcept;

#ifndef _WIN32

// Stops the server and waits for it to end, with every child it made: the
// run must not end before it.
void end_fork_server() noexcept;

// Where a child of this executable finds its verdict channel, and its
// command channel when it has one: the first descriptors after the standard
// ones, whether it was forked or started afresh.
inline constexpr int child_verdict_fd = 3;
inline constexpr int child_command_fd = 4;

// A child for the server to fork.
struct forked_child_start {
    // Its whole environment, "NAME=value" each.
    std::vector<std::string> environment;
    // Placed at child_verdict_fd; at 1 and 2 unless negative; at
    // child_command_fd unless negative.
    int verdict = -1;
    int output = -1;
    int commands = -1;
    // The child stays in this process's group instead of leading its own.
    bool joins_this_group = false;
    // Whether fork_child waits for the server's fork. When it does not, it
    // returns once the server has been asked, and a fork that fails is told
    // through `ended` instead (forked_child_end::refused).
    bool waits_for_fork = true;
};

// How a forked child ended: its wait status; or, when its fork failed and
// fork_child did not wait for it, the errno value of the failure (the child
// never ran, and `status` means nothing).
struct forked_child_end {
    int status = 0;
    int refused = 0;
};

// The status that fork_child's `ended` is given when the server itself
// ended before it could tell how the child ended.
inline constexpr int lost_child_status = -1;

// Has the server fork a child: its name for the server, or nothing when no
// server runs (the child is then to be started afresh). Throws
// std::system_error when the fork fails while fork_child waits for it.
// `ended` is called, from another thread, with the child's wait status
// once the server has reaped it and ended what it left behind, or with the
// failure of a fork that was not waited for; it is not called when
// fork_child throws.
std::optional<std::uint64_t> fork_child(const forked_child_start& how, std::function<void(forked_child_end)> ended);

// Sends `signal` to the child `id` (to its group when it leads one), unless
// it has ended.
void signal_forked_child(std::uint64_t id, int signal) noexcept;

// The server's pid, or 0: the run's subreaper leaves it alone.
int fork_server_pid() noexcept;

#endif

}  // namespace runner::os
