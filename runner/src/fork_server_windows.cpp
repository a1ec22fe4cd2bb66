#include "fork_server.hpp"

namespace runner::os {

// Windows has no fork: every child is started afresh.
void start_fork_server(std::function<void()>) {}

void stop_fork_server() noexcept {}

}  // namespace runner::os
