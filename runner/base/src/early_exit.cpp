#include "runner/early_exit.hpp"

#include <array>
#include <cstddef>
#include <mutex>

namespace runner {
namespace {

// Not std::at_quick_exit: the mingw-w64 C runtime that the Windows build
// links (msvcrt) has no quick_exit.
struct handler_table {
    std::mutex lock;
    std::array<void (*)() noexcept, 32> handlers{};
    std::size_t count = 0;
};

handler_table& table() {
    static handler_table* const instance = new handler_table;  // outlives static destruction
    return *instance;
}

}  // namespace

bool at_early_exit(void (*handler)() noexcept) noexcept {
    handler_table& handlers = table();
    const std::lock_guard guard(handlers.lock);
    if (handlers.count == handlers.handlers.size()) return false;
    handlers.handlers[handlers.count++] = handler;
    return true;
}

void run_early_exit_handlers() noexcept {
    handler_table& handlers = table();
    for (;;) {
        void (*handler)() noexcept = nullptr;
        {
            const std::lock_guard guard(handlers.lock);
            if (handlers.count == 0) return;
            handler = handlers.handlers[--handlers.count];
        }
        handler();
    }
}

}  // namespace runner
