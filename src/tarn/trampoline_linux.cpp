#include "tarn/trampoline.hpp"

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <thread>

#include <unistd.h>

#include "platform/child_start_expected.hpp"
#include "tarn/handoff_step.hpp"

namespace tarn {

std::string run_in_place(const std::filesystem::path& target, const std::vector<std::string>& arguments) {
    std::vector<std::string> environment =
        platform::child_environment({{std::string(guard_variable), "1"}});
    std::vector<std::string> argument_copies{target.string()};
    argument_copies.insert(argument_copies.end(), arguments.begin(), arguments.end());
    const std::vector<char*> envp = platform::pointers_to(environment);
    const std::vector<char*> argv = platform::pointers_to(argument_copies);

    std::fflush(stdout);
    std::fflush(stderr);
    // A copy that was just written may still be open for writing in a
    // process that another thread of the installer forked at that moment;
    // exec then fails with ETXTBSY until that process has exec'd or ended.
    for (int attempt = 0; attempt < 40; ++attempt) {
        ::execve(target.c_str(), argv.data(), envp.data());
        if (errno != ETXTBSY) break;
        std::this_thread::sleep_for(std::chrono::milliseconds(25));
    }
    return std::string("trampoline exec failed: ") + std::strerror(errno);
}

}  // namespace tarn
