#pragma once
// The standard output and error streams: leading them into a pipe that only
// the runner reads, and standing in for the C library's stdout.

#include <atomic>
#include <cstddef>
#include <cstdio>
#include <memory>

#include "c_stream.hpp"

namespace runner::os {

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
    c_stream out_;
    c_stream err_;
};

// What the C library's stdout is replaced by: `write` receives each piece
// written, unbuffered, and returns false on a failed write (errno set).
using c_stdout_writer = bool (*)(const char* data, std::size_t size);

// Replaces the C library's `stdout` by a stream that calls `write`, and
// returns the stream it replaced, or nullptr where the C library does not
// allow it (stdout then stays as it was).
std::FILE* replace_c_stdout(c_stdout_writer write);

}  // namespace runner::os
