#include <errno.h>
#include <fcntl.h>
#include <signal.h>
#include <dirent.h>
#include <sys/prctl.h>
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
#include <mutex>
#include <system_error>
#include <thread>

#include "crash.hpp"
#include "isolated_child.hpp"
#include "isolated_child_record.hpp"
#include "runner/early_exit.hpp"
#include "runner/child_process.hpp"
#include "runner/interruption.hpp"
#include "runner/os_handle.hpp"

namespace runner::os {
namespace {

// The child's verdict channel: descriptor 3, the first after the standard
// ones.
constexpr int verdict_fd = 3;
// The command channel, when the child has one: the next.
constexpr int command_fd = 4;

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
    child_process process;
    unique_fd output;
    unique_fd verdict;
    unique_fd commands;  // the write end, when the child has a command channel
};

namespace {

void pass_on(isolated_child::state& child, int signal_number) { child.process.signal_tree(signal_number); }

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
    if (state_->process.pid() > 0) {
        stop();
        wait();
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
        child->process.start(options);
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

// The pids of this process's children: the processes whose parent it is.
std::vector<pid_t> own_children() {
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

// The pids of the listed children, read after own_children(): a child that
// is being started holds its lock until its pid is known.
std::vector<pid_t> listed_children() {
    std::vector<pid_t> pids;
    isolated_child_record::instance().for_each([&pids](isolated_child::state& child) {
        if (const pid_t pid = child.process.pid(); pid > 0) pids.push_back(pid);
    });
    return pids;
}

// How long the strays of an ended child may take to go.
constexpr std::chrono::seconds stray_patience{10};

// Once a child has ended: ends every process of its group and every stray
// that came back to this process (one that left the group, a daemon), and
// reaps them, until the group and the strays are gone.
void end_strays(pid_t group) {
    const auto give_up = std::chrono::steady_clock::now() + stray_patience;
    for (;;) {
        ::kill(-group, SIGKILL);
        // With no child listed, no child at all means no stray: the common
        // case, without a look through every process.
        siginfo_t any{};
        if (listed_children().empty() && ::waitid(P_ALL, 0, &any, WEXITED | WNOHANG | WNOWAIT) != 0 && errno == ECHILD) {
            return;
        }
        std::vector<pid_t> children = own_children();
        const std::vector<pid_t> listed = listed_children();
        bool strays = false;
        for (const pid_t pid : children) {
            if (std::find(listed.begin(), listed.end(), pid) != listed.end()) continue;
            strays = true;
            ::kill(pid, SIGKILL);
            ::waitpid(pid, nullptr, WNOHANG);
        }
        const bool group_gone = ::kill(-group, 0) != 0 && errno == ESRCH;
        if ((group_gone && !strays) || std::chrono::steady_clock::now() > give_up) return;
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
}

}  // namespace

child_exit isolated_child::wait() {
    const pid_t group = state_->process.pid();
    const child_exit how = state_->process.wait_and_end_tree();
    isolated_child_record::instance().remove(state_.get());
    if (subreaper.load() && state_->process.leads_group()) end_strays(group);
    return how;
}

void isolated_child::stop() noexcept { state_->process.end_tree(); }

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
