#include <windows.h>

#include <cstdint>
#include <cstdio>
#include <memory>
#include <string>
#include <string_view>

#include "os/threads.hpp"
#include "runner/os_handle.hpp"
#include "runner/text.hpp"

namespace runner::os {

void set_thread_name(std::string_view name) {
    // SetThreadDescription exists from Windows 10 1607 on; look it up so the
    // runner still starts where it does not.
    using set_description_fn = HRESULT(WINAPI*)(HANDLE, PCWSTR);
    static const auto set_description = reinterpret_cast<set_description_fn>(reinterpret_cast<void*>(
        ::GetProcAddress(::GetModuleHandleW(L"kernel32.dll"), "SetThreadDescription")));
    if (set_description != nullptr) set_description(::GetCurrentThread(), utf8_to_utf16(name).c_str());
}

std::uint64_t thread_id() { return ::GetCurrentThreadId(); }

std::string backtrace() {
    void* frames[62];
    return describe_frames(frames, ::CaptureStackBackTrace(0, 62, frames, nullptr));
}

std::string describe_frames(void* const* frames, int count) {
    std::string text = "stack backtrace:\n";
    for (int i = 0; i < count; ++i) {
        HMODULE module = nullptr;
        wchar_t module_name[MAX_PATH] = L"?";
        if (::GetModuleHandleExW(GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS | GET_MODULE_HANDLE_EX_FLAG_UNCHANGED_REFCOUNT,
                                 static_cast<LPCWSTR>(frames[i]), &module)) {
            ::GetModuleFileNameW(module, module_name, MAX_PATH);
        }
        char line[64];
        std::snprintf(line, sizeof line, "  %u: +0x%llx ", static_cast<unsigned>(i),
                      static_cast<unsigned long long>(static_cast<const char*>(frames[i]) -
                                                      reinterpret_cast<const char*>(module)));
        text += line + utf16_to_utf8_lossy(module_name) + '\n';
    }
    return text;
}

thread_token this_thread_token() { return static_cast<thread_token>(::GetCurrentThreadId()); }

namespace {

// One walk of another thread's stack: the thread is suspended while its
// frames are read, so nothing here allocates or takes a lock the thread
// may hold; the addresses are symbolised once it runs again.
struct stack_walk {
    DWORD thread_id = 0;
    void* frames[62] = {};
    int count = 0;
};

#if defined(__x86_64__) || defined(_M_X64)
// x64: each frame's unwind data says how to step to its caller; a frame
// without any (a leaf) has its return address on top of its stack.
void walk_suspended(HANDLE thread, stack_walk& walk) {
    alignas(16) CONTEXT context{};
    context.ContextFlags = CONTEXT_CONTROL | CONTEXT_INTEGER;
    if (!::GetThreadContext(thread, &context)) return;
    constexpr int capacity = static_cast<int>(sizeof walk.frames / sizeof walk.frames[0]);
    while (walk.count < capacity && context.Rip != 0) {
        walk.frames[walk.count++] = reinterpret_cast<void*>(context.Rip);
        DWORD64 image_base = 0;
        PRUNTIME_FUNCTION function = ::RtlLookupFunctionEntry(context.Rip, &image_base, nullptr);
        if (function == nullptr) {
            if (context.Rsp == 0) break;
            context.Rip = *reinterpret_cast<const DWORD64*>(context.Rsp);
            context.Rsp += 8;
        } else {
            void* handler_data = nullptr;
            DWORD64 establisher_frame = 0;
            ::RtlVirtualUnwind(UNW_FLAG_NHANDLER, image_base, context.Rip, function, &context, &handler_data,
                               &establisher_frame, nullptr);
        }
    }
}
#else
void walk_suspended(HANDLE, stack_walk&) {}
#endif

// On a thread of its own, so that the caller can give up on a walk that
// does not end (an unwind that waits on a lock the suspended thread holds).
DWORD WINAPI walk_thread(void* parameter) {
    const std::unique_ptr<std::shared_ptr<stack_walk>> owned(static_cast<std::shared_ptr<stack_walk>*>(parameter));
    stack_walk& walk = **owned;
    const unique_handle thread(::OpenThread(THREAD_SUSPEND_RESUME | THREAD_GET_CONTEXT | THREAD_QUERY_INFORMATION,
                                            FALSE, walk.thread_id));
    if (!thread || ::SuspendThread(thread.get()) == static_cast<DWORD>(-1)) return 0;
    walk_suspended(thread.get(), walk);
    ::ResumeThread(thread.get());
    return 0;
}

}  // namespace

std::string backtrace_of_thread(thread_token thread) {
    if (thread == ::GetCurrentThreadId()) return backtrace();
    auto walk = std::make_shared<stack_walk>();
    walk->thread_id = static_cast<DWORD>(thread);
    auto* handed_over = new std::shared_ptr<stack_walk>(walk);
    const unique_handle walker(::CreateThread(nullptr, 0, &walk_thread, handed_over, 0, nullptr));
    if (!walker) {
        delete handed_over;
        return {};
    }
    // A walk that takes longer is left to finish on its own: it holds its
    // own share of the frames.
    if (::WaitForSingleObject(walker.get(), 1000) != WAIT_OBJECT_0 || walk->count == 0) return {};
    return describe_frames(walk->frames, walk->count);
}

}  // namespace runner::os
