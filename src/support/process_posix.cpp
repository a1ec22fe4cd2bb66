#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <cstring>
#include <string_view>
#include <utility>

#include "support/environment.hpp"
#include "support/files.hpp"
#include "support/posix_fd.hpp"
#include "support/process.hpp"

extern "C" char** environ;

namespace support {
namespace {

struct pipe_ends {
    unique_fd read;
    unique_fd write;
};

system_error error_from(int code) { return {{}, std::error_code(code, std::generic_category())}; }

// Close-on-exec from birth, so that a child started concurrently by another
// thread never inherits these ends and holds our pipes open.
expected<pipe_ends, system_error> make_pipe() {
    int fds[2];
    if (::pipe2(fds, O_CLOEXEC) != 0) return unexpected(last_system_error({}));
    return pipe_ends{unique_fd(fds[0]), unique_fd(fds[1])};
}

// dup2 onto the same descriptor keeps close-on-exec set, so a child end that
// happens to be 0, 1 or 2 (this process started with them closed) is moved up.
expected<void, system_error> move_above_stdio(unique_fd& fd) {
    if (fd.get() > STDERR_FILENO) return {};
    const int moved = ::fcntl(fd.get(), F_DUPFD_CLOEXEC, STDERR_FILENO + 1);
    if (moved < 0) return unexpected(last_system_error({}));
    fd.reset(moved);
    return {};
}

std::vector<char*> pointers_to(std::vector<std::string>& texts) {
    std::vector<char*> pointers;
    pointers.reserve(texts.size() + 1);
    for (std::string& text : texts) pointers.push_back(text.data());
    pointers.push_back(nullptr);
    return pointers;
}

class spawn_setup {
public:
    spawn_setup() {
        ::posix_spawn_file_actions_init(&actions_);
        ::posix_spawnattr_init(&attributes_);
    }
    ~spawn_setup() {
        ::posix_spawn_file_actions_destroy(&actions_);
        ::posix_spawnattr_destroy(&attributes_);
    }
    spawn_setup(const spawn_setup&) = delete;
    spawn_setup& operator=(const spawn_setup&) = delete;

    posix_spawn_file_actions_t actions_;
    posix_spawnattr_t attributes_;
};

// Starts the child with the given ends as its 0, 1 and 2. Returns an errno
// value on failure; glibc reports a failed exec here too.
int spawn(const std::filesystem::path& program, std::vector<std::string> argv, std::vector<std::string> envp,
          const std::array<int, 3>& stdio, pid_t* pid) {
    spawn_setup setup;
    for (int target = 0; target < 3; ++target) {
        if (int rc = ::posix_spawn_file_actions_adddup2(&setup.actions_, stdio[target], target)) return rc;
    }
    // The child starts with default signal handling and nothing blocked,
    // whatever this process ignores or masks (SIGPIPE in particular).
    sigset_t all;
    sigset_t none;
    sigfillset(&all);
    sigemptyset(&none);
    ::posix_spawnattr_setsigdefault(&setup.attributes_, &all);
    ::posix_spawnattr_setsigmask(&setup.attributes_, &none);
    ::posix_spawnattr_setflags(&setup.attributes_, POSIX_SPAWN_SETSIGDEF | POSIX_SPAWN_SETSIGMASK);

    std::vector<char*> argv_pointers = pointers_to(argv);
    std::vector<char*> envp_pointers = pointers_to(envp);
    return ::posix_spawn(pid, program.c_str(), &setup.actions_, &setup.attributes_, argv_pointers.data(),
                         envp_pointers.data());
}

struct output_stream {
    unique_fd fd;
    std::string* bytes;
};

// Reads both streams as data arrives until each reaches end of file, that is
// until every process holding a write end (grandchildren too) has closed it.
// A stream whose read fails yields no bytes.
expected<void, system_error> drain(output_stream& out, output_stream& err) {
    std::vector<char> buffer(64 * 1024);
    std::array<output_stream*, 2> streams{&out, &err};
    for (;;) {
        std::array<pollfd, 2> polled{};
        bool open = false;
        for (std::size_t i = 0; i < streams.size(); ++i) {
            polled[i] = {streams[i]->fd.get(), POLLIN, 0};  // a negative fd is skipped
            open = open || streams[i]->fd.get() >= 0;
        }
        if (!open) return {};
        if (retry_on_signal([&] { return ::poll(polled.data(), polled.size(), -1); }) < 0) {
            return unexpected(last_system_error({}));
        }
        for (std::size_t i = 0; i < streams.size(); ++i) {
            if (polled[i].fd < 0 || polled[i].revents == 0) continue;
            const ssize_t count = ::read(polled[i].fd, buffer.data(), buffer.size());
            if (count > 0) {
                streams[i]->bytes->append(buffer.data(), static_cast<std::size_t>(count));
            } else if (count == 0) {
                streams[i]->fd.reset();
            } else if (errno != EINTR && errno != EAGAIN) {
                streams[i]->bytes->clear();
                streams[i]->fd.reset();
            }
        }
    }
}

expected<int, system_error> wait_for(pid_t pid) {
    int status = 0;
    if (retry_on_signal([&] { return ::waitpid(pid, &status, 0); }) < 0) return unexpected(last_system_error({}));
    return status;
}

std::int32_t exit_code_of(int status) {
    if (WIFEXITED(status)) return WEXITSTATUS(status);
    if (WIFSIGNALED(status)) return -WTERMSIG(status);
    return -1;  // stopped or continued: not reported without WUNTRACED
}

}  // namespace

std::vector<std::string> child_environment(const std::vector<std::pair<std::string, std::string>>& settings) {
    std::vector<std::string> inherited;
    for (char** entry = environ; entry != nullptr && *entry != nullptr; ++entry) inherited.emplace_back(*entry);
    return merge_environment(std::move(inherited), settings,
                             [](std::string_view a, std::string_view b) { return a == b; });
}

expected<run_outcome, system_error> command::run() const {

    std::array<pipe_ends, 3> pipes;
    for (pipe_ends& ends : pipes) {
        auto created = make_pipe();
        if (!created) return failure(std::move(created).error(), "create pipes for");
        ends = std::move(*created);
    }
    // The child reads from 0 and writes to 1 and 2.
    std::array<unique_fd*, 3> child_ends{&pipes[0].read, &pipes[1].write, &pipes[2].write};
    for (unique_fd* end : child_ends) {
        if (auto moved = move_above_stdio(*end); !moved) return failure(moved.error(), "create pipes for");
    }

    std::vector<std::string> argv;
    argv.reserve(args_.size() + 1);
    argv.push_back(program_.string());
    argv.insert(argv.end(), args_.begin(), args_.end());

    pid_t pid = 0;
    const int rc = spawn(program_, std::move(argv), child_environment(env_),
                         {child_ends[0]->get(), child_ends[1]->get(), child_ends[2]->get()}, &pid);
    if (rc != 0) return failure(error_from(rc), "start");

    // Only the child may hold these now: closing our copies lets end of file
    // reach the readers, and the child sees end of file on stdin at once.
    for (unique_fd* end : child_ends) end->reset();
    pipes[0].write.reset();

    run_outcome outcome;
    output_stream out{std::move(pipes[1].read), &outcome.stdout_bytes};
    output_stream err{std::move(pipes[2].read), &outcome.stderr_bytes};
    // On a failed drain the closed read ends make the child fail its writes,
    // so it ends and is reaped rather than left behind.
    expected<void, system_error> drained;
    try {
        drained = drain(out, err);
    } catch (...) {  // out of memory for the output
        out.fd.reset();
        err.fd.reset();
        (void)wait_for(pid);
        throw;
    }
    out.fd.reset();
    err.fd.reset();

    auto status = wait_for(pid);
    if (!drained) return failure(drained.error(), "read output of");
    if (!status) return failure(std::move(status).error(), "wait for");
    outcome.exit_code = exit_code_of(*status);
    return outcome;
}

}  // namespace support
