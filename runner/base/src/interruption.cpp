/*
 * Keeps a fixed table of handlers and runs them when an interruption arrives. The first
 * registration also starts the platform's watcher, which calls back into
 * run_interruption_handlers. A mutex guards the table.
 */
#include "runner/interruption.hpp"

#include <array>
#include <cstddef>
#include <mutex>

namespace runner {
namespace {

struct handler_table {
    std::mutex lock;
    std::array<void (*)(int) noexcept, 8> handlers{};
    std::size_t count = 0;
    bool watching = false;
};

handler_table& table() {
    static handler_table* const instance = new handler_table;  // used until the process is gone
    return *instance;
}

}  // namespace

bool at_interruption(void (*handler)(int interruption) noexcept) noexcept {
    handler_table& handlers = table();
    const std::lock_guard guard(handlers.lock);
    // A full table refuses the handler, and the caller learns it from the result.
    if (handlers.count == handlers.handlers.size()) return false;
    handlers.handlers[handlers.count++] = handler;
    if (!handlers.watching) {
        handlers.watching = true;
        detail::watch_interruptions();
    }
    return true;
}

void detail::run_interruption_handlers(int interruption) noexcept {
    handler_table& handlers = table();
    std::array<void (*)(int) noexcept, 8> registered{};
    std::size_t count = 0;
    {
        // Handlers run from a copy, after the lock is released, so one that calls at_interruption
        // does not deadlock. The last registered runs first, and a handler added meanwhile waits
        // for the next interruption.
        const std::lock_guard guard(handlers.lock);
        registered = handlers.handlers;
        count = handlers.count;
    }
    while (count > 0) registered[--count](interruption);
}

}  // namespace runner
