/*
 * Prepares the parts of a Windows process start: an environment block, a job that kills its
 * members on close, and an attribute list carrying the job and the inheritable handles. Failed
 * system calls come back as error values with an empty operation, so the caller has to add what
 * was attempted. A start_attributes object has to outlive the process start that uses its list.
 */
#include <windows.h>

#include <algorithm>
#include <cwchar>
#include <string_view>
#include <utility>

#include "platform/child_start.hpp"
#include "runner/environment.hpp"
#include "runner/text.hpp"

namespace support {
namespace {

// Gives CSTR_LESS_THAN, CSTR_EQUAL or CSTR_GREATER_THAN (1, 2, 3), or 0 on failure. The result is
// no signed difference, so compare it with these constants.
int compare_names(std::wstring_view a, std::wstring_view b) {
    return CompareStringOrdinal(a.data(), static_cast<int>(a.size()), b.data(), static_cast<int>(b.size()), TRUE);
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
    // The strings lie end to end, each closed by a NUL, and an empty one ends them. For "A=1",
    // NUL, "B=2", NUL, NUL the pointer advances by 4 units twice, then stops.
    for (const wchar_t* entry = strings; *entry != L'\0'; entry += std::wcslen(entry) + 1) inherited.emplace_back(entry);
    FreeEnvironmentStringsW(strings);

    std::vector<std::wstring> entries = runner::merge_environment(
        std::move(inherited), wide_settings,
        [](std::wstring_view a, std::wstring_view b) { return compare_names(a, b) == CSTR_EQUAL; });
    // Sorts by name, not by whole entry: '-' comes before '=', so whole entries would put "A-B=2"
    // ahead of "A=1", although the name A sorts before A-B.
    std::stable_sort(entries.begin(), entries.end(), [](const std::wstring& a, const std::wstring& b) {
        return compare_names(runner::entry_name(std::wstring_view(a)), runner::entry_name(std::wstring_view(b))) == CSTR_LESS_THAN;
    });
    std::wstring block;
    for (const std::wstring& entry : entries) {
        block += entry;
        block += L'\0';
    }
    // A block ends with two NULs. The last entry's own NUL is normally the first of them; without
    // entries it has to be added here.
    if (entries.empty()) block += L'\0';
    block += L'\0';
    return block;
}

expected<unique_handle, system_error> make_kill_on_close_job() {
    // Null security attributes make the handle non-inheritable. A copy inherited by a child would
    // keep the job open after this process has closed its own.
    unique_handle job(::CreateJobObjectW(nullptr, nullptr));
    if (!job) return unexpected(last_system_error({}));
    JOBOBJECT_EXTENDED_LIMIT_INFORMATION limits{};
    limits.BasicLimitInformation.LimitFlags = JOB_OBJECT_LIMIT_KILL_ON_JOB_CLOSE;
    if (!::SetInformationJobObject(job.get(), JobObjectExtendedLimitInformation, &limits, sizeof limits)) {
        return unexpected(last_system_error({}));
    }
    return job;
}

start_attributes::~start_attributes() {
    // Runs before the members are destroyed, so the list is deleted while its storage, and the job
    // and handles it points at, still exist.
    if (get() != nullptr) DeleteProcThreadAttributeList(get());
}

expected<void, system_error> start_attributes::init(HANDLE job, std::vector<HANDLE> inherited) {
    job_ = job;
    inherited_ = std::move(inherited);
    // Counts attributes, not handles: a job with three inherited handles gives 2, since the
    // handles form one attribute.
    const DWORD count = (job_ != nullptr ? 1 : 0) + (inherited_.empty() ? 0 : 1);
    if (count == 0) return {};
    SIZE_T size = 0;
    // Called without a list, this is expected to fail; it only reports the bytes needed in `size`.
    InitializeProcThreadAttributeList(nullptr, count, 0, &size);
    std::vector<unsigned char> storage(size);
    const auto list = reinterpret_cast<LPPROC_THREAD_ATTRIBUTE_LIST>(storage.data());
    if (!InitializeProcThreadAttributeList(list, count, 0, &size)) return unexpected(last_system_error({}));
    // Moving the vector keeps its buffer, so `list` stays valid. Before this line a failure leaves
    // storage_ empty and the destructor deletes nothing; after it, the destructor cleans up even
    // when an update below fails.
    storage_ = std::move(storage);  // the list is initialised: get() now owns it
    if (job_ != nullptr &&
        !UpdateProcThreadAttribute(list, 0, PROC_THREAD_ATTRIBUTE_JOB_LIST, &job_, sizeof job_, nullptr, nullptr)) {
        return unexpected(last_system_error({}));
    }
    if (!inherited_.empty() &&
        !UpdateProcThreadAttribute(list, 0, PROC_THREAD_ATTRIBUTE_HANDLE_LIST, inherited_.data(),
                                   inherited_.size() * sizeof(HANDLE), nullptr, nullptr)) {
        return unexpected(last_system_error({}));
    }
    return {};
}

}  // namespace support
