#pragma once
// The demultiplexer of the pipe that standard output and error lead into
// while output is captured (see install_output_capture).

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <cstdio>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>

#include "capture_internal.hpp"
#include "os/std_streams.hpp"

namespace runner {

// What arrives on the pipe that standard output and error lead into. A
// drain thread reads it; bytes belong to the running test when exactly one
// runs, otherwise they are kept, marked, for the next reported result. A
// test ending asks the drain, out of band, to read everything that is in
// the pipe at that moment and waits until it has: every byte the test
// wrote before is then settled. Nothing in the bytes themselves steers the
// drain. When nothing waits in the pipe and the drain holds no bytes it has
// not delivered, there is nothing to settle and the test does not wait.
class stray_output {
public:
    // `c_stdout` is the C library's standard output, flushed when a test
    // ends since it may still hold some of the test's bytes.
    stray_output(std::unique_ptr<os::std_stream_pipe> pipe, std::FILE* c_stdout)
        : pipe_(std::move(pipe)), c_stdout_(c_stdout) {}

    // Starts the drain; throws std::system_error when no thread can be started.
    // The thread uses only this object, which lives until the process ends.
    void start();

    // Leads standard output and error into the pipe (once the drain runs).
    void redirect() { pipe_->redirect(); }

    // A test starts: bytes go to `buffer` while it runs alone. Returns the
    // id that leave() takes.
    std::uint64_t enter(std::shared_ptr<detail::capture_buffer> buffer);
    // The test ends: waits until the pipe has been read up to this moment.
    void leave(std::uint64_t id);
    // Waits until everything in the pipe now has been delivered.
    void settle();

    // The bytes that no single test wrote, taken.
    std::string take_unattributed();
    // Adds bytes that no single test wrote, from elsewhere.
    void keep_unattributed(std::string_view bytes);

    std::FILE* original_out() const { return pipe_->original_out(); }
    std::FILE* original_err() const { return pipe_->original_err(); }

private:
    void settle(std::unique_lock<std::mutex>& lock);
    void drain();
    void deliver(std::string_view bytes);

    const std::unique_ptr<os::std_stream_pipe> pipe_;
    std::FILE* const c_stdout_;
    std::mutex mutex_;
    std::condition_variable synced_changed_;
    std::map<std::uint64_t, std::shared_ptr<detail::capture_buffer>> running_;
    std::uint64_t next_id_ = 0;
    std::uint64_t sync_requests_ = 0;  // made so far
    std::uint64_t synced_ = 0;         // answered so far: the first this many
    std::string unattributed_;
    bool broken_ = false;
    // The drain may hold bytes it took from the pipe and has not delivered.
    std::atomic<bool> in_hand_{false};
};

}  // namespace runner
