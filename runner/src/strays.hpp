#pragma once
// POSIX: what a child leaves behind once it has ended. The process that
// started it is a subreaper, so that what escaped the child's process group
// (a daemon, a process in a session of its own) becomes its child when its
// own parent ends; both the run (isolated_child_linux.cpp) and the fork
// server (fork_server_linux.cpp) end such strays with the child's group.
// (On Windows a kill-on-close job ends everything a child started.)

#ifndef _WIN32

#include <sys/types.h>

#include <functional>
#include <vector>

namespace runner::os {

// The pids of this process's children: the processes whose parent it is.
std::vector<pid_t> own_children();

// Once the child that led `group` has been reaped: ends every process of the
// group and every child of this process that `listed` does not name (the
// children that are still to run), and reaps them, until the group and the
// strays are gone or a bounded time has passed.
void end_strays(pid_t group, const std::function<std::vector<pid_t>()>& listed);

}  // namespace runner::os

#endif
