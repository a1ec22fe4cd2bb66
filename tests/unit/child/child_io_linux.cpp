/*
 * Implements the child's platform calls directly on POSIX descriptors, so bytes pass through
 * without stdio buffering. Call arguments() before start_self(): it stores argv[0] in self_path,
 * the program that start_self() launches. Failures in writing, spawning or announcing end the
 * process at once through _Exit with codes from 101 up, skipping destructors and atexit handlers.
 */
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <system_error>

#include "child_io.hpp"

extern "C" char** environ;

namespace test_child {
namespace {
std::string self_path;
}

void write_all(stream target, std::string_view bytes) {
    const int fd = target == stream::out ? STDOUT_FILENO : STDERR_FILENO;
    while (!bytes.empty()) {
        const ssize_t written = ::write(fd, bytes.data(), bytes.size());
        if (written < 0) {
            if (errno == EINTR) continue;
            std::_Exit(101);
        }
        // A pipe may accept only part of the data, so the loop goes on with the rest.
        bytes.remove_prefix(static_cast<std::size_t>(written));
    }
}

std::size_t read_stdin_to_end() {
    char buffer[4096];
    std::size_t total = 0;
    for (;;) {
        const ssize_t count = ::read(STDIN_FILENO, buffer, sizeof buffer);
        if (count > 0) {
            // Only the count is kept; a read error other than EINTR ends the loop like end of
            // file.
            total += static_cast<std::size_t>(count);
        } else if (count == 0 || errno != EINTR) {
            return total;
        }
    }
}

std::vector<std::string> arguments(int argc, char** argv) {
    self_path = argv[0];
    return std::vector<std::string>(argv, argv + argc);
}

std::vector<std::string> environment_values(std::string_view name) {
    std::vector<std::string> values;
    for (char** entry = environ; *entry != nullptr; ++entry) {
        const std::string_view text = *entry;
        // The size check keeps the index in range, and the '=' check rejects longer names: for
        // "A", "A=1" yields "1" but "AB=1" is skipped.
        if (text.size() > name.size() && text.substr(0, name.size()) == name && text[name.size()] == '=') {
            values.emplace_back(text.substr(name.size() + 1));
        }
    }
    return values;
}

void start_self(const std::vector<std::string>& args) {
    std::vector<std::string> texts{self_path};
    texts.insert(texts.end(), args.begin(), args.end());
    std::vector<char*> argv;
    // These pointers refer into texts, which must not change until the spawn returns.
    for (std::string& text : texts) argv.push_back(text.data());
    argv.push_back(nullptr);
    pid_t pid = 0;
    if (::posix_spawn(&pid, self_path.c_str(), nullptr, nullptr, argv.data(), environ) != 0) std::_Exit(102);
}

void die_abnormally() {
    ::signal(SIGTERM, SIG_DFL);
    ::raise(SIGTERM);
    // Reached if raise returns without ending the process, as when SIGTERM is blocked.
    std::_Exit(103);
}

std::string extra_descriptors() {
    std::string list;
    std::error_code error;
    // If the directory can't be opened, the iterator equals end and the list stays empty.
    for (const auto& entry : std::filesystem::directory_iterator("/proc/self/fd", error)) {
        const std::string name = entry.path().filename().string();
        if (name == "0" || name == "1" || name == "2") continue;
        // The listing's own descriptor points at the directory being listed.
        std::error_code link_error;
        const auto target = std::filesystem::read_symlink(entry.path(), link_error);
        if (target.string().starts_with("/proc/") && target.string().ends_with("/fd")) continue;
        list += name + " -> " + target.string() + '\n';
    }
    return list;
}

std::string crash_dialogs_off() { return "1"; }

void announce_and_hold(const std::string& path) {
    // On a FIFO, this open blocks until a reader has it open.
    const int fd = ::open(path.c_str(), O_WRONLY | O_APPEND | O_CLOEXEC);
    const std::string line = std::to_string(::getpid()) + "\n";
    if (fd < 0 || ::write(fd, line.data(), line.size()) != static_cast<ssize_t>(line.size())) std::_Exit(102);
    for (;;) ::pause();
}

}  // namespace test_child
