#include <execinfo.h>
#include <pthread.h>
#include <signal.h>
#include <sys/mman.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <memory>

#include "platform.hpp"

namespace runner::platform {

void prepare_process() {
    // A report written into a closed pipe must end with an error message and
    // exit status 101, not with SIGPIPE.
    ::signal(SIGPIPE, SIG_IGN);
}

std::vector<std::string> arguments(int argc, char** argv) { return {argv, argv + argc}; }

void set_thread_name(std::string_view name) {
    // Linux keeps at most 15 bytes of a thread's name.
    std::string truncated(name.substr(0, 15));
    ::pthread_setname_np(::pthread_self(), truncated.c_str());
}

std::uint64_t thread_id() {
#ifdef SYS_gettid
    return static_cast<std::uint64_t>(::syscall(SYS_gettid));
#else
    return reinterpret_cast<std::uintptr_t>(::pthread_self());
#endif
}

std::string backtrace() {
    void* frames[64];
    const int count = ::backtrace(frames, 64);
    std::unique_ptr<char*, decltype(&std::free)> symbols(::backtrace_symbols(frames, count), &std::free);
    std::string text = "stack backtrace:\n";
    for (int i = 0; i < count; ++i) {
        text += "  ";
        text += std::to_string(i);
        text += ": ";
        text += symbols ? symbols.get()[i] : "?";
        text += '\n';
    }
    return text;
}

bool stdout_is_terminal() { return ::isatty(STDOUT_FILENO) == 1; }

bool set_stdout_color(std::FILE* out, int color) { return write_color_escape(out, color); }

std::FILE* open_for_writing(const std::string& path, bool append) {
    // "e": O_CLOEXEC, so that no child started meanwhile inherits it.
    return std::fopen(path.c_str(), append ? "abe" : "wbe");
}

void advise_large_buffer(void* data, std::size_t size) {
#ifdef MADV_HUGEPAGE
    // Only whole huge pages inside the buffer.
    constexpr std::uintptr_t huge_page = std::uintptr_t{2} << 20;
    const auto begin = (reinterpret_cast<std::uintptr_t>(data) + huge_page - 1) & ~(huge_page - 1);
    const auto end = (reinterpret_cast<std::uintptr_t>(data) + size) & ~(huge_page - 1);
    if (begin < end) ::madvise(reinterpret_cast<void*>(begin), end - begin, MADV_HUGEPAGE);
#else
    static_cast<void>(data);
    static_cast<void>(size);
#endif
}

}  // namespace runner::platform
