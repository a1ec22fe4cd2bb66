#include "runner/child_process.hpp"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdint>
#include <mutex>
#include <optional>
#include <thread>
#include <utility>

namespace runner {
namespace {

// The size asked for an output pipe: a larger pipe wakes the reader and the
// child less often (best effort: where the system refuses, the default
// pipe still works).
constexpr int output_pipe_size = 1 << 20;

// A descriptor numbered above every one the child's streams and channels
// take, so that placing one never overwrites another still to be placed.
unique_fd placed_above(int fd, int highest_target) {
    unique_fd copy = duplicate_at_or_above(fd, highest_target + 1);
    if (!copy) throw_last_error("fcntl");
    return copy;
}

}  // namespace

os_handle create_output_file(const std::filesystem::path& path) {
    unique_fd file(retry_on_signal([&] { return ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666); }));
    if (!file) throw_last_error("open");
    return file;
}

struct child_process::state {
    mutable std::mutex lock;
    pid_t pid = -1;  // until reaped
    bool leads_group = true;

    // Under `lock`.
    void signal(int signal_number) const noexcept {
        if (pid > 0) ::kill(leads_group ? -pid : pid, signal_number);
    }
};

child_process::child_process() : state_(std::make_unique<state>()) {}

child_process::~child_process() {
    if (pid() > 0) {
        end_tree();
        wait_and_end_tree();
    }
}

void child_process::start(const child_options& options) {
    const int highest_target = 2 + static_cast<int>(options.channels.size());
    // Every end the child gets, first copied above the targets; the copies
    // are closed on exec, and the file actions place them.
    std::vector<unique_fd> copies;
    spawn_setup setup;
    int error = setup.error();
    const auto place = [&](int fd, int target) {
        copies.push_back(placed_above(fd, highest_target));
        if (error == 0) error = ::posix_spawn_file_actions_adddup2(&setup.actions, copies.back().get(), target);
    };
    for (int target = 0; target < 3; ++target) {
        const child_stream& stream = options.standard[static_cast<std::size_t>(target)];
        switch (stream.what) {
            case child_stream::kind::inherited: break;
            case child_stream::kind::none:
                if (error == 0) error = ::posix_spawn_file_actions_addclose(&setup.actions, target);
                break;
            case child_stream::kind::handle: place(stream.handle, target); break;
        }
    }
    for (std::size_t i = 0; i < options.channels.size(); ++i) place(options.channels[i], 3 + static_cast<int>(i));
    if (options.joins_this_group && error == 0) error = ::posix_spawnattr_setpgroup(&setup.attributes, ::getpgrp());
    if (!options.directory.empty() && error == 0) {
        error = ::posix_spawn_file_actions_addchdir_np(&setup.actions, options.directory.c_str());
    }
    if (error != 0) throw_last_error("posix_spawn setup", error);

    // The child changes its directory before the exec: a relative program
    // is made absolute first, so that it is still this process's.
    const std::filesystem::path program =
        options.directory.empty() ? options.program : std::filesystem::absolute(options.program);
    std::vector<std::string> arguments{options.program.string()};
    arguments.insert(arguments.end(), options.arguments.begin(), options.arguments.end());
    std::vector<char*> argv = pointers_to(arguments);
    std::vector<std::string> environment = child_environment(options.environment, options.removed);
    std::vector<char*> envp = pointers_to(environment);

    const std::lock_guard guard(state_->lock);
    pid_t pid = -1;
    error = ::posix_spawn(&pid, program.c_str(), &setup.actions, &setup.attributes, argv.data(), envp.data());
    if (error != 0) throw_last_error("posix_spawn", error);
    state_->pid = pid;
    state_->leads_group = !options.joins_this_group;
}

bool child_process::wait_for_end() noexcept {
    const pid_t child = pid();
    return child > 0 && wait_without_reaping(child);
}

namespace {

// Whether `child` has ended, without reaping it.
bool has_ended(pid_t child) noexcept {
    siginfo_t info{};
    return retry_on_signal([&] {
               return ::waitid(P_PID, static_cast<id_t>(child), &info, WEXITED | WNOHANG | WNOWAIT);
           }) == 0 &&
           info.si_pid == child;
}

}  // namespace

bool child_process::wait_for_end(std::chrono::milliseconds patience) noexcept {
    const pid_t child = pid();
    if (child <= 0) return false;
    const auto give_up = std::chrono::steady_clock::now() + patience;
#ifdef SYS_pidfd_open
    // A descriptor that becomes readable when the child ends (Linux 5.3 on).
    if (const unique_fd ended(static_cast<int>(::syscall(SYS_pidfd_open, child, 0))); ended) {
        for (;;) {
            if (has_ended(child)) return true;
            const auto left = std::chrono::ceil<std::chrono::milliseconds>(give_up - std::chrono::steady_clock::now());
            if (left.count() <= 0) return false;
            pollfd polled{ended.get(), POLLIN, 0};
            ::poll(&polled, 1, static_cast<int>(std::min<std::int64_t>(left.count(), 1 << 30)));
        }
    }
#endif
    // Without one, the child is looked at every millisecond.
    while (!has_ended(child)) {
        if (std::chrono::steady_clock::now() >= give_up) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return true;
}

child_exit child_process::reap() {
    const std::lock_guard guard(state_->lock);
    if (state_->pid <= 0) throw_last_error("waitpid", ECHILD);  // never waits for some other child
    int status = 0;
    if (retry_on_signal([&] { return ::waitpid(state_->pid, &status, 0); }) < 0) throw_last_error("waitpid");
    state_->pid = -1;
    if (WIFSIGNALED(status)) return {true, static_cast<std::uint32_t>(WTERMSIG(status))};
    return {false, static_cast<std::uint32_t>(WIFEXITED(status) ? WEXITSTATUS(status) : 0)};
}

void child_process::end_tree() noexcept { signal_tree(SIGKILL); }

void child_process::signal_tree(int signal_number) noexcept {
    const std::lock_guard guard(state_->lock);
    state_->signal(signal_number);
}

pid_t child_process::pid() const noexcept {
    const std::lock_guard guard(state_->lock);
    return state_->pid;
}

bool child_process::leads_group() const noexcept {
    const std::lock_guard guard(state_->lock);
    return state_->leads_group;
}

struct output_pipes::state {
    std::array<unique_fd, count> readers;
    std::size_t next_stream = 0;  // read first when several are ready
};

output_pipes::output_pipes() : state_(std::make_unique<state>()) {}

output_pipes::~output_pipes() = default;

os_handle output_pipes::open(std::size_t stream) {
    std::optional<fd_pipe> pipe = make_pipe();
    if (!pipe) throw_last_error("pipe");
    ::fcntl(pipe->read.get(), F_SETPIPE_SZ, output_pipe_size);
    state_->readers[stream] = std::move(pipe->read);
    return std::move(pipe->write);
}

bool output_pipes::reading(std::size_t stream) const noexcept { return static_cast<bool>(state_->readers[stream]); }

output_pipes::result output_pipes::read_some(const std::array<std::span<char>, count>& buffers) {
    std::array<unique_fd, count>& readers = state_->readers;
    for (;;) {
        std::array<pollfd, count> polled{};
        for (std::size_t i = 0; i < count; ++i) polled[i] = {readers[i].get(), POLLIN, 0};  // -1 is skipped
        if (retry_on_signal([&] { return ::poll(polled.data(), polled.size(), -1); }) < 0) throw_last_error("poll");
        for (std::size_t turn = 0; turn < count; ++turn) {
            // Alternating which stream goes first keeps one from starving the other.
            const std::size_t i = (state_->next_stream + turn) % count;
            if (polled[i].fd < 0 || polled[i].revents == 0) continue;
            const ssize_t got = ::read(polled[i].fd, buffers[i].data(), buffers[i].size());
            if (got < 0 && (errno == EINTR || errno == EAGAIN)) continue;
            state_->next_stream = i + 1;
            if (got > 0) return {i, result::kind::data, static_cast<std::size_t>(got)};
            readers[i].reset();
            return {i, got == 0 ? result::kind::end : result::kind::failed, 0};
        }
    }
}

void output_pipes::stop_reading(std::size_t stream) noexcept { state_->readers[stream].reset(); }

}  // namespace runner
