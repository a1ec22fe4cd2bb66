#include "runner/child_process.hpp"

#include <system_error>

namespace runner {

child_exit child_process::wait_and_end_tree() noexcept {
    wait_for_end();
    end_tree();  // what the child left behind
    try {
        return reap();
    } catch (const std::system_error&) {
        return {};
    }
}

}  // namespace runner
