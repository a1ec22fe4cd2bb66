#include <windows.h>
#include <fcntl.h>
#include <io.h>

#include <atomic>
#include <cstdio>
#include <memory>
#include <string>

#include "os/std_streams.hpp"
#include "runner/os_handle.hpp"

namespace runner::os {
namespace {

HANDLE duplicate(HANDLE handle, bool inheritable) {
    HANDLE copy = nullptr;
    if (!::DuplicateHandle(::GetCurrentProcess(), handle, ::GetCurrentProcess(), &copy, 0, inheritable ? TRUE : FALSE,
                           DUPLICATE_SAME_ACCESS)) {
        throw_last_error("DuplicateHandle");
    }
    return copy;
}

// A C stream on `handle` (which it then owns), not inherited by children.
c_stream stream_on(unique_handle handle) {
    const int fd = _open_osfhandle(reinterpret_cast<intptr_t>(handle.get()), _O_WRONLY | _O_BINARY | _O_NOINHERIT);
    if (fd < 0) throw_c_runtime_error("_open_osfhandle");
    handle.release();
    std::FILE* stream = _fdopen(fd, "wb");
    if (stream == nullptr) {
        _close(fd);
        throw_c_runtime_error("_fdopen");
    }
    return c_stream(stream);
}

// Whether `handle` can stand for a standard stream: the C runtime gives -2
// for a descriptor without one.
bool usable(HANDLE handle) {
    return handle != nullptr && handle != INVALID_HANDLE_VALUE && handle != reinterpret_cast<HANDLE>(-2);
}

// A private, non-inheritable duplicate of the standard handle `which`, or of
// C runtime descriptor `fd` when the process has no such handle. Without
// either, a stream on the null device opened for reading: every write fails
// (EBADF), as writes to the missing stream do.
c_stream private_copy(DWORD which, int fd) {
    HANDLE original = ::GetStdHandle(which);
    if (!usable(original)) original = reinterpret_cast<HANDLE>(_get_osfhandle(fd));
    if (!usable(original)) {
        std::FILE* stream = ::_wfopen(L"NUL", L"rbN");
        if (stream == nullptr) throw_c_runtime_error("open NUL");
        return c_stream(stream);
    }
    return stream_on(unique_handle(duplicate(original, false)));
}

// Makes C runtime descriptor `fd` and the standard handle `which` lead to
// `write_end` (a standard handle is inherited, as it always is).
void redirect_stream(int fd, DWORD which, HANDLE write_end) {
    unique_handle copy(duplicate(write_end, true));
    const int copy_fd = _open_osfhandle(reinterpret_cast<intptr_t>(copy.get()), _O_WRONLY | _O_BINARY);
    if (copy_fd < 0) throw_c_runtime_error("_open_osfhandle");
    copy.release();
    const int duplicated = _dup2(copy_fd, fd);
    _close(copy_fd);
    if (duplicated != 0) throw_c_runtime_error("_dup2");
    if (!::SetStdHandle(which, reinterpret_cast<HANDLE>(_get_osfhandle(fd)))) throw_last_error("SetStdHandle");
}

// What one read takes at most, and what the pipe holds: enough that a big
// write wakes the reader once per megabyte rather than every 64 KiB.
constexpr DWORD pipe_capacity = 1024 * 1024;

}  // namespace

// The reading end takes overlapped reads, so that a read can wait for the
// sync event too: anonymous pipes have no overlapped reads, so this is a
// named pipe with a name used once, one instance and no remote clients.
// The writing end is an ordinary handle, for the C runtime and children.
struct std_stream_pipe::handles {
    unique_handle read_end;
    unique_handle write_end;  // the runner's own, besides the standard ones
    unique_handle read_done;  // signalled when a read completes
    unique_handle sync;       // auto-reset: set while a sync is requested
};

std_stream_pipe::std_stream_pipe() : handles_(std::make_unique<handles>()) {
    out_ = private_copy(STD_OUTPUT_HANDLE, 1);
    err_ = private_copy(STD_ERROR_HANDLE, 2);
    static LONG serial = 0;
    const std::wstring name = L"\\\\.\\pipe\\runner-std-streams-" + std::to_wstring(::GetCurrentProcessId()) + L"-" +
                              std::to_wstring(::InterlockedIncrement(&serial));
    handles_->read_end.reset(::CreateNamedPipeW(
        name.c_str(), PIPE_ACCESS_INBOUND | FILE_FLAG_OVERLAPPED | FILE_FLAG_FIRST_PIPE_INSTANCE,
        PIPE_TYPE_BYTE | PIPE_READMODE_BYTE | PIPE_WAIT | PIPE_REJECT_REMOTE_CLIENTS, 1, 0, pipe_capacity, 0, nullptr));
    if (handles_->read_end.get() == INVALID_HANDLE_VALUE) throw_last_error("CreateNamedPipe");
    handles_->write_end.reset(
        ::CreateFileW(name.c_str(), GENERIC_WRITE, 0, nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr));
    if (handles_->write_end.get() == INVALID_HANDLE_VALUE) throw_last_error("CreateFile");
    handles_->read_done.reset(::CreateEventW(nullptr, TRUE, FALSE, nullptr));
    handles_->sync.reset(::CreateEventW(nullptr, FALSE, FALSE, nullptr));
    if (handles_->read_done.get() == nullptr || handles_->sync.get() == nullptr) throw_last_error("CreateEvent");
}

std_stream_pipe::~std_stream_pipe() = default;

std::size_t std_stream_pipe::capacity() const { return pipe_capacity; }

void std_stream_pipe::redirect() {
    std::fflush(stdout);
    std::fflush(stderr);
    redirect_stream(1, STD_OUTPUT_HANDLE, handles_->write_end.get());
    redirect_stream(2, STD_ERROR_HANDLE, handles_->write_end.get());
}

std_stream_pipe::arrival std_stream_pipe::read(char* into, std::size_t size, std::atomic<bool>& taking) {
    arrival result;
    HANDLE pipe = handles_->read_end.get();
    OVERLAPPED overlapped{};
    overlapped.hEvent = handles_->read_done.get();
    const DWORD wanted = static_cast<DWORD>(size < pipe_capacity ? size : pipe_capacity);
    // Bytes may land in `into` at any moment while the read is pending.
    taking.store(true);
    if (!::ReadFile(pipe, into, wanted, nullptr, &overlapped) && ::GetLastError() != ERROR_IO_PENDING) {
        result.broken = true;
        return result;
    }
    // Done at once or not, the event says when the read has completed.
    const HANDLE events[2] = {handles_->read_done.get(), handles_->sync.get()};
    const DWORD woken = ::WaitForMultipleObjects(2, events, FALSE, INFINITE);
    if (woken == WAIT_OBJECT_0 + 1) {
        result.sync = true;
        ::CancelIoEx(pipe, &overlapped);
    } else if (woken != WAIT_OBJECT_0) {
        ::CancelIoEx(pipe, &overlapped);
    } else {
        result.sync = ::WaitForSingleObject(handles_->sync.get(), 0) == WAIT_OBJECT_0;
    }
    // A cancelled read may still have completed with bytes.
    DWORD got = 0;
    if (::GetOverlappedResult(pipe, &overlapped, &got, TRUE)) {
        result.count = got;
    } else if (::GetLastError() != ERROR_OPERATION_ABORTED || woken != WAIT_OBJECT_0 + 1) {
        result.broken = true;
    }
    return result;
}

std::size_t std_stream_pipe::waiting() {
    DWORD available = 0;
    return ::PeekNamedPipe(handles_->read_end.get(), nullptr, 0, nullptr, &available, nullptr) ? available : 0;
}

void std_stream_pipe::request_sync() { ::SetEvent(handles_->sync.get()); }

// The C runtime's stdout cannot be replaced by a stream of the program's
// own; what C stdio writes reaches the pipe (when there is one) instead.
std::FILE* replace_c_stdout(c_stdout_writer) { return nullptr; }

}  // namespace runner::os
