#include <pthread.h>
#include <signal.h>
#include <sys/mman.h>
#include <unistd.h>

#include <cerrno>
#include <cstddef>
#include <exception>
#include <memory>
#include <mutex>
#include <system_error>
#include <utility>
#include <vector>

#include "test_thread.hpp"

namespace runner {
namespace {

// What a thread needs to run the crash handler after a stack overflow.
constexpr std::size_t signal_stack_size = 64 * 1024;
// Below each stack (and between a body's stack and its signal stack): a
// frame larger than a page still lands on it rather than past it.
constexpr std::size_t guard_size = 64 * 1024;
// Enough for a thread that sends a test away and waits for its result.
constexpr std::size_t waiting_stack_size = 256 * 1024;

// One mapping: [guard][stack] and, for a body, [guard][signal stack] above.
struct stack_block {
    test_thread::kind kind;
    void* mapping = nullptr;
    std::size_t mapping_size = 0;
    void* stack = nullptr;
    std::size_t stack_size = 0;
    void* signal_stack = nullptr;  // a body's
};

// The size of a thread's stack when nobody asks for one: what a test's
// body has always had.
std::size_t default_stack_size() {
    static const std::size_t chosen = [] {
        std::size_t found = 8 << 20;
        pthread_attr_t defaults;
        if (::pthread_getattr_default_np(&defaults) == 0) {
            std::size_t size = 0;
            if (::pthread_attr_getstacksize(&defaults, &size) == 0 && size > 0) found = size;
            ::pthread_attr_destroy(&defaults);
        }
        return found;
    }();
    return chosen;
}

std::size_t rounded_to_pages(std::size_t size) {
    static const std::size_t page = static_cast<std::size_t>(::sysconf(_SC_PAGESIZE));
    return (size + page - 1) / page * page;
}

[[noreturn]] void throw_error(int error, const char* what) {
    throw std::system_error(error, std::generic_category(), what);
}

std::unique_ptr<stack_block> make_block(test_thread::kind kind) {
    auto block = std::make_unique<stack_block>();
    block->kind = kind;
    block->stack_size = rounded_to_pages(kind == test_thread::kind::body ? default_stack_size() : waiting_stack_size);
    const std::size_t above = kind == test_thread::kind::body ? guard_size + signal_stack_size : 0;
    block->mapping_size = guard_size + block->stack_size + above;
    void* mapping = ::mmap(nullptr, block->mapping_size, PROT_READ | PROT_WRITE,
                           MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE | MAP_STACK, -1, 0);
    if (mapping == MAP_FAILED) throw_error(errno, "mmap");
    block->mapping = mapping;
    char* const base = static_cast<char*>(mapping);
    block->stack = base + guard_size;
    bool guarded = ::mprotect(base, guard_size, PROT_NONE) == 0;
    if (above > 0) {
        char* const upper_guard = base + guard_size + block->stack_size;
        guarded = guarded && ::mprotect(upper_guard, guard_size, PROT_NONE) == 0;
        block->signal_stack = upper_guard + guard_size;
    }
    if (!guarded) {
        const int error = errno;
        ::munmap(mapping, block->mapping_size);
        throw_error(error, "mprotect");
    }
    return block;
}

// The stacks of the threads that have been joined, for the next ones.
class stack_pool {
public:
    std::unique_ptr<stack_block> take(test_thread::kind kind) {
        {
            const std::lock_guard guard(lock_);
            join_what_has_ended();
            std::vector<std::unique_ptr<stack_block>>& free = free_of(kind);
            if (!free.empty()) {
                std::unique_ptr<stack_block> block = std::move(free.back());
                free.pop_back();
                return block;
            }
        }
        return make_block(kind);
    }

    void give_back(std::unique_ptr<stack_block> block) {
        const std::lock_guard guard(lock_);
        free_of(block->kind).push_back(std::move(block));
    }

    // The stack of a thread that may run on it for ever: it stays mapped,
    // and nobody else's.
    void keep_for_detached(std::unique_ptr<stack_block> block) {
        const std::lock_guard guard(lock_);
        detached_.push_back(std::move(block));
    }

    // From a thread of launch() whose body has returned, on its way out.
    void ending(pthread_t thread, std::unique_ptr<stack_block> block) {
        const std::lock_guard guard(lock_);
        ending_.push_back({thread, std::move(block)});
    }

    // Waits for the threads on their way out.
    void join_ending() {
        std::vector<ending_thread> ending;
        {
            const std::lock_guard guard(lock_);
            ending.swap(ending_);
        }
        for (ending_thread& thread : ending) {
            ::pthread_join(thread.thread, nullptr);
            give_back(std::move(thread.block));
        }
    }

private:
    struct ending_thread {
        pthread_t thread;
        std::unique_ptr<stack_block> block;
    };

    std::vector<std::unique_ptr<stack_block>>& free_of(test_thread::kind kind) {
        return kind == test_thread::kind::body ? bodies_ : waiting_;
    }

    // Under `lock_`: the stacks of the threads on their way out that are
    // gone (which takes no waiting) join the free ones.
    void join_what_has_ended() {
        std::erase_if(ending_, [this](ending_thread& thread) {
            if (::pthread_tryjoin_np(thread.thread, nullptr) != 0) return false;
            free_of(thread.block->kind).push_back(std::move(thread.block));
            return true;
        });
    }

    std::mutex lock_;
    std::vector<std::unique_ptr<stack_block>> bodies_;
    std::vector<std::unique_ptr<stack_block>> waiting_;
    std::vector<std::unique_ptr<stack_block>> detached_;
    std::vector<ending_thread> ending_;
};

stack_pool& pool() {
    static stack_pool* const instance = new stack_pool;  // threads outlive static destruction
    return *instance;
}

// What the new thread is handed; it owns it.
struct thread_start {
    std::function<void()> body;
    void* signal_stack = nullptr;
    // For a thread of launch(): its own stack, handed to the pool on the
    // way out.
    std::unique_ptr<stack_block> owned;
};

void run(thread_start& start) noexcept { start.body(); }

void* thread_main(void* argument) {
    std::unique_ptr<thread_start> start(static_cast<thread_start*>(argument));
    stack_t before{};
    bool had_one = false;
    if (start->signal_stack != nullptr) {
        stack_t ours{};
        ours.ss_sp = start->signal_stack;
        ours.ss_size = signal_stack_size;
        // A fresh thread has none, unless a sanitizer gave it one, which it
        // takes back (and unmaps) when the thread ends: that one is put back.
        if (::sigaltstack(&ours, &before) == 0) had_one = (before.ss_flags & SS_DISABLE) == 0;
    }
    run(*start);
    start->body = nullptr;
    if (had_one) ::sigaltstack(&before, nullptr);
    if (start->owned) pool().ending(::pthread_self(), std::move(start->owned));
    return nullptr;
}

// Starts `body` on a stack of the pool's: the thread and its stack.
std::pair<pthread_t, std::unique_ptr<stack_block>> start_thread(test_thread::kind kind, std::function<void()> body,
                                                                  bool ends_by_itself) {
    std::unique_ptr<stack_block> block = pool().take(kind);
    stack_block& stack = *block;
    auto start = std::make_unique<thread_start>(thread_start{std::move(body), stack.signal_stack, nullptr});
    if (ends_by_itself) start->owned = std::move(block);
    pthread_attr_t attributes;
    if (const int error = ::pthread_attr_init(&attributes); error != 0) throw_error(error, "pthread_attr_init");
    int error = ::pthread_attr_setstack(&attributes, stack.stack, stack.stack_size);
    pthread_t thread{};
    if (error == 0) error = ::pthread_create(&thread, &attributes, &thread_main, start.get());
    ::pthread_attr_destroy(&attributes);
    if (error != 0) {
        pool().give_back(ends_by_itself ? std::move(start->owned) : std::move(block));
        // As std::thread says it: resource_unavailable_try_again for EAGAIN.
        throw_error(error, "pthread_create");
    }
    start.release();
    return {thread, std::move(block)};
}

}  // namespace

test_thread::test_thread(kind what, std::function<void()> body) {
    auto [thread, block] = start_thread(what, std::move(body), false);
    thread_ = static_cast<std::uintptr_t>(thread);
    stack_ = block.release();
}

void test_thread::launch(kind what, std::function<void()> body) { start_thread(what, std::move(body), true); }

void test_thread::join_ended() { pool().join_ending(); }

void test_thread::join() {
    if (!joinable()) throw_error(EINVAL, "pthread_join");
    if (const int error = ::pthread_join(static_cast<pthread_t>(thread_), nullptr); error != 0) {
        throw_error(error, "pthread_join");
    }
    thread_ = 0;
    pool().give_back(std::unique_ptr<stack_block>(static_cast<stack_block*>(std::exchange(stack_, nullptr))));
}

void test_thread::detach() {
    if (!joinable()) throw_error(EINVAL, "pthread_detach");
    ::pthread_detach(static_cast<pthread_t>(thread_));
    thread_ = 0;
    pool().keep_for_detached(std::unique_ptr<stack_block>(static_cast<stack_block*>(std::exchange(stack_, nullptr))));
}

}  // namespace runner
