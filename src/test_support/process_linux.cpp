#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <string_view>
#include <utility>

#include "platform/child_start_expected.hpp"
#include "platform/files.hpp"
#include "platform/posix_fd.hpp"
#include "test_support/process_platform.hpp"

namespace test_support {
namespace {

platform::system_error error_from(int code) { return {{}, std::error_code(code, std::generic_category())}; }

// Close-on-exec from birth, so that a child started concurrently by another
// thread never inherits these ends and holds our pipes open.
platform::expected<runner::fd_pipe, platform::system_error> make_pipe() {
    std::optional<runner::fd_pipe> ends = runner::make_pipe();
    if (!ends) return platform::unexpected(platform::last_system_error({}));
    return std::move(*ends);
}

// dup2 onto the same descriptor keeps close-on-exec set, so a child end that
// happens to be 0, 1 or 2 (this process started with them closed) is moved up.
platform::expected<void, platform::system_error> move_above_stdio(platform::unique_fd& fd) {
    if (fd.get() < 0 || fd.get() > STDERR_FILENO) return {};
    platform::unique_fd moved = runner::duplicate_at_or_above(fd.get(), STDERR_FILENO + 1);
    if (!moved) return platform::unexpected(platform::last_system_error({}));
    fd = std::move(moved);
    return {};
}

// Starts the child with the given ends as its 0, 1 and 2 (closed where an
// end is missing). Returns an errno value on failure; glibc reports a failed
// exec here too.
int spawn(const std::filesystem::path& program, std::vector<std::string> argv, std::vector<std::string> envp,
          const std::array<platform::unique_fd, 3>& stdio, pid_t* pid) {
    runner::spawn_setup setup;
    if (setup.error() != 0) return setup.error();
    for (int target = 0; target < 3; ++target) {
        const int rc = stdio[target].get() >= 0
                           ? ::posix_spawn_file_actions_adddup2(&setup.actions, stdio[target].get(), target)
                           : ::posix_spawn_file_actions_addclose(&setup.actions, target);
        if (rc != 0) return rc;
    }

    std::vector<char*> argv_pointers = platform::pointers_to(argv);
    std::vector<char*> envp_pointers = platform::pointers_to(envp);
    return ::posix_spawn(pid, program.c_str(), &setup.actions, &setup.attributes, argv_pointers.data(),
                         envp_pointers.data());
}

std::int32_t exit_code_of(int status) {
    if (WIFEXITED(status)) return WEXITSTATUS(status);
    if (WIFSIGNALED(status)) return -WTERMSIG(status);
    return -1;  // stopped or continued: not reported without WUNTRACED
}

}  // namespace

namespace detail {

struct child_process::state {
    std::array<platform::unique_fd, 3> child_ends;  // its 0, 1 and 2 until the start
    std::array<platform::unique_fd, 2> readers;     // of its 1 and 2, where captured
    std::size_t next_stream = 0;          // read first when both are ready
    pid_t pid = -1;                       // until reaped
};

child_process::child_process() : state_(std::make_unique<state>()) {}

child_process::~child_process() {
    for (platform::unique_fd& reader : state_->readers) reader.reset();
    if (state_->pid > 0) {
        kill();
        (void)wait();
    }
}

platform::expected<void, platform::system_error> child_process::stdin_at_end() {
    auto pipe = make_pipe();
    if (!pipe) return platform::unexpected(std::move(pipe).error());
    state_->child_ends[0] = std::move(pipe->read);
    return {};
}

platform::expected<void, platform::system_error> child_process::output_to_pipe(std::size_t stream) {
    auto pipe = make_pipe();
    if (!pipe) return platform::unexpected(std::move(pipe).error());
    // A larger pipe wakes the reader and the child less often; where the
    // system refuses, the default pipe still works.
    ::fcntl(pipe->read.get(), F_SETPIPE_SZ, 1024 * 1024);
    state_->child_ends[stream + 1] = std::move(pipe->write);
    state_->readers[stream] = std::move(pipe->read);
    return {};
}

platform::expected<void, platform::system_error> child_process::output_to_file(std::size_t stream,
                                                                               const std::filesystem::path& file) {
    const int fd = platform::retry_on_signal([&] { return ::open(file.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666); });
    if (fd < 0) return platform::unexpected(platform::last_system_error({}));
    state_->child_ends[stream + 1].reset(fd);
    return {};
}

platform::expected<void, platform::system_error> child_process::spawn(
    const std::filesystem::path& program, const std::vector<std::string>& args,
    const std::vector<std::pair<std::string, std::string>>& env) {
    for (platform::unique_fd& end : state_->child_ends) {
        if (auto moved = move_above_stdio(end); !moved) return step_failure("create pipes for", moved.error());
    }
    std::vector<std::string> argv{program.string()};
    argv.insert(argv.end(), args.begin(), args.end());

    pid_t pid = 0;
    const int rc =
        test_support::spawn(program, std::move(argv), platform::child_environment(env), state_->child_ends, &pid);
    // Only the child may hold these now: closing our copies lets end of file
    // reach the readers.
    for (platform::unique_fd& end : state_->child_ends) end.reset();
    if (rc != 0) return step_failure("start", error_from(rc));
    state_->pid = pid;
    return {};
}

bool child_process::reading(std::size_t stream) const noexcept { return state_->readers[stream].get() >= 0; }

platform::expected<read_result, platform::system_error> child_process::read_some(
    const std::array<std::span<char>, 2>& buffers) {
    std::array<platform::unique_fd, 2>& readers = state_->readers;
    for (;;) {
        std::array<pollfd, 2> polled{};
        for (std::size_t i = 0; i < polled.size(); ++i) polled[i] = {readers[i].get(), POLLIN, 0};  // -1 is skipped
        if (platform::retry_on_signal([&] { return ::poll(polled.data(), polled.size(), -1); }) < 0) {
            return platform::unexpected(platform::last_system_error({}));
        }
        for (std::size_t turn = 0; turn < polled.size(); ++turn) {
            // Alternating which stream goes first keeps one from starving the other.
            const std::size_t i = (state_->next_stream + turn) % polled.size();
            if (polled[i].fd < 0 || polled[i].revents == 0) continue;
            const ssize_t count = ::read(polled[i].fd, buffers[i].data(), buffers[i].size());
            if (count < 0 && (errno == EINTR || errno == EAGAIN)) continue;
            state_->next_stream = i + 1;
            if (count > 0) return read_result{i, read_result::kind::data, static_cast<std::size_t>(count)};
            readers[i].reset();
            return read_result{i, count == 0 ? read_result::kind::end : read_result::kind::failed, 0};
        }
    }
}

void child_process::stop_reading(std::size_t stream) noexcept { state_->readers[stream].reset(); }

child_ref child_process::cleanup_ref() const noexcept { return {state_->pid, state_->pid}; }

platform::expected<void, platform::system_error> child_process::wait_for_end() {
    if (state_->pid <= 0) return platform::unexpected(error_from(ECHILD));
    if (!runner::wait_without_reaping(state_->pid)) {
        return platform::unexpected(platform::last_system_error({}));
    }
    return {};
}

platform::expected<std::int32_t, platform::system_error> child_process::wait() {
    if (state_->pid <= 0) return platform::unexpected(error_from(ECHILD));  // never waits for some other child
    int status = 0;
    if (platform::retry_on_signal([&] { return ::waitpid(state_->pid, &status, 0); }) < 0) {
        return platform::unexpected(platform::last_system_error({}));
    }
    state_->pid = -1;
    return exit_code_of(status);
}

void child_process::kill() noexcept {
    if (state_->pid > 0) ::kill(-state_->pid, SIGKILL);
}

}  // namespace detail
}  // namespace test_support
