#include <windows.h>

#include <algorithm>
#include <atomic>
#include <filesystem>
#include <charconv>
#include <csignal>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cwchar>
#include <exception>
#include <mutex>
#include <system_error>

#include "crash.hpp"
#include "isolated_child.hpp"
#include "isolated_child_record.hpp"
#include "runner/early_exit.hpp"
#include "runner/child_process.hpp"
#include "runner/interruption.hpp"
#include "runner/os_handle.hpp"
#include "runner/text.hpp"

namespace runner::os {
namespace {

std::filesystem::path executable_path() {
    std::wstring path(MAX_PATH, L'\0');
    for (;;) {
        const DWORD length = ::GetModuleFileNameW(nullptr, path.data(), static_cast<DWORD>(path.size()));
        if (length == 0) throw_last_error("GetModuleFileName");
        if (length < path.size()) {
            path.resize(length);
            return path;
        }
        path.resize(path.size() * 2);
    }
}

// A pipe whose ends no child inherits but one that is given them.
std::pair<unique_handle, unique_handle> make_pipe() {
    std::optional<handle_pipe> ends = runner::make_pipe();
    if (!ends) throw_last_error("CreatePipe");
    return {std::move(ends->read), std::move(ends->write)};
}

}  // namespace

struct isolated_child::state {
    child_process process;
    unique_handle output;
    unique_handle verdict;
    unique_handle commands;  // the write end, when the child has a command channel
    std::atomic<bool> ended{false};  // wait() has seen the child end
};

isolated_child::isolated_child(std::unique_ptr<state> owned) : state_(std::move(owned)) {}

isolated_child::~isolated_child() {
    if (!state_->ended) {
        stop();
        wait();
    }
}

std::unique_ptr<isolated_child> isolated_child::start(const settings& how) {
    auto child = std::make_unique<state>();
    child_options options;
    options.program = executable_path();
    options.removed = how.removed;
    auto [verdict_read, verdict_write] = make_pipe();
    child->verdict = std::move(verdict_read);
    options.channels.push_back(verdict_write.get());
    unique_handle command_read;
    if (!how.command_setting.empty()) {
        // The other way round: the child gets the read end.
        auto [read_end, write_end] = make_pipe();
        command_read = std::move(read_end);
        child->commands = std::move(write_end);
        options.channels.push_back(command_read.get());
    }
    options.environment = how.added;
    options.environment.emplace_back(how.verdict_setting,
                                     std::to_string(reinterpret_cast<std::uintptr_t>(verdict_write.get())));
    if (!how.command_setting.empty()) {
        options.environment.emplace_back(how.command_setting,
                                         std::to_string(reinterpret_cast<std::uintptr_t>(command_read.get())));
    }
    // With capture, standard output and error lead into the output pipe.
    unique_handle output_write;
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
    DWORD got = 0;
    const DWORD wanted = static_cast<DWORD>(std::min<std::size_t>(size, 1u << 30));
    if (!::ReadFile(state_->output.get(), into, wanted, &got, nullptr)) return 0;  // ERROR_BROKEN_PIPE: all closed
    return got;
}

std::string isolated_child::read_verdict() {
    std::string verdict;
    char piece[4096];
    DWORD got = 0;
    while (::ReadFile(state_->verdict.get(), piece, sizeof piece, &got, nullptr) && got > 0) verdict.append(piece, got);
    return verdict;
}

std::size_t isolated_child::read_verdict_part(char* into, std::size_t size) {
    DWORD got = 0;
    const DWORD wanted = static_cast<DWORD>(std::min<std::size_t>(size, 1u << 30));
    if (!::ReadFile(state_->verdict.get(), into, wanted, &got, nullptr)) return 0;  // ERROR_BROKEN_PIPE: closed
    return got;
}

bool isolated_child::write_commands(const char* data, std::size_t size) {
    while (size > 0) {
        DWORD written = 0;
        const DWORD piece = static_cast<DWORD>(std::min<std::size_t>(size, 1u << 30));
        if (!state_->commands || !::WriteFile(state_->commands.get(), data, piece, &written, nullptr) || written == 0) {
            return false;
        }
        data += written;
        size -= written;
    }
    return true;
}

void isolated_child::close_commands() noexcept { state_->commands.reset(); }

child_exit isolated_child::wait() {
    const child_exit how = state_->process.wait_and_end_tree();
    state_->ended = true;
    isolated_child_record::instance().remove(state_.get());
    return how;
}

// Each child is followed by a thread of its own here (watch_to_the_end).
bool isolated_child::watched_together() noexcept { return false; }

void isolated_child::watch(std::unique_ptr<isolated_child>, output_sink, watch_end) { std::terminate(); }

void isolated_child::stop() noexcept { state_->process.end_tree(); }

namespace {

void end_job_of(isolated_child::state& child) { child.process.end_tree(); }

}  // namespace

void end_isolated_children_with_the_run() {
    static std::once_flag once;
    std::call_once(once, [] {
        // No gentler way exists to end another console process group.
        runner::at_early_exit([]() noexcept {
            isolated_child_record::instance().wait_if_interrupted();
            isolated_child_record::instance().for_each(end_job_of);
        });
        std::atexit([] { isolated_child_record::instance().wait_if_interrupted(); });
        // Every console process gets a control event, the children too: each
        // cleans up after itself, and this one waits for them (a bounded
        // time) before it ends as the event would have ended it.
        runner::at_interruption([](int) noexcept {
            isolated_child_record& record = isolated_child_record::instance();
            record.mark_interrupted();
            if (!record.end_all([](isolated_child::state&) {}, isolated_child_patience)) record.for_each(end_job_of);
        });
    });
}

namespace {

HANDLE channel_handle(std::string_view name) {
    std::uintptr_t value = 0;
    const auto [end, error] = std::from_chars(name.data(), name.data() + name.size(), value);
    if (error != std::errc() || end != name.data() + name.size() || value == 0) return nullptr;
    return reinterpret_cast<HANDLE>(value);
}

bool write_all(HANDLE channel, std::string_view text) {
    while (!text.empty()) {
        DWORD written = 0;
        const DWORD piece = static_cast<DWORD>(std::min<std::size_t>(text.size(), 1u << 30));
        if (!::WriteFile(channel, text.data(), piece, &written, nullptr) || written == 0) return false;
        text.remove_prefix(written);
    }
    return true;
}

// What abort() writes on the verdict channel before it ends the child.
HANDLE abort_channel = nullptr;
std::string* abort_text = nullptr;

// What msvcrt's abort() ends the process with.
constexpr int abort_status = 3;

extern "C" void on_abort(int) {
    if (abort_channel != nullptr && abort_text != nullptr) write_all(abort_channel, *abort_text);
    std::_Exit(abort_status);
}

// Ends the process with the exception's code, quietly: no dialog, no
// debugger.
LONG WINAPI on_unhandled_exception(EXCEPTION_POINTERS*) { return EXCEPTION_EXECUTE_HANDLER; }

}  // namespace

std::optional<child_channel> child_channel::open(std::string_view name) {
    HANDLE channel = channel_handle(name);
    if (channel == nullptr || !::SetHandleInformation(channel, HANDLE_FLAG_INHERIT, 0)) return std::nullopt;
    return child_channel(unique_handle(channel));
}

bool child_channel::write(const char* data, std::size_t size) const {
    return write_all(handle_.get(), std::string_view(data, size));
}

std::size_t child_channel::read(char* into, std::size_t size) const {
    DWORD got = 0;
    const DWORD wanted = static_cast<DWORD>(std::min<std::size_t>(size, 1u << 30));
    if (!::ReadFile(handle_.get(), into, wanted, &got, nullptr)) return 0;
    return got;
}

void forget_settings(const std::vector<std::string>& names) {
    // Out of the C runtime's copy of the environment, which getenv reads,
    // and out of the process's, which children get.
    for (const std::string& name : names) {
        ::_putenv((name + "=").c_str());
        ::SetEnvironmentVariableW(utf8_to_utf16(name).c_str(), nullptr);
    }
}

bool write_verdict(std::string_view name, std::string_view verdict) {
    HANDLE channel = channel_handle(name);
    if (channel == nullptr) return false;
    const bool written = write_all(channel, verdict);
    abort_channel = nullptr;
    return ::CloseHandle(channel) && written;
}

void prepare_isolated_child(std::string_view verdict_name, std::string_view abort_verdict,
                            const std::vector<std::string>& private_settings) {
    forget_settings(private_settings);
    HANDLE channel = channel_handle(verdict_name);
    if (channel != nullptr) ::SetHandleInformation(channel, HANDLE_FLAG_INHERIT, 0);
    std::setvbuf(stdout, nullptr, _IONBF, 0);
    ::SetErrorMode(SEM_FAILCRITICALERRORS | SEM_NOGPFAULTERRORBOX | SEM_NOOPENFILEERRORBOX);
    ::SetUnhandledExceptionFilter(&on_unhandled_exception);
    abort_text = new std::string(abort_verdict);  // the handler may run while the process ends
    abort_channel = channel;
    std::signal(SIGABRT, &on_abort);
}

std::optional<std::string> describe_crash(const child_exit& how) {
    // NTSTATUS values of severity "error" are exception codes.
    if (how.code < 0xC0000000u) return std::nullopt;
    crash_platform::fault_record fault;
    fault.code = how.code;
    return crash_platform::describe(fault);
}

}  // namespace runner::os
