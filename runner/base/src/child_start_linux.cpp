/*
 * Prepares what a child process is started with: spawn attributes and file actions, a null-ended
 * pointer array and an environment. The attributes give the child default signal actions, an empty
 * signal mask and a process group of its own, so it does not start with the parent's ignored or
 * blocked signals. Failures to set them are kept in error_ instead of being thrown.
 */
#include "runner/child_start.hpp"

#include <signal.h>
#include <sys/wait.h>

#include <functional>

#include "runner/environment.hpp"
#include "runner/os_handle.hpp"

extern "C" char** environ;

namespace runner {

spawn_setup::spawn_setup() {
    ::posix_spawn_file_actions_init(&actions);
    ::posix_spawnattr_init(&attributes);
    sigset_t all;
    sigset_t none;
    sigfillset(&all);
    sigemptyset(&none);
    const int results[] = {
        ::posix_spawnattr_setsigdefault(&attributes, &all),
        ::posix_spawnattr_setsigmask(&attributes, &none),
        ::posix_spawnattr_setpgroup(&attributes, 0),
        ::posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSIGDEF | POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETPGROUP),
    };
    for (const int result : results) {
        // The first failure is kept; later ones do not overwrite it.
        if (result != 0 && error_ == 0) error_ = result;
    }
}

spawn_setup::~spawn_setup() {
    ::posix_spawn_file_actions_destroy(&actions);
    ::posix_spawnattr_destroy(&attributes);
}

std::vector<char*> pointers_to(std::vector<std::string>& texts) {
    std::vector<char*> pointers;
    pointers.reserve(texts.size() + 1);
    // The pointers lead into `texts`, so it must outlive them, and its strings must not be changed
    // in length or moved meanwhile.
    for (std::string& text : texts) pointers.push_back(text.data());
    pointers.push_back(nullptr);
    return pointers;
}

std::vector<std::string> child_environment(const environment_settings& settings,
                                           const std::vector<std::string>& removed) {
    std::vector<std::string> inherited;
    for (char** entry = environ; entry != nullptr && *entry != nullptr; ++entry) inherited.emplace_back(*entry);
    return merge_environment(without_entries(std::move(inherited), removed, std::equal_to<>()), settings,
                             std::equal_to<>());
}

bool wait_without_reaping(pid_t pid) noexcept {
    siginfo_t info{};
    // WNOWAIT leaves the ended child waitable, so its pid cannot be reused until a later wait
    // reaps it.
    return retry_on_signal([&] { return ::waitid(P_PID, static_cast<id_t>(pid), &info, WEXITED | WNOWAIT); }) == 0;
}

}  // namespace runner
