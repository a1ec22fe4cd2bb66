#pragma once
// The runner's side of output capture.

#include <cstdint>
#include <cstdio>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "captured_output.hpp"
#include "check_record.hpp"
#include "runner/capture.hpp"

namespace runner {
namespace detail {

// One test's output, shared by every thread that writes into it. It grows
// by chunks and never copies what it holds.
class capture_buffer {
public:
    void append(std::string_view text);
    // Everything written so far; the buffer is then empty.
    captured_output take();
    // A copy of everything written so far; the buffer keeps it.
    std::string copy();
    // The same, or nothing when another thread keeps the buffer locked (one
    // that faulted while writing).
    std::optional<captured_output> take_unless_held();

    // While set: each time a chunk that holds `least` bytes or more is full (the
    // next write begins another), `filled` is called on the writing thread,
    // without the buffer's lock, so that the full chunks can be taken
    // (take_filled()) and sent on while the test writes on.
    void on_filled(std::size_t least, std::function<void()> filled);
    // The chunks that are full, in order; the one being written stays.
    std::vector<output_chunk> take_filled();

    // The failed non-fatal checks of the test, for the threads that join its
    // capture; set before the buffer is shared.
    std::shared_ptr<check_record> checks;

private:
    std::mutex mutex_;
    std::vector<output_chunk> chunks_;
    std::size_t size_ = 0;
    std::size_t filled_least_ = 0;
    std::function<void()> filled_;
};

}  // namespace detail

// Installs the whole capture for the rest of the process and returns the
// stream the report is to be written to. Besides the C++ streams, C stdio's
// stdout is routed by thread where the C library allows it. Nothing but the
// runner can reach that stream: descriptors 1 and 2 lead into a pipe that
// the runner drains (see stray_output_scope), and the report and the
// runner's own errors go to private duplicates of the original standard
// output and error, so that nothing a test writes lands in the middle of a
// report line. Throws std::system_error when that cannot be set up.
std::FILE* install_output_capture();

// In a test's own child process, whose output goes straight to the standard
// streams: what the test writes through the C++ streams is also kept in its
// capture buffer, for output_so_far().
void keep_a_copy_of_the_output();

// Where the runner's own error messages go: standard error, or its private
// duplicate once install_output_capture has led standard error elsewhere.
std::FILE* runner_error_stream();
// Writes `text` to runner_error_stream(), for a notice that must not go into
// the report. A stream that cannot take it loses it: no reason to fail a run.
void write_runner_notice(std::string_view text);
// Standard output, or its private duplicate likewise: where the runner's
// error messages go when standard error cannot take them.
std::FILE* runner_output_stream();

// While alive, on the running test's thread: bytes that reach the pipe of
// install_output_capture go into `buffer` when no other test is running at
// that moment. Ending waits until the pipe has been read up to that moment.
class stray_output_scope {
public:
    explicit stray_output_scope(std::shared_ptr<detail::capture_buffer> buffer);
    ~stray_output_scope();
    stray_output_scope(const stray_output_scope&) = delete;
    stray_output_scope& operator=(const stray_output_scope&) = delete;

private:
    std::uint64_t id_;
};

// The bytes from that pipe that no single test wrote, taken (empty when
// there is no pipe).
std::string take_unattributed_output();
// Adds `bytes` to those (a worker process's own unattributed bytes).
void keep_unattributed_output(std::string_view bytes);

// Waits until what is in that pipe now has gone to its test or among the
// unattributed bytes (nothing without a pipe).
void settle_stray_output();

}  // namespace runner
