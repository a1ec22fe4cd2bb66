#include "runner/child_process.hpp"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <mutex>
#include <string>
#include <system_error>
#include <utility>

#include "runner/text.hpp"
#include "runner/windows_quote.hpp"

namespace runner {
namespace {

// What one read of an output pipe brings at most: the capacity the pipes
// are made with.
constexpr DWORD output_pipe_capacity = 64 * 1024;

// An inheritable duplicate of `handle`, which stays as it is.
unique_handle inheritable_copy(HANDLE handle) {
    HANDLE copy = nullptr;
    if (!::DuplicateHandle(::GetCurrentProcess(), handle, ::GetCurrentProcess(), &copy, 0, TRUE,
                           DUPLICATE_SAME_ACCESS)) {
        throw_last_error("DuplicateHandle");
    }
    return unique_handle(copy);
}

std::wstring command_line_of(const child_options& options) {
    // The program name is parsed up to the next quote, without escapes; a
    // Windows path holds no quote.
    std::wstring line = L"\"" + options.program.native() + L"\"";
    for (const std::string& argument : options.arguments) {
        line += L' ';
        line += utf8_to_utf16(quote_windows_argument(argument));
    }
    return line;
}

}  // namespace

os_handle create_output_file(const std::filesystem::path& path) {
    SECURITY_ATTRIBUTES attributes{sizeof attributes, nullptr, FALSE};
    unique_handle file(::CreateFileW(path.c_str(), GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_DELETE, &attributes,
                                     CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr));
    if (!file) throw_last_error("CreateFile");
    return file;
}

struct child_process::state {
    mutable std::mutex lock;
    unique_handle job;      // kill-on-close: closed last, it ends what is left in it
    unique_handle process;  // from the start on
    bool ended = false;     // reaped: its exit code is taken
};

child_process::child_process() : state_(std::make_unique<state>()) {}

child_process::~child_process() {
    if (state_->process && !state_->ended) {
        end_tree();
        wait_for_end();
    }
}

void child_process::start(const child_options& options) {
    // The child's standard handles are inheritable copies; a stream without
    // one gets an invalid handle (for a null one, Wine gives a child without
    // a window a console instead), one that this process lacks a null one.
    std::vector<unique_handle> copies;
    std::vector<HANDLE> inherited;
    std::array<HANDLE, 3> standard{};
    std::array<HANDLE, 3> sources{};
    constexpr std::array<DWORD, 3> own{STD_INPUT_HANDLE, STD_OUTPUT_HANDLE, STD_ERROR_HANDLE};
    for (std::size_t i = 0; i < standard.size(); ++i) {
        const child_stream& stream = options.standard[i];
        switch (stream.what) {
            case child_stream::kind::inherited: sources[i] = ::GetStdHandle(own[i]); break;
            case child_stream::kind::none: standard[i] = INVALID_HANDLE_VALUE; continue;
            case child_stream::kind::handle: sources[i] = stream.handle; break;
        }
        if (sources[i] == nullptr || sources[i] == INVALID_HANDLE_VALUE) continue;
        // A source given for two streams is inherited once.
        const auto same = std::find(sources.begin(), sources.begin() + static_cast<std::ptrdiff_t>(i), sources[i]);
        if (same != sources.begin() + static_cast<std::ptrdiff_t>(i)) {
            standard[i] = standard[static_cast<std::size_t>(same - sources.begin())];
            continue;
        }
        copies.push_back(inheritable_copy(sources[i]));
        standard[i] = copies.back().get();
        inherited.push_back(standard[i]);
    }
    // The channels keep their values, which the child has in its environment.
    for (HANDLE channel : options.channels) {
        if (!::SetHandleInformation(channel, HANDLE_FLAG_INHERIT, HANDLE_FLAG_INHERIT)) {
            throw_last_error("SetHandleInformation");
        }
        inherited.push_back(channel);
    }

    unique_handle job = make_kill_on_close_job();
    // Only these handles: the list limits what the child inherits.
    start_attributes attributes;
    attributes.init(job.get(), inherited);
    STARTUPINFOEXW startup{};
    startup.StartupInfo.cb = sizeof startup;
    startup.StartupInfo.dwFlags = STARTF_USESTDHANDLES;
    startup.StartupInfo.hStdInput = standard[0];
    startup.StartupInfo.hStdOutput = standard[1];
    startup.StartupInfo.hStdError = standard[2];
    startup.lpAttributeList = attributes.get();
    std::wstring environment = environment_block(options.environment, options.removed);
    std::wstring command_line = command_line_of(options);

    PROCESS_INFORMATION started{};
    const std::lock_guard guard(state_->lock);
    const bool created = create_process(options.program.c_str(), command_line, !inherited.empty(), environment,
                                        startup, started,
                                        options.directory.empty() ? nullptr : options.directory.c_str());
    const DWORD error = ::GetLastError();
    // Channels are the caller's to close; until then no other child takes them.
    for (HANDLE channel : options.channels) ::SetHandleInformation(channel, HANDLE_FLAG_INHERIT, 0);
    if (!created) throw std::system_error(static_cast<int>(error), std::system_category(), "CreateProcess");
    state_->job = std::move(job);
    state_->process.reset(started.hProcess);
    ::CloseHandle(started.hThread);
}

bool child_process::wait_for_end() noexcept {
    HANDLE process = nullptr;
    {
        const std::lock_guard guard(state_->lock);
        process = state_->process.get();
    }
    return process != nullptr && ::WaitForSingleObject(process, INFINITE) == WAIT_OBJECT_0;
}

bool child_process::wait_for_end(std::chrono::milliseconds patience) noexcept {
    HANDLE process = nullptr;
    {
        const std::lock_guard guard(state_->lock);
        process = state_->process.get();
    }
    const auto wait = static_cast<DWORD>(std::clamp<std::int64_t>(patience.count(), 0, INFINITE - 1));
    return process != nullptr && ::WaitForSingleObject(process, wait) == WAIT_OBJECT_0;
}

child_exit child_process::reap() {
    const std::lock_guard guard(state_->lock);
    DWORD code = 0;
    if (!state_->process || state_->ended || !::GetExitCodeProcess(state_->process.get(), &code)) {
        throw_last_error("GetExitCodeProcess");
    }
    state_->ended = true;
    return {false, code};
}

void child_process::end_tree() noexcept {
    const std::lock_guard guard(state_->lock);
    if (!state_->process || state_->ended) return;
    ::TerminateJobObject(state_->job.get(), 1);
    ::TerminateProcess(state_->process.get(), 1);
}

bool child_process::leads_group() const noexcept { return true; }

namespace {

// Our reading end of one output pipe and its read under way, if any.
struct output_reader {
    unique_handle pipe;
    unique_handle done;  // signalled when the read under way completes
    OVERLAPPED overlapped{};
    bool pending = false;

    // Cancels a read under way (its buffer may go after this) and closes.
    void close() noexcept {
        if (pending) {
            DWORD ignored = 0;
            ::CancelIoEx(pipe.get(), &overlapped);
            ::GetOverlappedResult(pipe.get(), &overlapped, &ignored, TRUE);
            pending = false;
        }
        pipe.reset();
        done.reset();
    }
};

}  // namespace

struct output_pipes::state {
    std::array<output_reader, count> readers;
    std::size_t next_stream = 0;  // waited on first
};

output_pipes::output_pipes() : state_(std::make_unique<state>()) {}

output_pipes::~output_pipes() {
    for (output_reader& reader : state_->readers) reader.close();
}

os_handle output_pipes::open(std::size_t stream) {
    // Overlapped reads let one thread wait on every stream: anonymous pipes
    // have none, so this is a named pipe with a name used once, one instance
    // and no remote clients. The writing end is an ordinary handle.
    static std::atomic<unsigned long> serial{0};
    const std::wstring name = L"\\\\.\\pipe\\child-output-" + std::to_wstring(::GetCurrentProcessId()) + L"-" +
                              std::to_wstring(serial.fetch_add(1));
    SECURITY_ATTRIBUTES attributes{sizeof attributes, nullptr, FALSE};
    unique_handle read(
        ::CreateNamedPipeW(name.c_str(), PIPE_ACCESS_INBOUND | FILE_FLAG_OVERLAPPED | FILE_FLAG_FIRST_PIPE_INSTANCE,
                           PIPE_TYPE_BYTE | PIPE_READMODE_BYTE | PIPE_WAIT | PIPE_REJECT_REMOTE_CLIENTS, 1, 0,
                           output_pipe_capacity, 0, &attributes));
    if (!read) throw_last_error("CreateNamedPipe");
    unique_handle write(
        ::CreateFileW(name.c_str(), GENERIC_WRITE, 0, &attributes, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr));
    if (!write) throw_last_error("CreateFile");
    unique_handle done(::CreateEventW(nullptr, TRUE, FALSE, nullptr));
    if (!done) throw_last_error("CreateEvent");
    output_reader& reader = state_->readers[stream];
    reader.close();
    reader.pipe = std::move(read);
    reader.done = std::move(done);
    return write;
}

bool output_pipes::reading(std::size_t stream) const noexcept {
    return static_cast<bool>(state_->readers[stream].pipe);
}

output_pipes::result output_pipes::read_some(const std::array<std::span<char>, count>& buffers) {
    std::array<output_reader, count>& readers = state_->readers;
    // Every stream still read gets a read under way into its buffer.
    for (std::size_t i = 0; i < count; ++i) {
        output_reader& reader = readers[i];
        if (!reader.pipe || reader.pending) continue;
        reader.overlapped = OVERLAPPED{};
        reader.overlapped.hEvent = reader.done.get();
        const DWORD size = static_cast<DWORD>(std::min<std::size_t>(buffers[i].size(), output_pipe_capacity));
        if (::ReadFile(reader.pipe.get(), buffers[i].data(), size, nullptr, &reader.overlapped) ||
            ::GetLastError() == ERROR_IO_PENDING) {
            reader.pending = true;  // a read done at once signals its event too
            continue;
        }
        const bool at_end = ::GetLastError() == ERROR_BROKEN_PIPE;
        reader.close();
        return {i, at_end ? result::kind::end : result::kind::failed, 0};
    }

    // Alternating which stream is waited on first keeps one from starving the other.
    std::array<HANDLE, count> events{};
    std::array<std::size_t, count> streams{};
    DWORD waited = 0;
    for (std::size_t turn = 0; turn < count; ++turn) {
        const std::size_t i = (state_->next_stream + turn) % count;
        if (!readers[i].pending) continue;
        events[waited] = readers[i].done.get();
        streams[waited++] = i;
    }
    const DWORD woken = ::WaitForMultipleObjects(waited, events.data(), FALSE, INFINITE);
    if (woken >= WAIT_OBJECT_0 + waited) throw_last_error("WaitForMultipleObjects");
    const std::size_t i = streams[woken - WAIT_OBJECT_0];
    state_->next_stream = i + 1;

    output_reader& reader = readers[i];
    DWORD transferred = 0;
    const BOOL read = ::GetOverlappedResult(reader.pipe.get(), &reader.overlapped, &transferred, FALSE);
    reader.pending = false;
    if (read) return {i, result::kind::data, transferred};
    const bool at_end = ::GetLastError() == ERROR_BROKEN_PIPE;
    reader.close();
    return {i, at_end ? result::kind::end : result::kind::failed, 0};
}

void output_pipes::stop_reading(std::size_t stream) noexcept { state_->readers[stream].close(); }

}  // namespace runner
