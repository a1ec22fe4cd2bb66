#pragma once
// A child process, owned from its start to its end, for every part of the
// project that starts one and waits for it (the runner's worker and
// isolated tests where no fork server forks them, the tests' child-process
// runner): the start (program, arguments, environment, standard streams,
// further channels), the wait for its end, ending it with everything it
// started, and reading its output pipes as data arrives. One file per
// platform: child_process_linux.cpp, child_process_windows.cpp.
//
// The child leads a process group of its own (POSIX) or sits in a
// kill-on-close job (Windows) from its creation, so that ending its tree
// ends what it started too, and on Windows a parent that dies takes it
// along. Everything here throws std::system_error when a call fails, unless
// it says otherwise.

#include <array>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <span>
#include <string>
#include <vector>

#include "runner/child_start.hpp"
#include "runner/os_handle.hpp"

#ifndef _WIN32
#include <sys/types.h>
#endif

namespace runner {

#ifdef _WIN32
using native_handle = void*;  // a HANDLE
#else
using native_handle = int;  // a descriptor
#endif

// How a child ended.
struct child_exit {
    bool signaled = false;   // POSIX: ended by signal `code`
    std::uint32_t code = 0;  // the exit status (Windows: an exception code, for a crash)
};

// Where one of the child's standard streams leads.
struct child_stream {
    enum class kind {
        inherited,  // this process's own stream, as it is
        none,       // the child starts without it (a closed descriptor; on Windows, no handle)
        handle,     // `handle`, one of this process's, which the start leaves open
    };
    kind what = kind::inherited;
    native_handle handle{};

    static child_stream none() { return {kind::none, {}}; }
    static child_stream of(native_handle end) { return {kind::handle, end}; }
};

// `path` created or emptied, for a child's output: never inherited but by a
// child given it as a stream.
os_handle create_output_file(const std::filesystem::path& path);

struct child_options {
    // Used as given: never searched for in PATH; relative to the current
    // directory.
    std::filesystem::path program;
    // After the program's name, which the child gets as its first argument
    // (on Windows each is quoted so that the C runtime gives it back).
    std::vector<std::string> arguments;
    // Set over this process's environment, after `removed` is left out.
    environment_settings environment;
    std::vector<std::string> removed;
    // The child's current directory; empty for this process's. A relative
    // `program` is still taken from this process's.
    std::filesystem::path directory;
    // Input, output, error.
    std::array<child_stream, 3> standard;
    // Further ends the child inherits, which it learns of from its
    // environment: POSIX: as descriptors 3, 4, ... in this order; Windows:
    // as the same handle values.
    std::vector<native_handle> channels;
    // POSIX: the child joins this process's group instead of leading one of
    // its own, so that whatever ends this process's group ends the child
    // too; ending the child's tree then ends the child alone. (On Windows
    // nothing changes: the job ends the child when this process ends.)
    bool joins_this_group = false;
};

class child_process {
public:
    child_process();
    // A child still running is ended with its tree and reaped.
    ~child_process();
    child_process(const child_process&) = delete;
    child_process& operator=(const child_process&) = delete;

    // Starts the child, once per object. It is started under the object's
    // lock: end_tree() from another thread comes before the start (and ends
    // nothing) or after it (and ends the child).
    void start(const child_options& options);

    // Waits until the child has ended, without reaping it (POSIX: until
    // reap(), its pid and its group's id cannot be taken by another
    // process). False when there is no child to wait for.
    bool wait_for_end() noexcept;
    // The same, for at most `patience`: false when the child still runs
    // then (or there is none).
    bool wait_for_end(std::chrono::milliseconds patience) noexcept;
    // Once it has ended: collects it; how it ended.
    child_exit reap();
    // What an owner that only wants the end does: waits for the child,
    // ends what is left of its group or job, and reaps it. A reap that
    // fails (never for the owner of a started child) reads as exit 0.
    child_exit wait_and_end_tree() noexcept;
    // Ends the child and everything in its group or job, now; does nothing
    // before the start and once reap() has collected it. Any thread.
    void end_tree() noexcept;
#ifndef _WIN32
    // Sends `signal_number` to the child's group (to the child alone when it
    // joined ours), under the same rules as end_tree().
    void signal_tree(int signal_number) noexcept;
    // The child's pid (its group's id, when it leads one); -1 before the
    // start and once reaped.
    pid_t pid() const noexcept;
#endif
    bool leads_group() const noexcept;

    struct state;  // per platform

private:
    std::unique_ptr<state> state_;
};

// Our reading ends of a child's output pipes, each read as its data
// arrives, so that a child that fills one pipe while we wait on the other
// never blocks on it.
class output_pipes {
public:
    static constexpr std::size_t count = 2;

    // What one read brought.
    struct result {
        enum class kind { data, end, failed };
        std::size_t stream = 0;
        kind what = kind::data;
        std::size_t bytes = 0;  // for data
    };

    output_pipes();
    // Cancels a read under way (its buffer may go after this).
    ~output_pipes();
    output_pipes(const output_pipes&) = delete;
    output_pipes& operator=(const output_pipes&) = delete;

    // A pipe read as `stream`: its writing end, never inherited but by a
    // child given it as a stream, goes to the child and is closed here
    // once the child has started.
    os_handle open(std::size_t stream);
    // Whether read_some() still reads `stream`.
    bool reading(std::size_t stream) const noexcept;
    // Waits until a stream still read has data or is at its end (every
    // writer gone), and reads what is there into buffers[stream]. A
    // stream's buffer must stay where it is until that stream has
    // delivered or this object is gone: a read may be under way into it. A
    // stream at its end or whose read failed is no longer read. Throws when
    // the wait itself fails.
    result read_some(const std::array<std::span<char>, count>& buffers);
    // Closes our end of `stream`: the child's further writes to it fail.
    void stop_reading(std::size_t stream) noexcept;

    struct state;  // per platform

private:
    std::unique_ptr<state> state_;
};

}  // namespace runner
