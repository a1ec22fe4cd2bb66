#pragma once
// The platform half of the process runner; process.cpp holds the algorithm.
// A child's standard streams, its start with exactly those, reads of the
// output that has arrived, the wait for its end, and killing it.

#include <array>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <span>
#include <string>
#include <utility>
#include <vector>

#include "test_support/cleanup.hpp"
#include "platform/error.hpp"
#include "platform/expected.hpp"

namespace test_support::detail {

// What one read of the child's output brought.
struct read_result {
    enum class kind { data, end, failed };
    std::size_t stream = 0;  // 0 stdout, 1 stderr
    kind what = kind::data;
    std::size_t count = 0;  // bytes read, for data
};

// `error` as the failure of the step `operation` ("start", ...).
inline platform::unexpected<platform::system_error> step_failure(std::string operation, platform::system_error error) {
    error.operation = std::move(operation);
    return platform::unexpected(std::move(error));
}

// A child process and our ends of its standard streams. Every end is
// non-inheritable except to this child. When the object goes, our ends are
// closed and a child that was started and not waited for is killed and
// reaped, so no child outlives its runner.
class child_process {
public:
    child_process();
    ~child_process();
    child_process(const child_process&) = delete;
    child_process& operator=(const child_process&) = delete;

    // The child's stdin: a pipe whose writing end is already closed.
    platform::expected<void, platform::system_error> stdin_at_end();
    // Output `stream` (0 stdout, 1 stderr) on a pipe that read_some() reads.
    platform::expected<void, platform::system_error> output_to_pipe(std::size_t stream);
    // Output `stream` into `file`, created or emptied.
    platform::expected<void, platform::system_error> output_to_file(std::size_t stream,
                                                                    const std::filesystem::path& file);

    // Starts `program` (never searched for) with `args`, and `env` set over
    // this process's environment, with exactly the three ends above as its
    // standard streams (an output given none starts closed); then closes our
    // copies of them. The error's
    // operation is the failed step: "start", "prepare to start", ...
    platform::expected<void, platform::system_error> spawn(const std::filesystem::path& program,
                                                           const std::vector<std::string>& args,
                                                           const std::vector<std::pair<std::string, std::string>>& env);

    // Whether read_some() still reads output `stream`.
    bool reading(std::size_t stream) const noexcept;
    // Waits until a stream still read has data or is at its end (every
    // writer gone), and reads what is there into buffers[stream]. A
    // stream's buffer must stay where it is until that stream has delivered
    // or this object is gone: a read may be under way into it. A stream at
    // its end or whose read failed is no longer read. The error is that of
    // the wait itself.
    platform::expected<read_result, platform::system_error> read_some(const std::array<std::span<char>, 2>& buffers);
    // Closes our reading end of output `stream` (a pipe nobody reads, if
    // done before the start): the child's further writes to it fail at once.
    void stop_reading(std::size_t stream) noexcept;

    // The started child as the run's cleanup ends it, with everything it
    // started: POSIX: it leads a process group of its own; Windows: it runs
    // in a job that ends its processes when its last handle closes.
    child_ref cleanup_ref() const noexcept;
    // Waits for the child to end without collecting it: until wait(), its
    // identifiers stay valid for the cleanup.
    platform::expected<void, platform::system_error> wait_for_end();
    // Waits for the child to end; its exit status as run_outcome reports it.
    platform::expected<std::int32_t, platform::system_error> wait();
    // Ends the child and what it started at once; it is still to be waited for.
    void kill() noexcept;

private:
    struct state;
    std::unique_ptr<state> state_;
};

}  // namespace test_support::detail
