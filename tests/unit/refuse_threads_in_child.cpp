// Preloaded into a runner executable (LD_PRELOAD): no thread may start in a
// process whose parent runs the same executable (the run's worker, and any
// process the run starts of itself), as a system out of threads refuses
// them; the run itself starts its threads as usual.

#include <dlfcn.h>
#include <pthread.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <string>

namespace {

std::string executable_of(const char* process) {
    char path[64];
    std::snprintf(path, sizeof path, "/proc/%s/exe", process);
    char target[4096];
    const ssize_t length = ::readlink(path, target, sizeof target);
    return length > 0 ? std::string(target, static_cast<std::size_t>(length)) : std::string();
}

bool parent_runs_this_executable() {
    const std::string parent = std::to_string(::getppid());
    const std::string own = executable_of("self");
    return !own.empty() && own == executable_of(parent.c_str());
}

}  // namespace

extern "C" int pthread_create(pthread_t* thread, const pthread_attr_t* attributes, void* (*body)(void*),
                              void* argument) {
    if (parent_runs_this_executable()) return EAGAIN;
    using create_fn = int (*)(pthread_t*, const pthread_attr_t*, void* (*)(void*), void*);
    static const auto real = reinterpret_cast<create_fn>(::dlsym(RTLD_NEXT, "pthread_create"));
    return real(thread, attributes, body, argument);
}
