#include "sanitizer.hpp"

// Which sanitizers this translation unit is built with: clang tells by
// __has_feature, GCC by its __SANITIZE_*__ macros.
#if defined(__has_feature)
#if __has_feature(address_sanitizer) || __has_feature(leak_sanitizer)
#define RUNNER_LEAK_CHECKS 1
#endif
#if __has_feature(address_sanitizer) || __has_feature(leak_sanitizer) || __has_feature(thread_sanitizer) || \
    __has_feature(memory_sanitizer) || __has_feature(undefined_behavior_sanitizer)
#define RUNNER_SANITIZED 1
#endif
#endif
#if defined(__SANITIZE_ADDRESS__)
#define RUNNER_LEAK_CHECKS 1
#endif
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
#define RUNNER_SANITIZED 1
#endif
// The thread sanitizer ends the process holding locks that other threads
// then wait for: there the runner cannot report while its handler waits.
#if defined(RUNNER_SANITIZED) && !defined(__SANITIZE_THREAD__)
#define RUNNER_FATAL_REPORT_HANDLER 1
#endif
#if defined(__has_feature)
#if __has_feature(thread_sanitizer)
#undef RUNNER_FATAL_REPORT_HANDLER
#endif
#endif
#if defined(_WIN32)
// The report destination there is a handle, and the Windows builds have no
// sanitizer.
#undef RUNNER_SANITIZED
#undef RUNNER_LEAK_CHECKS
#undef RUNNER_FATAL_REPORT_HANDLER
#endif

#if defined(RUNNER_SANITIZED)
#include <sanitizer/common_interface_defs.h>

#include <cstdint>
#endif
#if defined(RUNNER_LEAK_CHECKS)
#include <sanitizer/lsan_interface.h>
#endif

namespace runner::sanitizer {

#if defined(RUNNER_SANITIZED)

void send_reports_to(std::FILE* stream) {
    const int descriptor = fileno(stream);
    if (descriptor < 0) return;
    // The interface takes the descriptor in a pointer's clothing.
    __sanitizer_set_report_fd(reinterpret_cast<void*>(static_cast<std::intptr_t>(descriptor)));
}

#else

void send_reports_to(std::FILE*) {}

#endif

#if defined(RUNNER_FATAL_REPORT_HANDLER)

void on_fatal_report(void (*handler)()) { __sanitizer_set_death_callback(handler); }

#else

void on_fatal_report(void (*)()) {}

#endif

#if defined(RUNNER_LEAK_CHECKS)

bool found_leaks() { return __lsan_do_recoverable_leak_check() != 0; }

#else

bool found_leaks() { return false; }

#endif

}  // namespace runner::sanitizer
