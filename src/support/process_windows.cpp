#include <windows.h>

#include <algorithm>
#include <array>
#include <cwchar>
#include <exception>
#include <mutex>
#include <string_view>
#include <system_error>
#include <thread>
#include <utility>

#include "runner/text.hpp"
#include "support/environment.hpp"
#include "support/files.hpp"
#include "support/process.hpp"
#include "support/windows_handle.hpp"
#include "support/windows_quote.hpp"

namespace support {
namespace {

struct pipe_ends {
    unique_handle read;
    unique_handle write;
};

// Our ends stay non-inheritable; only the child's end is marked, and the
// handle list below limits inheritance to exactly the child's three ends.
expected<pipe_ends, system_error> make_pipe(bool child_reads) {
    SECURITY_ATTRIBUTES attributes{sizeof attributes, nullptr, FALSE};
    HANDLE read = nullptr;
    HANDLE write = nullptr;
    if (!CreatePipe(&read, &write, &attributes, 0)) return unexpected(last_system_error({}));
    pipe_ends ends{unique_handle(read), unique_handle(write)};
    HANDLE child_end = child_reads ? read : write;
    if (!SetHandleInformation(child_end, HANDLE_FLAG_INHERIT, HANDLE_FLAG_INHERIT)) {
        return unexpected(last_system_error({}));
    }
    return ends;
}

std::wstring command_line(const std::filesystem::path& program, const std::vector<std::string>& args) {
    // The program name is parsed up to the next quote, without escapes; a
    // Windows path holds no quote.
    std::wstring line = L"\"" + program.native() + L"\"";
    for (const std::string& argument : args) {
        line += L' ';
        line += runner::utf8_to_utf16(quote_windows_argument(argument));
    }
    return line;
}

int compare_names(std::wstring_view a, std::wstring_view b) {
    return CompareStringOrdinal(a.data(), static_cast<int>(a.size()), b.data(), static_cast<int>(b.size()), TRUE);
}

class attribute_list {
public:
    attribute_list() = default;
    attribute_list(const attribute_list&) = delete;
    attribute_list& operator=(const attribute_list&) = delete;
    ~attribute_list() {
        if (initialized_) DeleteProcThreadAttributeList(get());
    }

    bool initialize(DWORD count) {
        SIZE_T size = 0;
        InitializeProcThreadAttributeList(nullptr, count, 0, &size);
        storage_.resize(size);
        initialized_ = InitializeProcThreadAttributeList(get(), count, 0, &size) != FALSE;
        return initialized_;
    }
    LPPROC_THREAD_ATTRIBUTE_LIST get() { return reinterpret_cast<LPPROC_THREAD_ATTRIBUTE_LIST>(storage_.data()); }

private:
    std::vector<unsigned char> storage_;
    bool initialized_ = false;
};

// Reads a pipe until every writer has closed it. A read error yields no bytes.
std::string read_all(HANDLE pipe) {
    std::string bytes;
    std::vector<char> buffer(64 * 1024);
    for (;;) {
        DWORD count = 0;
        if (!ReadFile(pipe, buffer.data(), static_cast<DWORD>(buffer.size()), &count, nullptr)) {
            if (GetLastError() == ERROR_BROKEN_PIPE) return bytes;
            return {};
        }
        bytes.append(buffer.data(), count);
    }
}

}  // namespace

expected<std::wstring, system_error> environment_block(
    const std::vector<std::pair<std::string, std::string>>& settings) {
    std::vector<std::pair<std::wstring, std::wstring>> wide_settings;
    for (const auto& [name, value] : settings) {
        wide_settings.emplace_back(runner::utf8_to_utf16(name), runner::utf8_to_utf16(value));
    }
    std::vector<std::wstring> inherited;
    wchar_t* strings = GetEnvironmentStringsW();
    if (strings == nullptr) return unexpected(last_system_error({}));
    for (const wchar_t* entry = strings; *entry != L'\0'; entry += std::wcslen(entry) + 1) inherited.emplace_back(entry);
    FreeEnvironmentStringsW(strings);

    std::vector<std::wstring> entries = merge_environment(
        std::move(inherited), wide_settings,
        [](std::wstring_view a, std::wstring_view b) { return compare_names(a, b) == CSTR_EQUAL; });
    std::stable_sort(entries.begin(), entries.end(), [](const std::wstring& a, const std::wstring& b) {
        return compare_names(entry_name(std::wstring_view(a)), entry_name(std::wstring_view(b))) == CSTR_LESS_THAN;
    });
    std::wstring block;
    for (const std::wstring& entry : entries) {
        block += entry;
        block += L'\0';
    }
    if (entries.empty()) block += L'\0';
    block += L'\0';
    return block;
}

expected<run_outcome, system_error> command::run() const {

    auto in = make_pipe(true);
    if (!in) return failure(in.error(), "create pipes for");
    auto out = make_pipe(false);
    if (!out) return failure(out.error(), "create pipes for");
    auto err = make_pipe(false);
    if (!err) return failure(err.error(), "create pipes for");

    auto environment = environment_block(env_);
    if (!environment) return failure(environment.error(), "read the environment for");
    std::wstring line = command_line(program_, args_);

    std::array<HANDLE, 3> inherited{in->read.get(), out->write.get(), err->write.get()};
    attribute_list attributes;
    if (!attributes.initialize(1) ||
        !UpdateProcThreadAttribute(attributes.get(), 0, PROC_THREAD_ATTRIBUTE_HANDLE_LIST, inherited.data(),
                                   sizeof inherited, nullptr, nullptr)) {
        return failure(last_system_error({}), "prepare to start");
    }
    STARTUPINFOEXW startup{};
    startup.StartupInfo.cb = sizeof startup;
    startup.StartupInfo.dwFlags = STARTF_USESTDHANDLES;
    startup.StartupInfo.hStdInput = inherited[0];
    startup.StartupInfo.hStdOutput = inherited[1];
    startup.StartupInfo.hStdError = inherited[2];
    startup.lpAttributeList = attributes.get();

    PROCESS_INFORMATION started{};
    const DWORD flags = CREATE_UNICODE_ENVIRONMENT | EXTENDED_STARTUPINFO_PRESENT | CREATE_NO_WINDOW;
    // One start at a time: under Wine, concurrent CreateProcessW calls have
    // failed with ERROR_INTERNAL_ERROR and crashed the caller. A start takes
    // milliseconds; the runs themselves still overlap.
    static std::mutex starting;
    std::unique_lock start_lock(starting);
    // The child inherits the error mode: one that crashes must end with its
    // exception code, not wait for someone to close an error dialog. The
    // mode is process-wide, so it is set only for the start, under the lock.
    const UINT error_mode = ::SetErrorMode(SEM_FAILCRITICALERRORS | SEM_NOGPFAULTERRORBOX);
    ::SetErrorMode(error_mode | SEM_FAILCRITICALERRORS | SEM_NOGPFAULTERRORBOX);
    const BOOL created = ::CreateProcessW(program_.c_str(), line.data(), nullptr, nullptr, TRUE, flags,
                                          environment->data(), nullptr, &startup.StartupInfo, &started);
    const DWORD start_error = ::GetLastError();
    ::SetErrorMode(error_mode);
    if (!created) {
        ::SetLastError(start_error);
        return failure(last_system_error({}), "start");
    }
    start_lock.unlock();
    unique_handle process(started.hProcess);
    CloseHandle(started.hThread);

    // Only the child may hold these now: closing our copies lets end of file
    // reach the readers, and the child sees end of file on stdin at once.
    in->read.reset();
    in->write.reset();
    out->write.reset();
    err->write.reset();

    // Anonymous pipes have no overlapped reads: stderr gets a thread of its
    // own while this thread drains stdout.
    run_outcome outcome;
    std::exception_ptr err_failure;
    std::thread err_reader;
    try {
        err_reader = std::thread([&outcome, &err_failure, pipe = err->read.get()] {
            try {
                outcome.stderr_bytes = read_all(pipe);
            } catch (...) {
                err_failure = std::current_exception();
            }
        });
    } catch (const std::system_error& error) {
        TerminateProcess(process.get(), 1);
        WaitForSingleObject(process.get(), INFINITE);
        return failure(system_error{{}, error.code()}, "start output reader for");
    }
    std::exception_ptr out_failure;
    try {
        outcome.stdout_bytes = read_all(out->read.get());
    } catch (...) {
        out_failure = std::current_exception();
        out->read.reset();  // the child's writes now fail instead of blocking
    }
    err_reader.join();

    DWORD exit_code = 0;
    const bool waited = WaitForSingleObject(process.get(), INFINITE) == WAIT_OBJECT_0 &&
                        GetExitCodeProcess(process.get(), &exit_code);
    system_error wait_error = waited ? system_error{} : last_system_error({});
    if (out_failure) std::rethrow_exception(out_failure);
    if (err_failure) std::rethrow_exception(err_failure);
    if (!waited) return failure(std::move(wait_error), "wait for");
    outcome.exit_code = static_cast<std::int32_t>(exit_code);
    return outcome;
}

}  // namespace support
