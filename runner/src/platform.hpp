#pragma once
// What the runner needs from the operating system, one file per platform.

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace runner::os {

// Once, before anything is written or opened: on POSIX a closed pipe must
// give a write error rather than a signal, and a standard descriptor that
// the process started without is taken by a placeholder that fails every
// write as the closed descriptor did, so that no file the runner opens
// becomes standard output or error; on Windows standard output must not
// rewrite line breaks, and text goes out as UTF-8.
void prepare_process();

// The process's arguments as UTF-8.
std::vector<std::string> arguments(int argc, char** argv);

// Names the calling thread (as debuggers and failure reports show it).
void set_thread_name(std::string_view name);

// The system's identifier of the calling thread.
std::uint64_t thread_id();

// A symbolised backtrace of the calling thread, one frame per line.
std::string backtrace();
// The same for `count` return addresses taken earlier (of another thread).
std::string describe_frames(void* const* frames, int count);

// Another thread of this process, as backtrace_of_thread takes it.
using thread_token = std::uintptr_t;
// The calling thread's token.
thread_token this_thread_token();
// The backtrace of thread `thread`, taken while it runs on (a test past its
// time limit), as backtrace() gives one; empty where the platform cannot
// take it or the thread does not answer within a second.
std::string backtrace_of_thread(thread_token thread);

// Whether standard output is a terminal (or a Windows console).
bool stdout_is_terminal();

// Switches the terminal's foreground colour for what follows on standard
// output (`color` 1..7), or resets it (`color` < 0). On a terminal this is
// an escape sequence written to `out`; on a Windows console without
// escape-sequence support, the console's text attributes.
// Returns false when the write failed.
bool set_stdout_color(std::FILE* out, int color);

// Writes the escape sequence that set_stdout_color stands for on a
// terminal: foreground colour (setaf) or reset of all attributes (sgr0).
bool write_color_escape(std::FILE* out, int color);

// Opens the file at `path` (UTF-8) for writing, emptied or created. No child
// process ever inherits it. nullptr with errno set when it cannot be opened.
std::FILE* open_for_writing(const std::string& path);

// A pipe that standard output and standard error can be led into, for the
// rest of the process, so that only the runner reads what reaches them:
// descriptors 1 and 2 (on Windows also the standard handles) become its
// write end, so raw writes, threads without a capture and children that
// inherit them all end up there. The original standard output and error
// stay reachable through private duplicates that no child inherits.
//
// One thread reads it. Whoever needs to know that everything written so far
// has been read asks for a sync, out of band: the reader's read() then
// returns with `sync` set, and what waiting() counts after that covers every
// byte written before the request.
class std_stream_pipe {
public:
    // Makes the pipe and the private duplicates; redirects nothing yet.
    // Throws std::system_error when a step fails.
    std_stream_pipe();
    ~std_stream_pipe();
    std_stream_pipe(const std_stream_pipe&) = delete;
    std_stream_pipe& operator=(const std_stream_pipe&) = delete;

    // Leads standard output and error into the pipe. Throws std::system_error
    // when a step fails.
    void redirect();

    // The original standard output and error, written through C stdio. One
    // that the process started without (closed) fails every write, with
    // EBADF, as its descriptor would.
    std::FILE* original_out() const { return out_.get(); }
    std::FILE* original_err() const { return err_.get(); }

    // What one read() brought.
    struct arrival {
        std::size_t count = 0;  // bytes read
        bool sync = false;      // request_sync() was called since the last read()
        bool broken = false;    // the pipe can no longer be read
    };
    // Waits until bytes arrive or a sync is requested, and reads up to
    // `size` of the bytes there. No read is under way when it returns.
    // `taking` is set before bytes may leave the pipe; the caller clears it
    // once it has put them where they go, so that while it is clear and
    // waiting() is 0 every byte written so far has found its place.
    arrival read(char* into, std::size_t size, std::atomic<bool>& taking);
    // How many bytes wait in the pipe now (read() takes them without waiting).
    std::size_t waiting();
    // How many bytes the pipe holds before a writer waits: what one read()
    // can take at most.
    std::size_t capacity() const;
    // Makes the read() under way, or the next one, return with `sync` set.
    void request_sync();

private:
    struct handles;  // the pipe's ends and the sync signal, per platform
    std::unique_ptr<handles> handles_;
    std::unique_ptr<std::FILE, int (*)(std::FILE*)> out_{nullptr, &std::fclose};
    std::unique_ptr<std::FILE, int (*)(std::FILE*)> err_{nullptr, &std::fclose};
};

// What the C library's stdout is replaced by: `write` receives each piece
// written, unbuffered, and returns false on a failed write (errno set).
using c_stdout_writer = bool (*)(const char* data, std::size_t size);

// Replaces the C library's `stdout` by a stream that calls `write`, and
// returns the stream it replaced, or nullptr where the C library does not
// allow it (stdout then stays as it was).
std::FILE* replace_c_stdout(c_stdout_writer write);

// What an interruption is called ("signal 15 (SIGTERM)", "Ctrl+C").
std::string describe_interruption(int interruption);

// Whether a debugger is attached to this process.
bool debugger_attached();

// Ends the process at once with `status`, after flushing the C streams and
// running the early-exit handlers (runner/early_exit.hpp); other threads and
// static objects are not waited for.
[[noreturn]] void exit_now(int status);

}  // namespace runner::os
