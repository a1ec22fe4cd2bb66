// The process's end, the same everywhere.

#include "os/process.hpp"

#include <cstdio>
#include <cstdlib>

#include "runner/early_exit.hpp"

namespace runner::os {

[[noreturn]] void exit_now(int status) {
    std::fflush(nullptr);  // every C stream, the standard ones and those standing in for them
    run_early_exit_handlers();
    std::_Exit(status);
}

}  // namespace runner::os
