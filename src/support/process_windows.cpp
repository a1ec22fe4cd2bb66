#include <windows.h>

#include <algorithm>
#include <array>
#include <exception>
#include <mutex>
#include <string_view>
#include <system_error>
#include <thread>
#include <utility>

#include "support/files.hpp"
#include "support/process.hpp"

namespace support {
namespace {

class unique_handle {
public:
    unique_handle() = default;
    explicit unique_handle(HANDLE handle) : handle_(handle) {}
    unique_handle(unique_handle&& other) noexcept : handle_(other.release()) {}
    unique_handle& operator=(unique_handle&& other) noexcept {
        reset(other.release());
        return *this;
    }
    ~unique_handle() { reset(); }

    HANDLE get() const noexcept { return handle_; }
    HANDLE release() noexcept { return std::exchange(handle_, nullptr); }
    void reset(HANDLE handle = nullptr) noexcept {
        if (handle_ != nullptr && handle_ != INVALID_HANDLE_VALUE) CloseHandle(handle_);
        handle_ = handle;
    }

private:
    HANDLE handle_ = nullptr;
};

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

std::wstring widen(std::string_view utf8) {
    if (utf8.empty()) return {};
    const int size = static_cast<int>(utf8.size());
    const int length = MultiByteToWideChar(CP_UTF8, 0, utf8.data(), size, nullptr, 0);
    std::wstring wide(static_cast<std::size_t>(length), L'\0');
    MultiByteToWideChar(CP_UTF8, 0, utf8.data(), size, wide.data(), length);
    return wide;
}

// Quotes an argument so that the child's standard parsing (the C runtime's
// and CommandLineToArgvW's) gives it back unchanged: backslashes are literal
// except before a quote, where they and the quote are escaped.
void append_quoted(std::wstring& line, std::wstring_view argument) {
    if (!argument.empty() && argument.find_first_of(L" \t\n\v\"") == std::wstring_view::npos) {
        line += argument;
        return;
    }
    line += L'"';
    std::size_t backslashes = 0;
    for (wchar_t c : argument) {
        if (c == L'\\') {
            ++backslashes;
            continue;
        }
        line.append(c == L'"' ? backslashes * 2 + 1 : backslashes, L'\\');
        backslashes = 0;
        line += c;
    }
    line.append(backslashes * 2, L'\\');  // the closing quote must stay a quote
    line += L'"';
}

std::wstring command_line(const std::filesystem::path& program, const std::vector<std::string>& args) {
    // The program name is parsed up to the next quote, without escapes; a
    // Windows path holds no quote.
    std::wstring line = L"\"" + program.native() + L"\"";
    for (const std::string& argument : args) {
        line += L' ';
        append_quoted(line, widen(argument));
    }
    return line;
}

// "=C:=C:\dir" entries carry per-drive directories: their name is "=C:".
std::wstring_view entry_name(std::wstring_view entry) { return entry.substr(0, entry.find(L'=', 1)); }

int compare_names(std::wstring_view a, std::wstring_view b) {
    return CompareStringOrdinal(a.data(), static_cast<int>(a.size()), b.data(), static_cast<int>(b.size()), TRUE);
}

bool same_name(std::wstring_view a, std::wstring_view b) { return compare_names(a, b) == CSTR_EQUAL; }

// This process's environment with the settings applied (names compare
// without case), sorted without case as Windows expects the block to be.
expected<std::wstring, system_error> environment_block(
    const std::vector<std::pair<std::string, std::string>>& settings) {
    std::vector<std::pair<std::wstring, std::wstring>> wide_settings;
    for (const auto& [name, value] : settings) wide_settings.emplace_back(widen(name), widen(value));
    auto is_set = [&](std::wstring_view name, std::size_t from) {
        for (std::size_t i = from; i < wide_settings.size(); ++i) {
            if (same_name(wide_settings[i].first, name)) return true;
        }
        return false;
    };

    std::vector<std::wstring> entries;
    wchar_t* inherited = GetEnvironmentStringsW();
    if (inherited == nullptr) return unexpected(last_system_error({}));
    for (const wchar_t* entry = inherited; *entry != L'\0'; entry += std::wcslen(entry) + 1) {
        if (!is_set(entry_name(entry), 0)) entries.emplace_back(entry);
    }
    FreeEnvironmentStringsW(inherited);
    for (std::size_t i = 0; i < wide_settings.size(); ++i) {
        if (!is_set(wide_settings[i].first, i + 1)) {
            entries.push_back(wide_settings[i].first + L'=' + wide_settings[i].second);
        }
    }
    std::stable_sort(entries.begin(), entries.end(), [](const std::wstring& a, const std::wstring& b) {
        return compare_names(entry_name(a), entry_name(b)) == CSTR_LESS_THAN;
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

expected<run_outcome, system_error> command::run() const {
    const std::string program_text = path_text(program_);
    auto failed = [&](system_error error, std::string_view step) {
        error.operation = std::string(step) + " '" + program_text + "'";
        return unexpected(std::move(error));
    };

    auto in = make_pipe(true);
    if (!in) return failed(in.error(), "create pipes for");
    auto out = make_pipe(false);
    if (!out) return failed(out.error(), "create pipes for");
    auto err = make_pipe(false);
    if (!err) return failed(err.error(), "create pipes for");

    auto environment = environment_block(env_);
    if (!environment) return failed(environment.error(), "read the environment for");
    std::wstring line = command_line(program_, args_);

    std::array<HANDLE, 3> inherited{in->read.get(), out->write.get(), err->write.get()};
    attribute_list attributes;
    if (!attributes.initialize(1) ||
        !UpdateProcThreadAttribute(attributes.get(), 0, PROC_THREAD_ATTRIBUTE_HANDLE_LIST, inherited.data(),
                                   sizeof inherited, nullptr, nullptr)) {
        return failed(last_system_error({}), "prepare to start");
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
    if (!CreateProcessW(program_.c_str(), line.data(), nullptr, nullptr, TRUE, flags, environment->data(), nullptr,
                        &startup.StartupInfo, &started)) {
        return failed(last_system_error({}), "start");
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
        return failed(system_error{{}, error.code()}, "start output reader for");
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
    if (!waited) return failed(std::move(wait_error), "wait for");
    outcome.exit_code = static_cast<std::int32_t>(exit_code);
    return outcome;
}

}  // namespace support
