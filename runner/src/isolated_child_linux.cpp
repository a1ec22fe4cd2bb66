#include <errno.h>
#include <fcntl.h>
#include <signal.h>
#include <dirent.h>
#include <sys/epoll.h>
#include <sys/prctl.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <charconv>
#include <chrono>
#include <cstring>
#include <string>
#include <cstdio>
#include <cstdlib>
#include <atomic>
#include <condition_variable>
#include <functional>
#include <optional>
#include <mutex>
#include <system_error>
#include <thread>

#include "crash.hpp"
#include "fork_server.hpp"
#include "isolated_child.hpp"
#include "isolated_child_record.hpp"
#include "runner/early_exit.hpp"
#include "runner/child_process.hpp"
#include "runner/interruption.hpp"
#include "runner/os_handle.hpp"
#include "strays.hpp"

namespace runner::os {
namespace {

// The child's channels (fork_server.hpp says where).
constexpr int verdict_fd = child_verdict_fd;
constexpr int command_fd = child_command_fd;

// The size asked for a worker's result channel.
constexpr int worker_pipe_size = 1 << 20;

// A pipe whose ends no other child inherits.
std::pair<unique_fd, unique_fd> make_pipe() {
    std::optional<fd_pipe> ends = runner::make_pipe();
    if (!ends) throw_last_error("pipe");
    return {std::move(ends->read), std::move(ends->write)};
}

}  // namespace

struct isolated_child::state {
    child_process process;  // unless the fork server made the child
    unique_fd output;
    unique_fd verdict;
    unique_fd commands;  // the write end, when the child has a command channel
    // A child that the fork server made: the server's name for it; the
    // server reaps it and tells its wait status, under a lock of its own
    // (the server may tell it while the child's start still holds `lock`).
    std::optional<std::uint64_t> served;
    std::mutex lock;
    bool ended = false;  // under `lock`: the server has reaped it
    std::mutex served_lock;
    std::optional<int> served_status;
    int refused = 0;  // under `served_lock`: the errno value of a fork that failed after start()
    std::condition_variable served_end;
    std::function<void()> on_served_end;  // a watch's, called once the status is in

    // Sends `signal_number` to the child's group, or to the child alone
    // when it joined ours.
    void signal_tree(int signal_number) noexcept {
        if (!served) {
            process.signal_tree(signal_number);
            return;
        }
        const std::lock_guard guard(lock);
        if (!ended) signal_forked_child(*served, signal_number);
    }
};

namespace {

void pass_on(isolated_child::state& child, int signal_number) { child.signal_tree(signal_number); }

// Interruptions and early exits pass a signal on to every child, wait for
// them to clean up, and end the ones that did not in time.
void end_all(int signal_number) {
    isolated_child_record& record = isolated_child_record::instance();
    if (!record.end_all([&](isolated_child::state& child) { pass_on(child, signal_number); },
                        isolated_child_patience)) {
        record.for_each([](isolated_child::state& child) { pass_on(child, SIGKILL); });
    }
}

}  // namespace

isolated_child::isolated_child(std::unique_ptr<state> owned) : state_(std::move(owned)) {}

isolated_child::~isolated_child() {
    bool running = state_->process.pid() > 0;
    if (state_->served) {
        const std::lock_guard guard(state_->lock);
        running = !state_->ended;
    }
    if (running) {
        stop();
        try {
            wait();
        } catch (const std::system_error&) {
            // It never ran.
        }
    }
}

std::unique_ptr<isolated_child> isolated_child::start(const settings& how) {
    auto child = std::make_unique<state>();
    child_options options;
    options.program = "/proc/self/exe";
    options.environment = how.added;
    options.environment.emplace_back(how.verdict_setting, std::to_string(verdict_fd));
    if (!how.command_setting.empty()) options.environment.emplace_back(how.command_setting, std::to_string(command_fd));
    options.removed = how.removed;
    options.joins_this_group = how.joins_this_group;

    auto [verdict_read, verdict_write] = make_pipe();
    if (!how.command_setting.empty()) {
        // A worker sends every test's output on it: a larger pipe takes a
        // large output in fewer turns between the two processes (best effort).
        ::fcntl(verdict_write.get(), F_SETPIPE_SZ, worker_pipe_size);
    }
    child->verdict = std::move(verdict_read);
    options.channels.push_back(verdict_write.get());
    unique_fd command_read;
    if (!how.command_setting.empty()) {
        auto [read_end, write_end] = make_pipe();
        command_read = std::move(read_end);
        child->commands = std::move(write_end);
        options.channels.push_back(command_read.get());
    }
    // With capture, standard output and error lead into the output pipe.
    unique_fd output_write;
    if (how.capture) {
        auto [read_end, write_end] = make_pipe();
        child->output = std::move(read_end);
        output_write = std::move(write_end);
        options.standard[1] = options.standard[2] = child_stream::of(output_write.get());
    }

    // Listed before it exists, and started under its lock, so that an
    // interruption cannot miss it.
    state* const listed = child.get();
    isolated_child_record::instance().add(listed);
    try {
        const std::lock_guard guard(child->lock);
        // Forked from the server's image when one runs: the same child
        // without starting the executable again.
        forked_child_start fork;
        fork.environment = child_environment(options.environment, options.removed);
        fork.verdict = verdict_write.get();
        fork.output = output_write.get();
        fork.commands = command_read.get();
        fork.joins_this_group = how.joins_this_group;
        fork.waits_for_fork = !how.start_in_background;
        child->served = fork_child(fork, [listed](forked_child_end end) {
            std::function<void()> then;
            {
                const std::lock_guard told(listed->served_lock);
                listed->served_status = end.status;
                listed->refused = end.refused;
                listed->served_end.notify_all();
                then = std::move(listed->on_served_end);
            }
            if (then) then();
        });
        if (!child->served) child->process.start(options);
    } catch (...) {
        isolated_child_record::instance().remove(listed);
        throw;
    }
    return std::unique_ptr<isolated_child>(new isolated_child(std::move(child)));
}

std::size_t isolated_child::read_output(char* into, std::size_t size) {
    const ssize_t got = retry_on_signal([&] { return ::read(state_->output.get(), into, size); });
    return got > 0 ? static_cast<std::size_t>(got) : 0;
}

std::string isolated_child::read_verdict() {
    std::string verdict;
    char piece[4096];
    for (;;) {
        const ssize_t got = retry_on_signal([&] { return ::read(state_->verdict.get(), piece, sizeof piece); });
        if (got <= 0) return verdict;
        verdict.append(piece, static_cast<std::size_t>(got));
    }
}

std::size_t isolated_child::read_verdict_part(char* into, std::size_t size) {
    const ssize_t got = retry_on_signal([&] { return ::read(state_->verdict.get(), into, size); });
    return got > 0 ? static_cast<std::size_t>(got) : 0;
}

bool isolated_child::write_commands(const char* data, std::size_t size) {
    // A child that has ended makes the write fail with EPIPE, not a signal.
    return state_->commands && write_all(state_->commands.get(), data, size);
}

void isolated_child::close_commands() noexcept { state_->commands.reset(); }

namespace {

// Whether this process is a subreaper: what a child leaves behind when it
// ends, even outside its process group, becomes this process's child.
std::atomic<bool> subreaper{false};

// The children of this process's threads, from the list that /proc keeps
// of each thread's; nothing when the kernel keeps none.
std::optional<std::vector<pid_t>> children_of_the_threads() {
    char own[64];
    std::snprintf(own, sizeof own, "/proc/self/task/%ld/children", static_cast<long>(::syscall(SYS_gettid)));
    if (::access(own, R_OK) != 0) return std::nullopt;
    DIR* tasks = ::opendir("/proc/self/task");
    if (tasks == nullptr) return std::nullopt;
    std::vector<pid_t> pids;
    while (const dirent* entry = ::readdir(tasks)) {
        if (entry->d_name[0] < '1' || entry->d_name[0] > '9') continue;
        char path[300];
        std::snprintf(path, sizeof path, "/proc/self/task/%s/children", entry->d_name);
        const unique_fd children(::open(path, O_RDONLY | O_CLOEXEC));
        if (!children) continue;  // a thread that has just ended
        std::string text;
        char piece[512];
        ssize_t got = 0;
        while ((got = retry_on_signal([&] { return ::read(children.get(), piece, sizeof piece); })) > 0) {
            text.append(piece, static_cast<std::size_t>(got));
        }
        const char* at = text.c_str();
        for (;;) {
            char* end = nullptr;
            const long pid = std::strtol(at, &end, 10);
            if (end == at) break;
            pids.push_back(static_cast<pid_t>(pid));
            at = end;
        }
    }
    ::closedir(tasks);
    return pids;
}

}  // namespace

std::vector<pid_t> own_children() {
    if (std::optional<std::vector<pid_t>> listed = children_of_the_threads()) return std::move(*listed);
    // Without the lists: every process whose parent this one is.
    std::vector<pid_t> pids;
    DIR* processes = ::opendir("/proc");
    if (processes == nullptr) return pids;
    const pid_t self = ::getpid();
    while (const dirent* entry = ::readdir(processes)) {
        if (entry->d_name[0] < '1' || entry->d_name[0] > '9') continue;
        char path[300];
        std::snprintf(path, sizeof path, "/proc/%s/stat", entry->d_name);
        const unique_fd stat(::open(path, O_RDONLY | O_CLOEXEC));
        char line[512];
        const ssize_t got = stat ? retry_on_signal([&] { return ::read(stat.get(), line, sizeof line - 1); }) : -1;
        if (got <= 0) continue;
        line[got] = '\0';
        // "pid (name) state ppid ...": the name may hold anything but ends at the last ')'.
        const char* name_end = std::strrchr(line, ')');
        if (name_end == nullptr) continue;
        char state = 0;
        long parent = 0;
        if (std::sscanf(name_end + 1, " %c %ld", &state, &parent) == 2 && parent == self) {
            pids.push_back(static_cast<pid_t>(std::atol(entry->d_name)));
        }
    }
    ::closedir(processes);
    return pids;
}

namespace {

// The pids of the listed children, read after own_children(): a child that
// is being started holds its lock until its pid is known.
std::vector<pid_t> listed_children() {
    std::vector<pid_t> pids;
    isolated_child_record::instance().for_each([&pids](isolated_child::state& child) {
        if (const pid_t pid = child.process.pid(); pid > 0) pids.push_back(pid);
    });
    // The fork server is this process's child too, and no stray.
    if (const int server = fork_server_pid(); server > 0) pids.push_back(server);
    return pids;
}

// How long the strays of an ended child may take to go.
constexpr std::chrono::seconds stray_patience{10};

}  // namespace

void end_strays(pid_t group, const std::function<std::vector<pid_t>()>& listed) {
    const auto give_up = std::chrono::steady_clock::now() + stray_patience;
    for (;;) {
        ::kill(-group, SIGKILL);
        // With no child listed, no child at all means no stray: the common
        // case, without a look through /proc.
        siginfo_t any{};
        if (listed().empty() && ::waitid(P_ALL, 0, &any, WEXITED | WNOHANG | WNOWAIT) != 0 && errno == ECHILD) {
            return;
        }
        std::vector<pid_t> children = own_children();
        const std::vector<pid_t> known = listed();
        bool strays = false;
        for (const pid_t pid : children) {
            if (std::find(known.begin(), known.end(), pid) != known.end()) continue;
            strays = true;
            ::kill(pid, SIGKILL);
            ::waitpid(pid, nullptr, WNOHANG);
        }
        const bool group_gone = ::kill(-group, 0) != 0 && errno == ESRCH;
        if ((group_gone && !strays) || std::chrono::steady_clock::now() > give_up) return;
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
}

namespace {

child_exit exit_of(int status) {
    if (WIFSIGNALED(status)) return {true, static_cast<std::uint32_t>(WTERMSIG(status))};
    return {false, static_cast<std::uint32_t>(WIFEXITED(status) ? WEXITSTATUS(status) : 0)};
}

}  // namespace

child_exit isolated_child::wait() {
    if (state_->served) {
        // The server has ended what the child left behind when it tells.
        int status = 0;
        int refused = 0;
        {
            std::unique_lock told(state_->served_lock);
            state_->served_end.wait(told, [this] { return state_->served_status.has_value(); });
            status = *state_->served_status;
            refused = state_->refused;
        }
        {
            const std::lock_guard guard(state_->lock);
            state_->ended = true;
        }
        isolated_child_record::instance().remove(state_.get());
        if (refused != 0) throw std::system_error(refused, std::generic_category(), "fork");
        // A child lost with the server was ended by it, or is ended as a
        // stray of this process.
        if (status == lost_child_status) return {true, SIGKILL};
        return exit_of(status);
    }
    const pid_t group = state_->process.pid();
    const child_exit how = state_->process.wait_and_end_tree();
    isolated_child_record::instance().remove(state_.get());
    if (subreaper.load() && state_->process.leads_group()) end_strays(group, listed_children);
    return how;
}

void isolated_child::stop() noexcept {
    if (state_->served) {
        state_->signal_tree(SIGKILL);
    } else {
        state_->process.end_tree();
    }
}

namespace {

// One thread, for the process's life, that reads the output and verdicts
// of every watched child as they come (epoll), and ends each watch once
// both have closed and the child's exit is known.
class watch_loop {
public:
    static watch_loop& instance() {
        static watch_loop* const loop = new watch_loop;
        return *loop;
    }

    void add(std::unique_ptr<isolated_child> child, isolated_child::state& state, isolated_child::output_sink output,
             isolated_child::watch_end ended) {
        auto* watch = new watched;
        watch->child = std::move(child);
        watch->state = &state;
        watch->output = std::move(output);
        watch->ended = std::move(ended);
        const bool reads_output = static_cast<bool>(state.output);
        watch->open = (reads_output ? 1 : 0) + 2;
        watch->from_output = {watch, true};
        watch->from_verdict = {watch, false};
        if (state.served) {
            std::unique_lock told(state.served_lock);
            if (state.served_status) {
                told.unlock();
                part_ended(*watch);
            } else {
                state.on_served_end = [this, watch] { part_ended(*watch); };
            }
        } else {
            part_ended(*watch);  // waited for once the rest has ended
        }
        if (reads_output) follow(state.output.get(), watch->from_output);
        follow(state.verdict.get(), watch->from_verdict);
    }

private:
    struct watched;
    struct source {
        watched* watch = nullptr;
        bool output = false;
    };
    struct watched {
        std::unique_ptr<isolated_child> child;
        isolated_child::state* state = nullptr;
        isolated_child::output_sink output;
        isolated_child::watch_end ended;
        std::string verdict;
        std::atomic<int> open{0};  // of the output, the verdict and the exit
        source from_output;
        source from_verdict;
    };

    watch_loop() : events_(::epoll_create1(EPOLL_CLOEXEC)) {
        if (!events_) throw_last_error("epoll_create1");
        std::thread([this] { run(); }).detach();
    }

    void follow(int fd, source& from) {
        ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) | O_NONBLOCK);
        epoll_event event{};
        event.events = EPOLLIN;
        event.data.ptr = &from;
        if (::epoll_ctl(events_.get(), EPOLL_CTL_ADD, fd, &event) != 0) {
            // Read to its end at once, as a closed source.
            from.watch->child->stop();
            part_ended(*from.watch);
        }
    }

    void run() {
        std::vector<char> piece(std::size_t{1} << 16);
        epoll_event ready[64];
        for (;;) {
            const int count = ::epoll_wait(events_.get(), ready, 64, -1);
            for (int i = 0; i < count; ++i) {
                source& from = *static_cast<source*>(ready[i].data.ptr);
                isolated_child::state& state = *from.watch->state;
                const int fd = from.output ? state.output.get() : state.verdict.get();
                const ssize_t got = retry_on_signal([&] { return ::read(fd, piece.data(), piece.size()); });
                if (got > 0) {
                    if (from.output) {
                        from.watch->output(piece.data(), static_cast<std::size_t>(got));
                    } else {
                        from.watch->verdict.append(piece.data(), static_cast<std::size_t>(got));
                    }
                    continue;
                }
                if (got < 0 && errno == EAGAIN) continue;
                // The end, or a failed read, which stops the child.
                if (got < 0) from.watch->child->stop();
                ::epoll_ctl(events_.get(), EPOLL_CTL_DEL, fd, nullptr);
                part_ended(*from.watch);
            }
        }
    }

    // The last part to end ends the watch: the child's exit is in (or, for
    // a child started afresh, waited for on a thread of its own).
    void part_ended(watched& watch) {
        if (watch.open.fetch_sub(1) != 1) return;
        const auto finish = [&watch] {
            child_exit how{};
            std::optional<std::system_error> not_started;
            try {
                how = watch.child->wait();
            } catch (const std::system_error& error) {
                not_started = error;
            }
            watch.ended(std::move(watch.verdict), how, std::move(not_started));
            delete &watch;
        };
        if (watch.state->served) {
            finish();
        } else {
            std::thread(finish).detach();
        }
    }

    unique_fd events_;
};

}  // namespace

bool isolated_child::watched_together() noexcept { return fork_server_pid() != 0; }

void isolated_child::watch(std::unique_ptr<isolated_child> child, output_sink output, watch_end ended) {
    state& watched = *child->state_;
    watch_loop::instance().add(std::move(child), watched, std::move(output), std::move(ended));
}

void end_isolated_children_with_the_run() {
    static std::once_flag once;
    std::call_once(once, [] {
        // What escapes a child's group comes back here, to be ended.
        subreaper = ::prctl(PR_SET_CHILD_SUBREAPER, 1) == 0;
        runner::at_early_exit([]() noexcept {
            isolated_child_record::instance().wait_if_interrupted();
            end_all(SIGTERM);
        });
        std::atexit([] { isolated_child_record::instance().wait_if_interrupted(); });
        // Each child is told as this process was, and cleans up after itself.
        runner::at_interruption([](int signal_number) noexcept {
            isolated_child_record::instance().mark_interrupted();
            end_all(signal_number);
            // The server they were forked from goes before the run does.
            end_fork_server();
        });
    });
}

namespace {

std::optional<int> channel_fd(std::string_view name) {
    int fd = -1;
    const auto [end, error] = std::from_chars(name.data(), name.data() + name.size(), fd);
    if (error != std::errc() || end != name.data() + name.size() || fd < 0) return std::nullopt;
    return fd;
}

}  // namespace

std::optional<child_channel> child_channel::open(std::string_view name) {
    const std::optional<int> fd = channel_fd(name);
    if (!fd || ::fcntl(*fd, F_SETFD, FD_CLOEXEC) != 0) return std::nullopt;
    return child_channel(unique_fd(*fd));
}

bool child_channel::write(const char* data, std::size_t size) const {
    return write_all(handle_.get(), data, size);
}

std::size_t child_channel::read(char* into, std::size_t size) const {
    const ssize_t got = retry_on_signal([&] { return ::read(handle_.get(), into, size); });
    return got > 0 ? static_cast<std::size_t>(got) : 0;
}

void forget_settings(const std::vector<std::string>& names) {
    for (const std::string& name : names) ::unsetenv(name.c_str());
}

bool write_verdict(std::string_view name, std::string_view verdict) {
    const std::optional<int> fd = channel_fd(name);
    if (!fd) return false;
    const bool written = write_all(*fd, verdict.data(), verdict.size());
    return ::close(*fd) == 0 && written;
}

void prepare_isolated_child(std::string_view verdict_name, std::string_view,
                            const std::vector<std::string>& private_settings) {
    forget_settings(private_settings);
    if (const std::optional<int> fd = channel_fd(verdict_name)) ::fcntl(*fd, F_SETFD, FD_CLOEXEC);
    std::setvbuf(stdout, nullptr, _IONBF, 0);
}

std::optional<std::string> describe_crash(const child_exit& how) {
    if (!how.signaled) return std::nullopt;
    crash_platform::fault_record fault;
    fault.code = how.code;
    return crash_platform::describe(fault);
}

}  // namespace runner::os
