#pragma once
// Runs a program to completion with its standard streams on pipes: stdin at
// end of file, stdout and stderr drained concurrently and captured whole, or
// sent elsewhere where the caller asks.

#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "platform/error.hpp"
#include "platform/expected.hpp"

namespace test_support {

struct run_outcome {
    // The exit status as a signed 32-bit integer. On POSIX a child that was
    // ended by signal N reports -N; on Windows it is the process exit code.
    std::int32_t exit_code = 0;
    std::string stdout_bytes;
    std::string stderr_bytes;
};

// Where one of the child's output streams goes.
struct output_target {
    enum class kind {
        capture,      // into the run's outcome (the default)
        file,         // into `file`, created or emptied first
        unread_pipe,  // into a pipe that nobody reads: every write fails
        closed,       // nowhere: the child starts without it (a closed
                      // descriptor; on Windows, no standard handle)
    };
    kind where = kind::capture;
    std::filesystem::path file;

    static output_target to_file(std::filesystem::path file) { return {kind::file, std::move(file)}; }
    static output_target to_unread_pipe() { return {kind::unread_pipe, {}}; }
    static output_target closed() { return {kind::closed, {}}; }
};

class command {
public:
    // `program` is used as given: never searched for in PATH; a relative
    // path is taken from the current directory.
    explicit command(std::filesystem::path program) : program_(std::move(program)) {}

    // Sets a variable in the child's environment, over an inherited copy of
    // this process's environment (names compare without case on Windows).
    command& env(std::string name, std::string value);
    command& arg(std::string argument);
    // A stream sent anywhere but `capture` comes back empty in the outcome.
    command& stdout_to(output_target target);
    command& stderr_to(output_target target);

    const std::filesystem::path& program() const noexcept { return program_; }
    const std::vector<std::string>& args() const noexcept { return args_; }
    const std::vector<std::pair<std::string, std::string>>& env_settings() const noexcept { return env_; }

    // Starts the program, closes its stdin, drains the captured streams
    // until every writer (grandchildren that inherited them included) has
    // closed them, and waits for the child without a time limit. A program
    // that cannot be started gives an error whose operation is
    // "start '<program>'". A stream whose read fails comes back empty.
    platform::expected<run_outcome, platform::system_error> run() const;

private:
    // `error` as the failure of `step` for this program: "<step> '<program>'".
    platform::unexpected<platform::system_error> failure(platform::system_error error, std::string_view step) const;

    std::filesystem::path program_;
    std::vector<std::string> args_;
    std::vector<std::pair<std::string, std::string>> env_;
    output_target stdout_;
    output_target stderr_;
};

}  // namespace test_support
