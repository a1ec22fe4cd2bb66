#include <windows.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <cwchar>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>

#include "runner/text.hpp"
#include "platform/child_start_expected.hpp"
#include "platform/files.hpp"
#include "test_support/process_platform.hpp"
#include "platform/windows_handle.hpp"
#include "platform/windows_quote.hpp"

namespace test_support {
namespace {

// What one read brings at most: the capacity the output pipes are made with.
constexpr DWORD pipe_capacity = 64 * 1024;

struct pipe_ends {
    platform::unique_handle read;
    platform::unique_handle write;
};

// Our ends stay non-inheritable; only the child's end is marked, and the
// handle list of the start limits inheritance to exactly the child's three.
platform::expected<void, platform::system_error> let_child_inherit(HANDLE child_end) {
    if (!SetHandleInformation(child_end, HANDLE_FLAG_INHERIT, HANDLE_FLAG_INHERIT)) {
        return platform::unexpected(platform::last_system_error({}));
    }
    return {};
}

// A pipe whose reading end takes overlapped reads, so that one thread can
// wait on both output streams: anonymous pipes have no overlapped reads, so
// this is a named pipe with a name used once, one instance and no remote
// clients. The writing end is an ordinary handle for the child.
platform::expected<pipe_ends, platform::system_error> make_overlapped_pipe() {
    static std::atomic<unsigned long> serial{0};
    const std::wstring name = L"\\\\.\\pipe\\support-process-" + std::to_wstring(GetCurrentProcessId()) + L"-" +
                              std::to_wstring(serial.fetch_add(1));
    SECURITY_ATTRIBUTES attributes{sizeof attributes, nullptr, FALSE};
    platform::unique_handle read(
        CreateNamedPipeW(name.c_str(), PIPE_ACCESS_INBOUND | FILE_FLAG_OVERLAPPED | FILE_FLAG_FIRST_PIPE_INSTANCE,
                         PIPE_TYPE_BYTE | PIPE_READMODE_BYTE | PIPE_WAIT | PIPE_REJECT_REMOTE_CLIENTS, 1, 0,
                         pipe_capacity, 0, &attributes));
    if (!read) return platform::unexpected(platform::last_system_error({}));
    platform::unique_handle write(
        CreateFileW(name.c_str(), GENERIC_WRITE, 0, &attributes, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr));
    if (!write) return platform::unexpected(platform::last_system_error({}));
    return pipe_ends{std::move(read), std::move(write)};
}

std::wstring command_line(const std::filesystem::path& program, const std::vector<std::string>& args) {
    // The program name is parsed up to the next quote, without escapes; a
    // Windows path holds no quote.
    std::wstring line = L"\"" + program.native() + L"\"";
    for (const std::string& argument : args) {
        line += L' ';
        line += runner::utf8_to_utf16(platform::quote_windows_argument(argument));
    }
    return line;
}

}  // namespace

namespace detail {

// Our reading end of one output pipe and its read under way, if any.
struct output_reader {
    platform::unique_handle pipe;
    platform::unique_handle done;  // signalled when the read under way completes
    OVERLAPPED overlapped{};
    bool pending = false;

    // Cancels a read under way (its buffer may go after this) and closes.
    void close() noexcept {
        if (pending) {
            DWORD ignored = 0;
            CancelIoEx(pipe.get(), &overlapped);
            GetOverlappedResult(pipe.get(), &overlapped, &ignored, TRUE);
            pending = false;
        }
        pipe.reset();
        done.reset();
    }
};

struct child_process::state {
    platform::unique_handle job;                        // closed last: ends what is left in it
    std::array<platform::unique_handle, 3> child_ends;  // its 0, 1 and 2 until the start
    std::array<output_reader, 2> readers;               // of its 1 and 2, where captured
    std::size_t next_stream = 0;                        // waited on first
    platform::unique_handle process;                    // until waited for
};

child_process::child_process() : state_(std::make_unique<state>()) {}

child_process::~child_process() {
    for (output_reader& reader : state_->readers) reader.close();
    if (state_->process) {
        kill();
        (void)wait();
    }
}

platform::expected<void, platform::system_error> child_process::stdin_at_end() {
    SECURITY_ATTRIBUTES attributes{sizeof attributes, nullptr, FALSE};
    HANDLE read = nullptr;
    HANDLE write = nullptr;
    if (!CreatePipe(&read, &write, &attributes, 0)) return platform::unexpected(platform::last_system_error({}));
    state_->child_ends[0].reset(read);
    const platform::unique_handle writer(write);  // closed at once: the child reads the end
    return let_child_inherit(read);
}

platform::expected<void, platform::system_error> child_process::output_to_pipe(std::size_t stream) {
    auto pipe = make_overlapped_pipe();
    if (!pipe) return platform::unexpected(std::move(pipe).error());
    platform::unique_handle done(CreateEventW(nullptr, TRUE, FALSE, nullptr));
    if (!done) return platform::unexpected(platform::last_system_error({}));
    if (auto marked = let_child_inherit(pipe->write.get()); !marked) return marked;
    state_->child_ends[stream + 1] = std::move(pipe->write);
    state_->readers[stream].pipe = std::move(pipe->read);
    state_->readers[stream].done = std::move(done);
    return {};
}

platform::expected<void, platform::system_error> child_process::output_to_file(std::size_t stream,
                                                                               const std::filesystem::path& file) {
    SECURITY_ATTRIBUTES attributes{sizeof attributes, nullptr, FALSE};
    platform::unique_handle handle(CreateFileW(file.c_str(), GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_DELETE,
                                               &attributes, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr));
    if (!handle) return platform::unexpected(platform::last_system_error({}));
    if (auto marked = let_child_inherit(handle.get()); !marked) return marked;
    state_->child_ends[stream + 1] = std::move(handle);
    return {};
}

platform::expected<void, platform::system_error> child_process::spawn(
    const std::filesystem::path& program, const std::vector<std::string>& args,
    const std::vector<std::pair<std::string, std::string>>& env) {
    auto environment = platform::environment_block(env);
    if (!environment) return step_failure("read the environment for", std::move(environment).error());
    std::wstring line = command_line(program, args);

    // Only the child's own ends, and no end for an output that starts closed.
    std::vector<HANDLE> inherited;
    for (const platform::unique_handle& end : state_->child_ends) {
        if (end) inherited.push_back(end.get());
    }
    auto job = platform::make_kill_on_close_job();
    if (!job) return step_failure("prepare to start", std::move(job).error());
    state_->job = std::move(*job);
    platform::start_attributes attributes;
    if (auto made = attributes.init(state_->job.get(), inherited); !made) {
        return step_failure("prepare to start", std::move(made).error());
    }
    // A stream without an end gets an invalid handle: for a null one, Wine
    // gives a child without a window a console instead.
    const auto standard = [&](std::size_t i) {
        return state_->child_ends[i] ? state_->child_ends[i].get() : INVALID_HANDLE_VALUE;
    };
    STARTUPINFOEXW startup{};
    startup.StartupInfo.cb = sizeof startup;
    startup.StartupInfo.dwFlags = STARTF_USESTDHANDLES;
    startup.StartupInfo.hStdInput = standard(0);
    startup.StartupInfo.hStdOutput = standard(1);
    startup.StartupInfo.hStdError = standard(2);
    startup.lpAttributeList = attributes.get();

    PROCESS_INFORMATION started{};
    const bool created =
        runner::create_process(program.c_str(), line, !inherited.empty(), *environment, startup, started);
    const DWORD start_error = ::GetLastError();
    // Only the child may hold these now: closing our copies lets end of file
    // reach the readers.
    for (platform::unique_handle& end : state_->child_ends) end.reset();
    if (!created) {
        ::SetLastError(start_error);
        return platform::unexpected(platform::last_system_error("start"));
    }
    state_->process.reset(started.hProcess);
    const platform::unique_handle thread(started.hThread);
    return {};
}

bool child_process::reading(std::size_t stream) const noexcept {
    return static_cast<bool>(state_->readers[stream].pipe);
}

platform::expected<read_result, platform::system_error> child_process::read_some(
    const std::array<std::span<char>, 2>& buffers) {
    std::array<output_reader, 2>& readers = state_->readers;
    // Every stream still read gets a read under way into its buffer.
    for (std::size_t i = 0; i < readers.size(); ++i) {
        output_reader& reader = readers[i];
        if (!reader.pipe || reader.pending) continue;
        reader.overlapped = OVERLAPPED{};
        reader.overlapped.hEvent = reader.done.get();
        const DWORD size = static_cast<DWORD>(std::min<std::size_t>(buffers[i].size(), pipe_capacity));
        if (ReadFile(reader.pipe.get(), buffers[i].data(), size, nullptr, &reader.overlapped) ||
            GetLastError() == ERROR_IO_PENDING) {
            reader.pending = true;  // a read done at once signals its event too
            continue;
        }
        const bool at_end = GetLastError() == ERROR_BROKEN_PIPE;
        reader.close();
        return read_result{i, at_end ? read_result::kind::end : read_result::kind::failed, 0};
    }

    // Alternating which stream is waited on first keeps one from starving the other.
    std::array<HANDLE, 2> events{};
    std::array<std::size_t, 2> streams{};
    DWORD count = 0;
    for (std::size_t turn = 0; turn < readers.size(); ++turn) {
        const std::size_t i = (state_->next_stream + turn) % readers.size();
        if (!readers[i].pending) continue;
        events[count] = readers[i].done.get();
        streams[count++] = i;
    }
    const DWORD woken = WaitForMultipleObjects(count, events.data(), FALSE, INFINITE);
    if (woken >= WAIT_OBJECT_0 + count) return platform::unexpected(platform::last_system_error({}));
    const std::size_t i = streams[woken - WAIT_OBJECT_0];
    state_->next_stream = i + 1;

    output_reader& reader = readers[i];
    DWORD transferred = 0;
    const BOOL read = GetOverlappedResult(reader.pipe.get(), &reader.overlapped, &transferred, FALSE);
    reader.pending = false;
    if (read) return read_result{i, read_result::kind::data, transferred};
    const bool at_end = GetLastError() == ERROR_BROKEN_PIPE;
    reader.close();
    return read_result{i, at_end ? read_result::kind::end : read_result::kind::failed, 0};
}

void child_process::stop_reading(std::size_t stream) noexcept { state_->readers[stream].close(); }

child_ref child_process::cleanup_ref() const noexcept {
    return {reinterpret_cast<std::intptr_t>(state_->job.get()), reinterpret_cast<std::intptr_t>(state_->process.get())};
}

platform::expected<void, platform::system_error> child_process::wait_for_end() {
    if (WaitForSingleObject(state_->process.get(), INFINITE) != WAIT_OBJECT_0) {
        return platform::unexpected(platform::last_system_error({}));
    }
    return {};
}

platform::expected<std::int32_t, platform::system_error> child_process::wait() {
    if (auto ended = wait_for_end(); !ended) return platform::unexpected(std::move(ended).error());
    DWORD exit_code = 0;
    if (!GetExitCodeProcess(state_->process.get(), &exit_code)) {
        return platform::unexpected(platform::last_system_error({}));
    }
    state_->process.reset();
    return static_cast<std::int32_t>(exit_code);
}

void child_process::kill() noexcept {
    if (state_->job) TerminateJobObject(state_->job.get(), 1);
    if (state_->process) TerminateProcess(state_->process.get(), 1);
}

}  // namespace detail
}  // namespace test_support
