/*
 * Starts child processes on Windows and prepares their job, attribute list and environment block.
 * A job and a list of handles to inherit go into start_attributes, which must stay alive until the
 * process has been created. create_process runs one start at a time, because it changes the
 * process-wide error mode, and it reports failure through its result and the last error. The other
 * functions throw when a system call fails.
 */
#include "runner/child_start.hpp"

#include <algorithm>
#include <cwchar>
#include <mutex>
#include <string_view>
#include <system_error>

#include "runner/environment.hpp"
#include "runner/text.hpp"

namespace runner {
namespace {

// Ordinal comparison that ignores case, as Windows treats variable names: "Path" equals "PATH"
// whatever the locale.
int compare_names(std::wstring_view a, std::wstring_view b) {
    return ::CompareStringOrdinal(a.data(), static_cast<int>(a.size()), b.data(), static_cast<int>(b.size()), TRUE);
}

bool same_name(std::wstring_view a, std::wstring_view b) { return compare_names(a, b) == CSTR_EQUAL; }

}  // namespace

unique_handle make_kill_on_close_job() {
    unique_handle job(::CreateJobObjectW(nullptr, nullptr));
    if (!job) throw_last_error("CreateJobObject");
    JOBOBJECT_EXTENDED_LIMIT_INFORMATION limits{};
    // Closing the last handle to the job ends every process in it, so the returned handle must be
    // kept for as long as the child should run.
    limits.BasicLimitInformation.LimitFlags = JOB_OBJECT_LIMIT_KILL_ON_JOB_CLOSE;
    if (!::SetInformationJobObject(job.get(), JobObjectExtendedLimitInformation, &limits, sizeof limits)) {
        throw_last_error("SetInformationJobObject");
    }
    return job;
}

start_attributes::~start_attributes() {
    if (get() != nullptr) ::DeleteProcThreadAttributeList(get());
}

// The attribute list stores pointers to the values, not copies. The job and the handles are
// therefore put in members first, which live as long as the list does.
void start_attributes::init(HANDLE job, std::vector<HANDLE> inherited) {
    job_ = job;
    inherited_ = std::move(inherited);
    const DWORD count = (job_ != nullptr ? 1 : 0) + (inherited_.empty() ? 0 : 1);
    if (count == 0) return;
    // This first call is expected to fail; it only reports the number of bytes that the list
    // needs.
    SIZE_T size = 0;
    ::InitializeProcThreadAttributeList(nullptr, count, 0, &size);
    std::vector<unsigned char> storage(size);
    const auto list = reinterpret_cast<LPPROC_THREAD_ATTRIBUTE_LIST>(storage.data());
    if (!::InitializeProcThreadAttributeList(list, count, 0, &size)) throw_last_error("InitializeProcThreadAttributeList");
    storage_ = std::move(storage);  // the list is initialised: get() now owns it
    if (job_ != nullptr &&
        !::UpdateProcThreadAttribute(list, 0, PROC_THREAD_ATTRIBUTE_JOB_LIST, &job_, sizeof job_, nullptr, nullptr)) {
        throw_last_error("UpdateProcThreadAttribute");
    }
    // Only the handles named here are inherited, and only if each is inheritable and the process
    // is created with handle inheritance on.
    if (!inherited_.empty() &&
        !::UpdateProcThreadAttribute(list, 0, PROC_THREAD_ATTRIBUTE_HANDLE_LIST, inherited_.data(),
                                     inherited_.size() * sizeof(HANDLE), nullptr, nullptr)) {
        throw_last_error("UpdateProcThreadAttribute");
    }
}

// CreateProcessW may write to the command line, so it is taken as a mutable string. `startup` must
// carry the size of the whole STARTUPINFOEXW, as the flags announce the extended form.
bool create_process(const wchar_t* program, std::wstring& command_line, bool inherit_handles,
                    std::wstring& environment, STARTUPINFOEXW& startup, PROCESS_INFORMATION& started,
                    const wchar_t* directory) {
    const DWORD flags = CREATE_UNICODE_ENVIRONMENT | EXTENDED_STARTUPINFO_PRESENT | CREATE_NO_WINDOW;
    static std::mutex starting;
    // Without the lock, a second start could save the mode set by the first and later restore that
    // one for good.
    const std::lock_guard start_lock(starting);
    // The mode is process-wide, so it is set only for the start, under the lock.
    const UINT error_mode = ::SetErrorMode(SEM_FAILCRITICALERRORS | SEM_NOGPFAULTERRORBOX);
    ::SetErrorMode(error_mode | SEM_FAILCRITICALERRORS | SEM_NOGPFAULTERRORBOX);
    // Wine's CreateProcessW now and then fails with ERROR_INTERNAL_ERROR for
    // no reason a caller could mend, even one start at a time; the same
    // start then goes through.
    BOOL created = FALSE;
    DWORD start_error = 0;
    for (int attempt = 0; attempt < 3; ++attempt) {
        created = ::CreateProcessW(program, command_line.data(), nullptr, nullptr, inherit_handles, flags,
                                   environment.data(), directory, &startup.StartupInfo, &started);
        // Read at once, since restoring the error mode could change the last error; it is put back
        // just before returning.
        start_error = ::GetLastError();
        if (created || start_error != ERROR_INTERNAL_ERROR) break;
    }
    ::SetErrorMode(error_mode);
    ::SetLastError(start_error);
    return created != FALSE;
}

std::wstring environment_block(const environment_settings& settings, const std::vector<std::string>& removed) {
    std::vector<std::pair<std::wstring, std::wstring>> wide_settings;
    for (const auto& [name, value] : settings) wide_settings.emplace_back(utf8_to_utf16(name), utf8_to_utf16(value));
    std::vector<std::wstring> wide_removed;
    for (const std::string& name : removed) wide_removed.push_back(utf8_to_utf16(name));
    std::vector<std::wstring> inherited;
    wchar_t* strings = ::GetEnvironmentStringsW();
    if (strings == nullptr) throw_last_error("GetEnvironmentStrings");
    for (const wchar_t* entry = strings; *entry != L'\0'; entry += std::wcslen(entry) + 1) inherited.emplace_back(entry);
    ::FreeEnvironmentStringsW(strings);

    std::vector<std::wstring> entries =
        merge_environment(without_entries(std::move(inherited), wide_removed, same_name), wide_settings, same_name);
    // Windows expects the block sorted by name without regard to case. Comparing names alone keeps
    // the values out of the order.
    std::stable_sort(entries.begin(), entries.end(), [](const std::wstring& a, const std::wstring& b) {
        return compare_names(entry_name(std::wstring_view(a)), entry_name(std::wstring_view(b))) == CSTR_LESS_THAN;
    });
    std::wstring block;
    for (const std::wstring& entry : entries) {
        block += entry;
        block += L'\0';
    }
    // A block ends with an empty string: A=1 and B=2 give "A=1\0B=2\0\0". With no entries, two
    // terminators are still written.
    if (entries.empty()) block += L'\0';
    block += L'\0';
    return block;
}

}  // namespace runner
