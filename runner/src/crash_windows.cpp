#include <windows.h>

#include <atomic>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <system_error>

#include "crash.hpp"
#include "runner/format.hpp"
#include "runner/os_handle.hpp"

namespace runner::crash_platform {
namespace {

// How long a faulting thread waits for the report before it ends the
// process anyway: a fault inside the allocator, say, can leave a lock held
// that the report needs.
constexpr DWORD report_wait_ms = 60'000;

// What msvcrt's abort() ends the process with.
constexpr int abort_status = 3;

HANDLE fault_event = nullptr;  // the faulting thread wakes the watcher
HANDLE done_event = nullptr;   // the runner's thread lets it go on
std::atomic<bool> take_backtrace{false};
std::atomic<DWORD> runner_thread{0};
std::atomic<DWORD> watcher_thread{0};

}  // namespace

void hand_over() {
    ::SetEvent(fault_event);
    ::WaitForSingleObject(done_event, report_wait_ms);
}

namespace {

bool is_runner_side() {
    const DWORD self = ::GetCurrentThreadId();
    return self == runner_thread.load() || self == watcher_thread.load();
}

[[noreturn]] void end_as_first_fault() {
    const fault_record& first = crash_detail::fault();
    ::TerminateProcess(::GetCurrentProcess(), first.abort_signal ? abort_status : first.code);
    std::_Exit(abort_status);
}

// Hands the fault to the watcher and waits for the report. Returns false
// when the fault is not to be reported (not armed, the runner's own thread).
bool report_fault(std::uint32_t code, bool abort_signal, int skip_frames) {
    if (!crash_detail::armed() || is_runner_side()) return false;
    if (!crash_detail::claim_fault()) end_as_first_fault();
    fault_record& fault = crash_detail::fault();
    fault.code = code;
    fault.abort_signal = abort_signal;
    fault.test = crash_detail::current_test();
    // Taking a backtrace needs stack, which an overflow has used up.
    if (take_backtrace.load() && code != EXCEPTION_STACK_OVERFLOW) {
        fault.frame_count = ::CaptureStackBackTrace(skip_frames, 62, fault.frames, nullptr);
    }
    hand_over();
    return true;
}

bool is_fatal(DWORD code) {
    switch (code) {
        case EXCEPTION_ACCESS_VIOLATION:
        case EXCEPTION_STACK_OVERFLOW:
        case EXCEPTION_ILLEGAL_INSTRUCTION:
        case EXCEPTION_PRIV_INSTRUCTION:
        case EXCEPTION_INT_DIVIDE_BY_ZERO:
        case EXCEPTION_IN_PAGE_ERROR: return true;
        default: return false;
    }
}

LONG WINAPI on_unhandled_exception(EXCEPTION_POINTERS* exception) {
    const DWORD code = exception->ExceptionRecord->ExceptionCode;
    if (!is_fatal(code)) return EXCEPTION_CONTINUE_SEARCH;
    if (!report_fault(code, false, 0)) {
        // A second fault (of the runner, say) while the first is reported.
        if (crash_detail::fault().code != 0) end_as_first_fault();
        return EXCEPTION_CONTINUE_SEARCH;
    }
    ::TerminateProcess(::GetCurrentProcess(), code);
    return EXCEPTION_CONTINUE_SEARCH;
}

// A stack overflow leaves the thread next to no stack to report from: on
// its way to the unhandled-exception filter the dispatch calls the handler
// of every frame with one, and the filter's caller does more work still.
// Under Wine, which leaves the thread the one guard page for all of that
// (it does not keep SetThreadStackGuarantee's reserve), the thread runs
// into the stack's last page, where Wine ends that thread alone, and the
// run waits for its test for ever. A vectored handler comes first, with
// the least stack under it. It takes stack overflows only (while the run is
// watched, one is a crash even where a frame handler would have taken it).
LONG WINAPI on_stack_overflow(EXCEPTION_POINTERS* exception) {
    if (exception->ExceptionRecord->ExceptionCode != EXCEPTION_STACK_OVERFLOW) return EXCEPTION_CONTINUE_SEARCH;
    return on_unhandled_exception(exception);
}

void on_abort(int) {
    if (report_fault(SIGABRT, true, 1)) std::_Exit(abort_status);
    if (crash_detail::fault().code != 0) end_as_first_fault();
    std::signal(SIGABRT, SIG_DFL);
    std::abort();
}

}  // namespace

void install(bool take_frames) {
    fault_event = ::CreateEventW(nullptr, FALSE, FALSE, nullptr);
    done_event = ::CreateEventW(nullptr, TRUE, FALSE, nullptr);
    if (fault_event == nullptr || done_event == nullptr) throw_last_error("CreateEvent");
    take_backtrace = take_frames;
    if (::AddVectoredExceptionHandler(1, &on_stack_overflow) == nullptr) {
        throw_last_error("AddVectoredExceptionHandler");
    }
    ::SetUnhandledExceptionFilter(&on_unhandled_exception);
    std::signal(SIGABRT, &on_abort);
}

bool is_runner_thread() { return is_runner_side(); }

void set_runner_thread() { runner_thread = ::GetCurrentThreadId(); }

void wait_for_fault() {
    watcher_thread = ::GetCurrentThreadId();
    ::WaitForSingleObject(fault_event, INFINITE);
}

void release_faulting_thread() { ::SetEvent(done_event); }

std::string describe(const fault_record& fault) {
    if (fault.exit_call) return "exit() called";
    if (fault.abort_signal) return "abort() (SIGABRT)";
    const char* name = "?";
    switch (fault.code) {
        case EXCEPTION_ACCESS_VIOLATION: name = "access violation"; break;
        case EXCEPTION_STACK_OVERFLOW: name = "stack overflow"; break;
        case EXCEPTION_ILLEGAL_INSTRUCTION: name = "illegal instruction"; break;
        case EXCEPTION_PRIV_INSTRUCTION: name = "privileged instruction"; break;
        case EXCEPTION_INT_DIVIDE_BY_ZERO: name = "integer division by zero"; break;
        case EXCEPTION_IN_PAGE_ERROR: name = "in-page error"; break;
        default: break;
    }
    char code[16];
    std::snprintf(code, sizeof code, "0x%08lX", static_cast<unsigned long>(fault.code));
    return format("exception {} ({})", code, name);
}

// The C runtime's exit() keeps the runner's thread from writing the report
// until it returns (seen under Wine: the report never came): the handler
// names the tests still running and ends the process, without the report.
const bool reports_during_exit = false;

// msvcrt, which the Windows build links, has no quick_exit.
void on_exit_calls(void (*handler)()) { std::atexit(handler); }

}  // namespace runner::crash_platform
