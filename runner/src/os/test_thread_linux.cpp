#include <pthread.h>
#include <signal.h>
#include <sys/mman.h>
#include <unistd.h>

#include <cerrno>
#include <cstddef>
#include <memory>
#include <mutex>
#include <system_error>
#include <utility>
#include <vector>

#include "os/test_thread.hpp"

namespace runner::os {
namespace {

// What a thread needs to run the crash handler after a stack overflow.
constexpr std::size_t signal_stack_size = 64 * 1024;
// Below a body's stack and between it and its signal stack: a frame larger
// than a page still lands on it rather than past it.
constexpr std::size_t guard_size = 64 * 1024;
// Enough for a thread that sends a test away and waits for its result.
constexpr std::size_t waiting_stack_size = 256 * 1024;

// A body's stack, one mapping: [guard][stack][guard][signal stack].
struct stack_block {
    void* mapping = nullptr;
    std::size_t mapping_size = 0;
    void* stack = nullptr;
    std::size_t stack_size = 0;
    void* signal_stack = nullptr;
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
        const std::size_t page = static_cast<std::size_t>(::sysconf(_SC_PAGESIZE));
        return (found + page - 1) / page * page;
    }();
    return chosen;
}

[[noreturn]] void throw_error(int error, const char* what) {
    throw std::system_error(error, std::generic_category(), what);
}

std::unique_ptr<stack_block> make_block() {
    auto block = std::make_unique<stack_block>();
    block->stack_size = default_stack_size();
    block->mapping_size = guard_size + block->stack_size + guard_size + signal_stack_size;
    void* mapping = ::mmap(nullptr, block->mapping_size, PROT_READ | PROT_WRITE,
                           MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE | MAP_STACK, -1, 0);
    if (mapping == MAP_FAILED) throw_error(errno, "mmap");
    block->mapping = mapping;
    char* const base = static_cast<char*>(mapping);
    char* const upper_guard = base + guard_size + block->stack_size;
    block->stack = base + guard_size;
    block->signal_stack = upper_guard + guard_size;
    if (::mprotect(base, guard_size, PROT_NONE) != 0 || ::mprotect(upper_guard, guard_size, PROT_NONE) != 0) {
        const int error = errno;
        ::munmap(mapping, block->mapping_size);
        throw_error(error, "mprotect");
    }
    return block;
}

// The stacks of the body threads that have been joined, for the next ones.
class stack_pool {
public:
    std::unique_ptr<stack_block> take() {
        {
            const std::lock_guard guard(lock_);
            join_what_has_ended();
            if (!free_.empty()) {
                std::unique_ptr<stack_block> block = std::move(free_.back());
                free_.pop_back();
                return block;
            }
        }
        return make_block();
    }

    void give_back(std::unique_ptr<stack_block> block) {
        const std::lock_guard guard(lock_);
        free_.push_back(std::move(block));
    }

    // The stack of a thread that may run on it for ever: it stays mapped,
    // and nobody else's.
    void keep_for_detached(std::unique_ptr<stack_block> block) {
        const std::lock_guard guard(lock_);
        detached_.push_back(std::move(block));
    }

    // From a thread of launch() whose body has returned, on its way out
    // (its stack, when it runs on one of the pool's).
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
            if (thread.block) give_back(std::move(thread.block));
        }
    }

private:
    struct ending_thread {
        pthread_t thread;
        std::unique_ptr<stack_block> block;
    };

    // Under `lock_`: the threads on their way out that are gone (which
    // takes no waiting) are joined, and their stacks join the free ones.
    void join_what_has_ended() {
        std::erase_if(ending_, [this](ending_thread& thread) {
            if (::pthread_tryjoin_np(thread.thread, nullptr) != 0) return false;
            if (thread.block) free_.push_back(std::move(thread.block));
            return true;
        });
    }

    std::mutex lock_;
    std::vector<std::unique_ptr<stack_block>> free_;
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
    bool ends_by_itself = false;  // a thread of launch()
    // With ends_by_itself: its stack, handed to the pool on the way out.
    std::unique_ptr<stack_block> own_stack;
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
    if (start->ends_by_itself) pool().ending(::pthread_self(), std::move(start->own_stack));
    return nullptr;
}

// Starts `start` on `stack`, or where the system puts a thread of `stack_size`
// (0: the default); an error number when it cannot.
int create(pthread_t& thread, thread_start& start, const stack_block* stack, std::size_t stack_size) {
    pthread_attr_t attributes;
    if (const int error = ::pthread_attr_init(&attributes); error != 0) return error;
    int error = 0;
    if (stack != nullptr) {
        error = ::pthread_attr_setstack(&attributes, stack->stack, stack->stack_size);
    } else if (stack_size != 0) {
        error = ::pthread_attr_setstacksize(&attributes, stack_size);
    }
    if (error == 0) error = ::pthread_create(&thread, &attributes, &thread_main, &start);
    ::pthread_attr_destroy(&attributes);
    return error;
}

// Starts `body`: the thread and, for a body that is joined, its stack.
std::pair<pthread_t, std::unique_ptr<stack_block>> start_thread(test_thread::kind kind, std::function<void()> body,
                                                                  bool ends_by_itself) {
    std::unique_ptr<stack_block> block = kind == test_thread::kind::body ? pool().take() : nullptr;
    const stack_block* const stack = block.get();
    auto start = std::make_unique<thread_start>();
    start->body = std::move(body);
    start->signal_stack = stack != nullptr ? stack->signal_stack : nullptr;
    start->ends_by_itself = ends_by_itself;
    // A thread that ends by itself hands its stack on as it goes.
    if (ends_by_itself) start->own_stack = std::move(block);
    pthread_t thread{};
    int error = create(thread, *start, stack, stack != nullptr ? 0 : waiting_stack_size);
    // A stack too small for the thread's own data (a program with large
    // thread-locals, or a sanitizer's): the system chooses, as for any
    // thread; the signal stack stays the block's.
    if (error == EINVAL) error = create(thread, *start, nullptr, 0);
    if (error != 0) {
        if (ends_by_itself) block = std::move(start->own_stack);
        if (block) pool().give_back(std::move(block));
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
    std::unique_ptr<stack_block> block(static_cast<stack_block*>(std::exchange(stack_, nullptr)));
    if (block) pool().give_back(std::move(block));
}

void test_thread::detach() {
    if (!joinable()) throw_error(EINVAL, "pthread_detach");
    ::pthread_detach(static_cast<pthread_t>(thread_));
    thread_ = 0;
    std::unique_ptr<stack_block> block(static_cast<stack_block*>(std::exchange(stack_, nullptr)));
    if (block) pool().keep_for_detached(std::move(block));
}

}  // namespace runner::os
