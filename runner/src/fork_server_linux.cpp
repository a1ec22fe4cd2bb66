#include <dirent.h>
#include <errno.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <map>
#include <memory>
#include <mutex>
#include <system_error>
#include <thread>
#include <utility>

#include "fork_server.hpp"
#include "isolated_child_record.hpp"
#include "runner/early_exit.hpp"
#include "runner/os_handle.hpp"
#include "strays.hpp"

namespace runner::os {
namespace {

// The channel is a stream socket. The run sends requests: a header, then
// for a start the environment ("NAME=value\0" each), with the child's
// descriptors on the header's first byte (verdict, then output and
// commands when the flags say so).
enum class request_kind : std::uint32_t { start = 1, signal = 2 };
// `quiet`: no "started" reply (a refusal is still told).
enum start_flags : std::uint32_t { with_output = 1, with_commands = 2, joins_group = 4, quiet = 8 };
struct request {
    request_kind kind;
    std::uint32_t value;  // start: start_flags; signal: the signal
    std::uint64_t id;
    std::uint64_t size;   // start: the environment's bytes
};

// The server replies with fixed records.
enum class reply_kind : std::uint32_t { started = 1, refused = 2, ended = 3 };
struct reply {
    reply_kind kind;
    std::int32_t value;  // started: the pid; refused: the errno value; ended: the wait status
    std::uint64_t id;
};

// Descriptors that the server takes in are moved above those a child's
// start places.
constexpr int lowest_kept_fd = std::max(child_verdict_fd, child_command_fd) + 1;

constexpr std::array<int, 3> interruptions{SIGINT, SIGTERM, SIGHUP};

bool read_all(int fd, char* into, std::size_t size) {
    while (size > 0) {
        const ssize_t got = retry_on_signal([&] { return ::read(fd, into, size); });
        if (got <= 0) return false;
        into += got;
        size -= static_cast<std::size_t>(got);
    }
    return true;
}

bool single_threaded() {
    DIR* tasks = ::opendir("/proc/self/task");
    if (tasks == nullptr) return false;
    int count = 0;
    while (const dirent* entry = ::readdir(tasks)) {
        if (entry->d_name[0] != '.') ++count;
    }
    ::closedir(tasks);
    return count == 1;
}

// ---- the server's side ---------------------------------------------------

struct served_child {
    pid_t pid = -1;
    unique_fd ended;  // a pidfd: readable once the child has ended
    bool leads_group = true;
};

class server {
public:
    server(unique_fd channel, std::function<void()> child_entry)
        : channel_(std::move(channel)), child_entry_(std::move(child_entry)) {}

    [[noreturn]] void serve() {
        prepare();
        for (;;) {
            if (!reading_ && children_.empty()) ::_exit(0);
            std::vector<pollfd> watched;
            std::vector<std::uint64_t> ids;
            if (reading_) watched.push_back({channel_.get(), POLLIN, 0});
            for (const auto& [id, child] : children_) {
                watched.push_back({child.ended.get(), POLLIN, 0});
                ids.push_back(id);
            }
            int timeout = -1;
            if (give_up_ != never) {
                const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
                    give_up_ - std::chrono::steady_clock::now());
                timeout = static_cast<int>(std::max<std::chrono::milliseconds::rep>(left.count(), 0));
            }
            const int ready = ::poll(watched.data(), watched.size(), timeout);
            if (ready < 0 && errno != EINTR) {
                // Nothing can be watched any more: what runs is ended, and
                // comes back to the run, its subreaper, to be reaped.
                for (auto& [id, child] : children_) signal(child, SIGKILL);
                ::_exit(0);
            }
            if (give_up_ != never && std::chrono::steady_clock::now() >= give_up_) {
                // What the end of the run could not end in time.
                for (auto& [id, child] : children_) signal(child, SIGKILL);
                give_up_ = never;
            }
            if (ready <= 0) continue;
            std::size_t at = 0;
            if (reading_) {
                if (watched[at].revents != 0 && !take_request()) close_down();
                ++at;
            }
            for (std::size_t i = 0; at + i < watched.size(); ++i) {
                if (watched[at + i].revents != 0) reap(ids[i]);
            }
        }
    }

private:
    void prepare() {
        // The signals this process ignores, which a child does not.
        for (int signal_number = 1; signal_number < NSIG; ++signal_number) {
            struct sigaction now {};
            if (::sigaction(signal_number, nullptr, &now) == 0 && now.sa_handler == SIG_IGN) {
                ignored_.push_back(signal_number);
            }
        }
        // What the run's children leave behind comes back here, not to the run.
        ::prctl(PR_SET_CHILD_SUBREAPER, 1);
        // An interruption of the run reaches this process too (it is in the
        // run's group); the run passes it on to the children itself, and
        // then ends this process by closing the channel.
        for (std::size_t i = 0; i < interruptions.size(); ++i) {
            struct sigaction ignore {};
            ignore.sa_handler = SIG_IGN;
            sigemptyset(&ignore.sa_mask);
            ::sigaction(interruptions[i], &ignore, &interruption_actions_[i]);
        }
        // Descriptors that an exec would close: a child closes them too.
        if (DIR* fds = ::opendir("/proc/self/fd")) {
            const int listing = ::dirfd(fds);
            while (const dirent* entry = ::readdir(fds)) {
                if (entry->d_name[0] < '0' || entry->d_name[0] > '9') continue;
                const int fd = std::atoi(entry->d_name);
                if (fd == listing || fd == channel_.get()) continue;
                const int flags = ::fcntl(fd, F_GETFD);
                if (flags >= 0 && (flags & FD_CLOEXEC) != 0) closed_on_exec_.push_back(fd);
            }
            ::closedir(fds);
        }
    }

    // The run has ended or needs no more children: those still running are
    // told as an interruption tells them, and ended after a while (the run,
    // while it lives, is still told of their ends).
    void close_down() {
        if (!reading_) return;
        reading_ = false;
        for (auto& [id, child] : children_) signal(child, SIGTERM);
        give_up_ = std::chrono::steady_clock::now() + isolated_child_patience;
    }

    void send(const reply& answer) {
        if (!telling_) return;
        if (!write_all(channel_.get(), reinterpret_cast<const char*>(&answer), sizeof answer)) {
            telling_ = false;  // the run has ended
            close_down();
        }
    }

    // Reads and carries out one request; false once the channel has closed.
    bool take_request() {
        request asked{};
        std::array<int, 3> fds{-1, -1, -1};
        alignas(cmsghdr) char control[CMSG_SPACE(sizeof fds)];
        iovec part{&asked, sizeof asked};
        msghdr message{};
        message.msg_iov = &part;
        message.msg_iovlen = 1;
        message.msg_control = control;
        message.msg_controllen = sizeof control;
        const ssize_t got =
            retry_on_signal([&] { return ::recvmsg(channel_.get(), &message, MSG_WAITALL | MSG_CMSG_CLOEXEC); });
        std::vector<unique_fd> taken;
        for (cmsghdr* header = CMSG_FIRSTHDR(&message); header != nullptr; header = CMSG_NXTHDR(&message, header)) {
            if (header->cmsg_level != SOL_SOCKET || header->cmsg_type != SCM_RIGHTS) continue;
            const std::size_t count = (header->cmsg_len - CMSG_LEN(0)) / sizeof(int);
            std::memcpy(fds.data(), CMSG_DATA(header), std::min(count, fds.size()) * sizeof(int));
            for (std::size_t i = 0; i < std::min(count, fds.size()); ++i) taken.emplace_back(fds[i]);
        }
        if (got != static_cast<ssize_t>(sizeof asked)) return false;
        if (asked.kind == request_kind::signal) {
            const auto found = children_.find(asked.id);
            if (found != children_.end()) signal(found->second, static_cast<int>(asked.value));
            return true;
        }
        std::string environment(asked.size, '\0');
        if (!read_all(channel_.get(), environment.data(), environment.size())) return false;
        for (unique_fd& fd : taken) {
            if (fd.get() < lowest_kept_fd) fd = duplicate_at_or_above(fd.get(), lowest_kept_fd);
        }
        const std::size_t wanted = 1 + ((asked.value & with_output) ? 1 : 0) + ((asked.value & with_commands) ? 1 : 0);
        if (taken.size() != wanted || std::any_of(taken.begin(), taken.end(), [](const unique_fd& fd) { return !fd; })) {
            send({reply_kind::refused, EBADF, asked.id});
            return true;
        }
        start(asked, std::move(environment), taken);
        return true;
    }

    void start(const request& asked, std::string environment, std::vector<unique_fd>& taken) {
        const bool leads_group = (asked.value & joins_group) == 0;
        const pid_t pid = ::fork();
        if (pid < 0) {
            send({reply_kind::refused, errno, asked.id});
            return;
        }
        if (pid == 0) become_child(asked, environment, taken, leads_group);
        // Set on both sides, so that the group exists whichever runs first.
        if (leads_group) ::setpgid(pid, pid);
        served_child child;
        child.pid = pid;
        child.leads_group = leads_group;
        child.ended = unique_fd(static_cast<int>(::syscall(SYS_pidfd_open, pid, 0)));
        if (!child.ended) {
            const int error = errno;
            ::kill(leads_group ? -pid : pid, SIGKILL);
            retry_on_signal([&] { return ::waitpid(pid, nullptr, 0); });
            send({reply_kind::refused, error, asked.id});
            return;
        }
        ::fcntl(child.ended.get(), F_SETFD, FD_CLOEXEC);
        children_.emplace(asked.id, std::move(child));
        if ((asked.value & quiet) == 0) send({reply_kind::started, static_cast<std::int32_t>(pid), asked.id});
    }

    // In the new child: becomes what posix_spawn of this executable with
    // these descriptors and this environment would have started, up to the
    // point the server was forked at, and goes on from there.
    [[noreturn]] void become_child(const request& asked, std::string& environment, std::vector<unique_fd>& taken,
                                   bool leads_group) {
        if (leads_group) ::setpgid(0, 0);
        for (std::size_t i = 0; i < interruptions.size(); ++i) {
            ::sigaction(interruptions[i], &interruption_actions_[i], nullptr);
        }
        // A started program has every signal's default action where this
        // process ignores one it inherited (its start ignores SIGPIPE again).
        for (const int signal_number : ignored_) {
            struct sigaction plain {};
            plain.sa_handler = SIG_DFL;
            sigemptyset(&plain.sa_mask);
            ::sigaction(signal_number, &plain, nullptr);
        }
        sigset_t none;
        sigemptyset(&none);
        ::sigprocmask(SIG_SETMASK, &none, nullptr);

        channel_.reset();
        for (const int fd : closed_on_exec_) ::close(fd);
        for (auto& [id, child] : children_) ::close(child.ended.release());
        std::size_t next = 0;
        const int verdict = taken[next++].release();
        const int output = (asked.value & with_output) ? taken[next++].release() : -1;
        const int commands = (asked.value & with_commands) ? taken[next++].release() : -1;
        if (::dup2(verdict, child_verdict_fd) < 0) ::_exit(127);
        if (output >= 0 && (::dup2(output, STDOUT_FILENO) < 0 || ::dup2(output, STDERR_FILENO) < 0)) ::_exit(127);
        if (commands >= 0 && ::dup2(commands, child_command_fd) < 0) ::_exit(127);
        for (const int fd : {verdict, output, commands}) {
            if (fd >= lowest_kept_fd) ::close(fd);
        }

        // The environment, kept for as long as the process lives.
        ::clearenv();
        auto* kept = new std::string(std::move(environment));
        for (std::size_t at = 0; at < kept->size();) {
            char* entry = kept->data() + at;
            const std::size_t length = std::strlen(entry);
            if (length > 0) ::putenv(entry);
            at += length + 1;
        }
        // As in a started program, an exception that nothing catches ends
        // the child; it never reaches the server's loop.
        try {
            child_entry_();
        } catch (...) {
            std::terminate();
        }
        ::_exit(127);
    }

    void signal(const served_child& child, int signal_number) {
        ::kill(child.leads_group ? -child.pid : child.pid, signal_number);
    }

    // The child `id` has ended: what it left of its group goes, then the
    // child is reaped, then its strays; then the run is told.
    void reap(std::uint64_t id) {
        const auto found = children_.find(id);
        const served_child& child = found->second;
        if (child.leads_group) ::kill(-child.pid, SIGKILL);
        int status = 0;
        retry_on_signal([&] { return ::waitpid(child.pid, &status, 0); });
        const pid_t group = child.pid;
        const bool leads_group = child.leads_group;
        children_.erase(found);
        if (leads_group) {
            end_strays(group, [this] {
                std::vector<pid_t> pids;
                for (const auto& [other, running] : children_) pids.push_back(running.pid);
                return pids;
            });
        }
        send({reply_kind::ended, status, id});
    }

    unique_fd channel_;
    bool reading_ = true;  // until the run closes its side
    bool telling_ = true;  // until the run has gone
    // While the children of an ended run are told to end: when they are
    // ended instead.
    static constexpr auto never = std::chrono::steady_clock::time_point::max();
    std::chrono::steady_clock::time_point give_up_ = never;
    std::function<void()> child_entry_;
    std::map<std::uint64_t, served_child> children_;
    std::array<struct sigaction, interruptions.size()> interruption_actions_{};
    std::vector<int> closed_on_exec_;
    std::vector<int> ignored_;
};

// ---- the run's side ------------------------------------------------------

class client {
public:
    client(unique_fd channel, pid_t server) : channel_(std::move(channel)), server_(server) {}

    pid_t server() const { return server_; }

    std::optional<std::uint64_t> fork_child(const forked_child_start& how,
                                            std::function<void(forked_child_end)> ended) {
        std::string environment;
        for (const std::string& entry : how.environment) {
            environment += entry;
            environment += '\0';
        }
        std::uint64_t id = 0;
        {
            const std::lock_guard guard(lock_);
            if (gone_) return std::nullopt;
            id = next_id_++;
            pending& entry = pending_[id];
            entry.ended = std::move(ended);
            // Not waited for: taken as started, unless the server says otherwise.
            if (!how.waits_for_fork) entry.start_reply = std::make_pair(reply_kind::started, 0);
            if (!listening_) {
                listening_ = true;
                // Lives as long as the process: the run's threads may wait
                // on it until the process ends.
                std::thread([this] { listen(); }).detach();
            }
        }
        request asked{request_kind::start, 0, id, environment.size()};
        std::vector<int> fds{how.verdict};
        if (how.output >= 0) {
            asked.value |= with_output;
            fds.push_back(how.output);
        }
        if (how.commands >= 0) {
            asked.value |= with_commands;
            fds.push_back(how.commands);
        }
        if (how.joins_this_group) asked.value |= joins_group;
        if (!how.waits_for_fork) asked.value |= quiet;
        if (!send(asked, fds, environment)) {
            const std::lock_guard guard(lock_);
            pending_.erase(id);
            return std::nullopt;
        }
        if (!how.waits_for_fork) return id;
        std::unique_lock guard(lock_);
        // The entry is gone once the child has ended, which it told after its start.
        replied_.wait(guard, [&] {
            const auto found = pending_.find(id);
            return found == pending_.end() || found->second.start_reply.has_value() || gone_;
        });
        const auto found = pending_.find(id);
        if (found == pending_.end()) return id;
        if (!found->second.start_reply) {
            pending_.erase(found);
            throw std::system_error(ECHILD, std::generic_category(), "the fork server ended");
        }
        const auto [kind, value] = *found->second.start_reply;
        if (kind == reply_kind::refused) {
            pending_.erase(found);
            throw std::system_error(value, std::generic_category(), "fork");
        }
        return id;
    }

    void signal(std::uint64_t id, int signal_number) noexcept {
        send({request_kind::signal, static_cast<std::uint32_t>(signal_number), id, 0}, {}, {});
    }

    void stop() noexcept {
        const std::lock_guard guard(send_lock_);
        ::shutdown(channel_.get(), SHUT_WR);
    }

    // Once the process is about to end, whichever way but a signal: the
    // server has ended too (and with it every child it made) before it does.
    void wait_for_the_end() noexcept {
        stop();
        retry_on_signal([&] { return ::waitpid(server_, nullptr, 0); });
    }

private:
    struct pending {
        std::function<void(forked_child_end)> ended;
        std::optional<std::pair<reply_kind, int>> start_reply;
    };

    bool send(const request& asked, const std::vector<int>& fds, const std::string& environment) noexcept {
        const std::lock_guard guard(send_lock_);
        iovec part{const_cast<request*>(&asked), sizeof asked};
        msghdr message{};
        message.msg_iov = &part;
        message.msg_iovlen = 1;
        alignas(cmsghdr) char control[CMSG_SPACE(3 * sizeof(int))] = {};
        if (!fds.empty()) {
            message.msg_control = control;
            message.msg_controllen = CMSG_SPACE(fds.size() * sizeof(int));
            cmsghdr* header = CMSG_FIRSTHDR(&message);
            header->cmsg_level = SOL_SOCKET;
            header->cmsg_type = SCM_RIGHTS;
            header->cmsg_len = CMSG_LEN(fds.size() * sizeof(int));
            std::memcpy(CMSG_DATA(header), fds.data(), fds.size() * sizeof(int));
        }
        const ssize_t sent = retry_on_signal([&] { return ::sendmsg(channel_.get(), &message, MSG_NOSIGNAL); });
        if (sent < 0) return false;
        // The rest of the header, should the socket have taken only part.
        const char* rest = reinterpret_cast<const char*>(&asked) + sent;
        return write_all(channel_.get(), rest, sizeof asked - static_cast<std::size_t>(sent)) &&
               write_all(channel_.get(), environment.data(), environment.size());
    }

    void listen() {
        for (;;) {
            reply answer{};
            if (!read_all(channel_.get(), reinterpret_cast<char*>(&answer), sizeof answer)) break;
            std::function<void(forked_child_end)> ended;
            {
                const std::lock_guard guard(lock_);
                const auto found = pending_.find(answer.id);
                if (found == pending_.end()) continue;
                // A refusal of a fork that nobody waits for is that child's end.
                if (answer.kind == reply_kind::ended ||
                    (answer.kind == reply_kind::refused && found->second.start_reply)) {
                    ended = std::move(found->second.ended);
                    pending_.erase(found);
                } else {
                    found->second.start_reply = std::make_pair(answer.kind, answer.value);
                }
            }
            replied_.notify_all();
            if (ended) {
                ended(answer.kind == reply_kind::ended ? forked_child_end{answer.value, 0}
                                                       : forked_child_end{0, answer.value});
            }
        }
        // The server has ended: no child of it is told of any more.
        std::vector<std::function<void(forked_child_end)>> lost;
        {
            const std::lock_guard guard(lock_);
            gone_ = true;
            for (auto it = pending_.begin(); it != pending_.end();) {
                if (it->second.start_reply) {
                    lost.push_back(std::move(it->second.ended));
                    it = pending_.erase(it);
                } else {
                    ++it;
                }
            }
        }
        replied_.notify_all();
        for (const auto& ended : lost) ended({lost_child_status, 0});
    }

    unique_fd channel_;
    const pid_t server_;
    std::mutex send_lock_;
    std::mutex lock_;
    std::condition_variable replied_;
    std::map<std::uint64_t, pending> pending_;
    std::uint64_t next_id_ = 1;
    bool gone_ = false;
    bool listening_ = false;
};

// Set once, before the run starts any thread, and kept until the process ends.
client* the_client = nullptr;

}  // namespace

void start_fork_server(std::function<void()> child_entry) {
    if (the_client != nullptr || !single_threaded()) return;
    int ends[2];
    if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, ends) != 0) return;
    unique_fd run_end(ends[0]);
    unique_fd server_end(ends[1]);
    const pid_t pid = ::fork();
    if (pid < 0) return;
    if (pid == 0) {
        run_end.reset();
        server serving(std::move(server_end), std::move(child_entry));
        // Nothing of the run's own handling may take over here.
        try {
            serving.serve();
        } catch (...) {
        }
        ::_exit(0);
    }
    server_end.reset();
    the_client = new client(std::move(run_end), pid);
    // Run last: after the run's children have been told to end.
    runner::at_early_exit([]() noexcept { the_client->wait_for_the_end(); });
    std::atexit([] { the_client->wait_for_the_end(); });
}

void stop_fork_server() noexcept {
    if (the_client != nullptr) the_client->stop();
}

void end_fork_server() noexcept {
    if (the_client != nullptr) the_client->wait_for_the_end();
}

std::optional<std::uint64_t> fork_child(const forked_child_start& how, std::function<void(forked_child_end)> ended) {
    if (the_client == nullptr) return std::nullopt;
    return the_client->fork_child(how, std::move(ended));
}

void signal_forked_child(std::uint64_t id, int signal) noexcept {
    if (the_client != nullptr) the_client->signal(id, signal);
}

int fork_server_pid() noexcept { return the_client != nullptr ? the_client->server() : 0; }

}  // namespace runner::os
