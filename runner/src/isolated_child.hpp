#pragma once
// A test run in a child process of its own: this executable started again
// (on Linux, while the fork server runs, forked from it as such), with
// settings in its environment that make it run one test and tell the
// parent how it ended on a channel of its own (the verdict). One file per
// platform: isolated_child_linux.cpp, isolated_child_windows.cpp, both on
// the child-process stack of runner_base (runner/child_process.hpp) where
// they start the child themselves.
//
// The child leads a process group of its own (POSIX) or sits in a
// kill-on-close job (Windows) from its creation, so that ending it ends
// everything it started, and a parent that dies takes its children along
// on Windows. What is left of the group or job when the child itself has
// ended is ended too.

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>
#include <utility>
#include <vector>

#include "runner/child_process.hpp"
#include "runner/os_handle.hpp"

namespace runner::os {

using runner::child_exit;

class isolated_child {
public:
    struct settings {
        // Entries of this process's environment left out of the child's.
        std::vector<std::string> removed;
        // Set in the child's environment (UTF-8).
        std::vector<std::pair<std::string, std::string>> added;
        // The setting that carries the verdict channel's name to the child.
        std::string verdict_setting;
        // With capture, the child's standard output and error lead into one
        // pipe, read by read_output(); without, they are this process's.
        bool capture = true;
        // When set, the setting that carries to the child the name of a
        // second channel, from this process to the child (write_commands()).
        std::string command_setting;
        // POSIX: the child joins this process's group instead of leading one
        // of its own, so that whatever ends this process's group (a time
        // limit, an engine, the terminal) ends the child too; ending the
        // child then ends the child alone. (On Windows nothing changes: the
        // child's kill-on-close job ends it when this process ends.)
        bool joins_this_group = false;
        // Linux, with the fork server: start() returns as soon as the
        // server has been asked for the child, and a fork that fails is
        // thrown by wait() (and told to watch()'s `ended`) instead.
        bool start_in_background = false;
    };

    // Starts this executable (or has the fork server fork it). Throws
    // std::system_error when it cannot. While an interruption ends the run
    // it does not return at all: the process is about to end, and no child
    // may start after the record ended them.
    static std::unique_ptr<isolated_child> start(const settings& how);
    ~isolated_child();
    isolated_child(const isolated_child&) = delete;
    isolated_child& operator=(const isolated_child&) = delete;

    // Reads what the child writes, up to `size` bytes; 0 once nothing that
    // the child started can write any more. Only with capture.
    std::size_t read_output(char* into, std::size_t size);
    // Everything the child wrote on its verdict channel, once it has closed
    // it (by ending, at the latest).
    std::string read_verdict();
    // What the child writes on its verdict channel, up to `size` bytes as
    // they come; 0 once the child has closed it.
    std::size_t read_verdict_part(char* into, std::size_t size);
    // Writes all of `data` on the command channel; false once the child
    // can no longer read it.
    bool write_commands(const char* data, std::size_t size);
    // Closes the command channel: the child reads its end.
    void close_commands() noexcept;
    // Waits until the child has ended, then ends what is left of its group
    // or job.
    child_exit wait();
    // Ends the child and everything it started, now; does nothing once
    // wait() has seen it end. Any thread.
    void stop() noexcept;

    // Whether watch() can follow children without a thread per child: on
    // Linux while the fork server runs, whose children it can follow.
    static bool watched_together() noexcept;
    // Follows `child` to its end without a thread of the caller's: what it
    // writes goes to `output` (with capture) and its verdict is kept, it is
    // waited for, and then `ended` is called, from another thread, with the
    // verdict and the exit, or with the failure of a start that completed
    // in the background (the child never ran); the child goes after the
    // call. Only where watched_together().
    using output_sink = std::function<void(const char* data, std::size_t size)>;
    using watch_end =
        std::function<void(std::string verdict, child_exit how, std::optional<std::system_error> not_started)>;
    static void watch(std::unique_ptr<isolated_child> child, output_sink output, watch_end ended);

    struct state;  // per platform

private:
    explicit isolated_child(std::unique_ptr<state> owned);
    std::unique_ptr<state> state_;
};

// Until the process ends: an interruption (SIGINT, SIGTERM, SIGHUP; on
// Windows a console control event) is passed on to every isolated child,
// which cleans up after itself; once they have ended (or a bounded wait has
// passed, after which they are ended), the process ends as the interruption
// would have ended it. The runner's early exits end every child too.
void end_isolated_children_with_the_run();

// In the child: a channel that the parent passed by `name` (the value of
// its setting), no longer inherited by what the child starts; closed when
// the channel goes.
class child_channel {
public:
    // Nothing when `name` names no channel.
    static std::optional<child_channel> open(std::string_view name);
    // Writes all of `data`; false when it cannot.
    bool write(const char* data, std::size_t size) const;
    // Up to `size` bytes; 0 once the parent has closed its end.
    std::size_t read(char* into, std::size_t size) const;

private:
    explicit child_channel(os_handle handle) : handle_(std::move(handle)) {}
    os_handle handle_;
};

// In the child: removes `names` from the environment, the C runtime's copy
// and the process's, so that what the child starts does not see them.
void forget_settings(const std::vector<std::string>& names);

// In the child: the verdict channel named by `name` (the value of the
// verdict setting), no longer inherited by what the child starts. Writes
// `verdict` whole; false when it cannot.
bool write_verdict(std::string_view name, std::string_view verdict);

// In the child, before the test runs: the standard streams write at once
// (so that a crash loses nothing written), and a crash ends the process
// without a dialog or a debugger. On Windows abort() writes `abort_verdict`
// on the verdict channel first, since its exit status says nothing. The
// `private_settings` leave the environment, so that an executable the test
// starts, built on the runner too, runs as it would anywhere else.
void prepare_isolated_child(std::string_view verdict_name, std::string_view abort_verdict,
                            const std::vector<std::string>& private_settings);

// What an exit status or exception code of a crashed child is called
// ("signal 11 (SIGSEGV)", "exception 0xC0000005 (access violation)"), or
// nothing when `how` is an ordinary exit.
std::optional<std::string> describe_crash(const child_exit& how);

}  // namespace runner::os
