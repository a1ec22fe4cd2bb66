/*
 * Gives the runner its POSIX services: a pipe that takes over descriptors 1 and 2, a replaceable C
 * stdout, and small calls for thread names, backtraces and files. Constructing std_stream_pipe
 * saves the original standard streams as private C streams and then leads both descriptors into
 * the pipe; read() and write() work on the two ends kept in `handles_`. Set-up failures are
 * thrown, and unique_fd closes the descriptors it holds on the way out.
 */
#include <errno.h>
#include <execinfo.h>
#include <fcntl.h>
#include <pthread.h>
#include <signal.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <memory>
#include <system_error>
#include <utility>

#include "platform.hpp"
#include "runner/format.hpp"

namespace runner::platform {
namespace {

// Owns one descriptor. A negative value means none, so 0 counts as a real descriptor and is
// closed.
class unique_fd {
public:
    explicit unique_fd(int fd = -1) : fd_(fd) {}
    ~unique_fd() {
        if (fd_ >= 0) ::close(fd_);
    }
    unique_fd(const unique_fd&) = delete;
    unique_fd& operator=(const unique_fd&) = delete;
    int get() const { return fd_; }
    int release() { return std::exchange(fd_, -1); }
    // The new value is stored first; the temporary then closes the old one, if there was one.
    void reset(int fd) { unique_fd(std::exchange(fd_, fd)); }

private:
    int fd_;
};

// Takes errno as it stands, so call it straight after the failing call, before anything can
// overwrite it.
[[noreturn]] void throw_system_error(const char* what) { throw std::system_error(errno, std::generic_category(), what); }

// A private duplicate of `fd`, closed on exec, as a C stream.
std::FILE* private_copy(int fd) {
    // The lower bound 3 keeps the copy off 0, 1 and 2 even when one of them is free.
    unique_fd copy(::fcntl(fd, F_DUPFD_CLOEXEC, 3));
    if (copy.get() < 0) throw_system_error("dup");
    std::FILE* stream = ::fdopen(copy.get(), "wb");
    if (stream == nullptr) throw_system_error("fdopen");
    // From here fclose() closes the descriptor; without the release it would be closed twice.
    copy.release();
    return stream;
}

}  // namespace

struct std_stream_pipe::handles {
    unique_fd read_end;
    unique_fd write_end;  // the runner's own, besides descriptors 1 and 2
};

std_stream_pipe::std_stream_pipe() : handles_(std::make_unique<handles>()) {
    // Text still buffered belongs to the original outputs; flushed after the dup2 calls it would
    // land in the pipe.
    std::fflush(stdout);
    std::fflush(stderr);
    // The copies must precede dup2, after which 1 and 2 name the pipe.
    out_.reset(private_copy(STDOUT_FILENO));
    err_.reset(private_copy(STDERR_FILENO));
    int ends[2];
    if (::pipe2(ends, O_CLOEXEC) != 0) throw_system_error("pipe");
    handles_->read_end.reset(ends[0]);
    handles_->write_end.reset(ends[1]);
    // Descriptors 1 and 2 are the standard ones: children inherit them.
    if (::dup2(ends[1], STDOUT_FILENO) < 0 || ::dup2(ends[1], STDERR_FILENO) < 0) throw_system_error("dup2");
}

// Defaulted here because `handles` is an incomplete type in the header. Descriptors 1 and 2 are
// not put back.
std_stream_pipe::~std_stream_pipe() = default;

// Blocks until there is something to read, and retries when a signal interrupts it. 0 stands for
// both end of file and a failed read.
std::size_t std_stream_pipe::read(char* into, std::size_t size) {
    for (;;) {
        const ssize_t got = ::read(handles_->read_end.get(), into, size);
        if (got >= 0) return static_cast<std::size_t>(got);
        if (errno != EINTR) return 0;
    }
}

// One write may take only part: if 4 of 10 bytes go, the loop continues with the other 6. On
// false, some of the bytes may already be in the pipe.
bool std_stream_pipe::write(std::string_view bytes) {
    while (!bytes.empty()) {
        const ssize_t put = ::write(handles_->write_end.get(), bytes.data(), bytes.size());
        if (put < 0 && errno == EINTR) continue;
        if (put <= 0) return false;
        bytes.remove_prefix(static_cast<std::size_t>(put));
    }
    return true;
}

#ifdef __GLIBC__
std::FILE* replace_c_stdout(c_stdout_writer write) {
    // Static because a lambda passed as a plain function pointer cannot capture; a later call
    // therefore redirects streams made earlier too.
    static c_stdout_writer writer = nullptr;
    writer = write;
    cookie_io_functions_t io{};
    io.write = [](void*, const char* data, std::size_t size) -> ssize_t {
        return writer(data, size) ? static_cast<ssize_t>(size) : -1;
    };
    std::FILE* routed = ::fopencookie(nullptr, "w", io);
    if (routed == nullptr) return nullptr;
    std::setvbuf(routed, nullptr, _IONBF, 0);
    // Empties the old stream's buffer before the swap, so earlier text comes out ahead of anything
    // routed to `writer`. The old stream stays open and goes to the caller.
    std::fflush(stdout);
    return std::exchange(stdout, routed);
}
#else
// Only the GNU C library lets a program provide its own stream.
std::FILE* replace_c_stdout(c_stdout_writer) { return nullptr; }
#endif

void prepare_process() {
    // A report written into a closed pipe must end with an error message and
    // exit status 101, not with SIGPIPE.
    ::signal(SIGPIPE, SIG_IGN);
}

std::vector<std::string> arguments(int argc, char** argv) { return {argv, argv + argc}; }

// The std::string copy supplies the terminating null that a string_view does not promise.
void set_thread_name(std::string_view name) {
    // Linux keeps at most 15 bytes of a thread's name.
    ::pthread_setname_np(::pthread_self(), std::string(name.substr(0, 15)).c_str());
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
    // backtrace_symbols returns a single block, so one free() releases the array and its strings.
    // If it returns null, the frames are printed as "?".
    std::unique_ptr<char*, decltype(&std::free)> symbols(::backtrace_symbols(frames, count), &std::free);
    std::string text = "stack backtrace:\n";
    for (int i = 0; i < count; ++i) {
        text += format("  {}: {}\n", i, symbols ? symbols.get()[i] : "?");
    }
    return text;
}

bool stdout_is_terminal() { return ::isatty(STDOUT_FILENO) == 1; }

bool set_stdout_color(std::FILE* out, int color) { return write_color_escape(out, color); }

std::FILE* open_for_writing(const std::string& path) {
    // "e": O_CLOEXEC, so that no child started meanwhile inherits it.
    return std::fopen(path.c_str(), "wbe");
}

}  // namespace runner::platform
