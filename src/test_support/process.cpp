#include "test_support/process.hpp"

#include <algorithm>
#include <array>
#include <memory>
#include <new>
#include <span>

#include "runner/large_memory.hpp"
#include "test_support/cleanup.hpp"
#include "platform/files.hpp"
#include "test_support/process_platform.hpp"

namespace test_support {
namespace {

// The first chunk is small, as most children say little; each further chunk
// is twice the one before, up to a limit, so that a large capture needs few
// requests to the system. A read brings at most what the pipe holds (1 MiB
// on Linux where the system allows it, 64 KiB on Windows).
constexpr std::size_t first_chunk_size = 64 * 1024;
constexpr std::size_t largest_chunk_size = 4 * 1024 * 1024;

// Chunk memory straight from the system, given back to it as each chunk is
// freed: chunks already copied into the outcome must not stay in the
// allocator's free lists, or a large capture would need twice its size at
// its peak.
struct pages_deleter {
    std::size_t size = 0;
    void operator()(char* memory) const noexcept { runner::free_large(memory, size); }
};
using pages = std::unique_ptr<char[], pages_deleter>;

pages allocate_pages(std::size_t size) {
    auto* memory = static_cast<char*>(runner::allocate_large(size));
    if (memory == nullptr) throw std::bad_alloc();
    return pages(memory, pages_deleter{size});
}

// The bytes of one stream as they arrive, in chunks that reads fill in
// turn: nothing read is moved again until the one copy into the outcome,
// and each chunk goes back to the system once copied.
class chunked_bytes {
public:
    // Where the next read goes: the same place until commit() is called.
    std::span<char> free_space() {
        if (chunks_.empty() || used_ == capacity(chunks_.back())) {
            const std::size_t size =
                chunks_.empty() ? first_chunk_size : std::min(2 * capacity(chunks_.back()), largest_chunk_size);
            chunks_.push_back(allocate_pages(size));
            used_ = 0;
        }
        return {chunks_.back().get() + used_, capacity(chunks_.back()) - used_};
    }
    void commit(std::size_t count) { used_ += count; }
    void clear() noexcept {
        chunks_.clear();
        used_ = 0;
    }

    // All the bytes, each chunk released once copied.
    std::string take() {
        std::string bytes;
        if (chunks_.empty()) return bytes;
        std::size_t size = used_;
        for (std::size_t i = 0; i + 1 < chunks_.size(); ++i) size += capacity(chunks_[i]);
        bytes.reserve(size);
        runner::advise_large_pages(bytes.data(), size);
        for (std::size_t i = 0; i < chunks_.size(); ++i) {
            bytes.append(chunks_[i].get(), i + 1 < chunks_.size() ? capacity(chunks_[i]) : used_);
            chunks_[i].reset();
        }
        clear();
        return bytes;
    }

private:
    static std::size_t capacity(const pages& chunk) { return chunk.get_deleter().size; }

    std::vector<pages> chunks_;
    std::size_t used_ = 0;
};

// Reads the captured streams as data arrives until each is at its end.
// A stream whose read fails yields no bytes.
platform::expected<void, platform::system_error> drain(detail::child_process& child,
                                                       std::array<chunked_bytes, 2>& received) {
    while (child.reading(0) || child.reading(1)) {
        std::array<std::span<char>, 2> buffers;
        for (std::size_t i = 0; i < buffers.size(); ++i) {
            if (child.reading(i)) buffers[i] = received[i].free_space();
        }
        auto read = child.read_some(buffers);
        if (!read) return platform::unexpected(std::move(read).error());
        switch (read->what) {
            case detail::read_result::kind::data: received[read->stream].commit(read->count); break;
            case detail::read_result::kind::end: break;
            case detail::read_result::kind::failed: received[read->stream].clear(); break;
        }
    }
    return {};
}

}  // namespace

command& command::env(std::string name, std::string value) {
    env_.emplace_back(std::move(name), std::move(value));
    return *this;
}

command& command::arg(std::string argument) {
    args_.push_back(std::move(argument));
    return *this;
}

command& command::stdout_to(output_target target) {
    stdout_ = std::move(target);
    return *this;
}

command& command::stderr_to(output_target target) {
    stderr_ = std::move(target);
    return *this;
}

platform::unexpected<platform::system_error> command::failure(platform::system_error error,
                                                              std::string_view step) const {
    return detail::step_failure(std::string(step) + " '" + platform::path_text(program_) + "'", std::move(error));
}

platform::expected<run_outcome, platform::system_error> command::run() const {
    // Declared before the child, which may have reads under way into them
    // until it is gone.
    std::array<chunked_bytes, 2> received;
    detail::child_process child;

    if (auto made = child.stdin_at_end(); !made) return failure(std::move(made).error(), "create pipes for");
    const std::array<const output_target*, 2> targets{&stdout_, &stderr_};
    for (std::size_t i = 0; i < targets.size(); ++i) {
        const output_target& target = *targets[i];
        switch (target.where) {
            case output_target::kind::capture:
            case output_target::kind::unread_pipe:
                if (auto made = child.output_to_pipe(i); !made) return failure(std::move(made).error(), "create pipes for");
                if (target.where == output_target::kind::unread_pipe) child.stop_reading(i);
                break;
            case output_target::kind::file:
                if (auto made = child.output_to_file(i, target.file); !made) {
                    return failure(std::move(made).error(),
                                   "open '" + platform::path_text(target.file) + "' for the output of");
                }
                break;
            case output_target::kind::closed: break;  // no end for the child
        }
    }
    // Started and registered in one step, so that an interruption ends it.
    auto started = start_registered_child([&]() -> platform::expected<child_ref, platform::system_error> {
        if (auto spawned = child.spawn(program_, args_, env_); !spawned) {
            return platform::unexpected(std::move(spawned).error());
        }
        return child.cleanup_ref();
    });
    if (!started) return failure(started.error(), started.error().operation);
    // Released before the child object, which kills and collects a child
    // that is still running.
    cleanup_ticket registration = std::move(*started);

    // On a failed drain the closed reading ends make the child fail its
    // writes, so it ends and is reaped rather than left behind.
    const platform::expected<void, platform::system_error> drained = drain(child, received);
    if (!drained) {
        child.stop_reading(0);
        child.stop_reading(1);
    }
    auto ended = child.wait_for_end();
    registration.finish();  // while the child's identifiers are still valid
    auto status = ended ? child.wait()
                        : platform::expected<std::int32_t, platform::system_error>(
                              platform::unexpected(std::move(ended).error()));
    if (!drained) return failure(drained.error(), "read output of");
    if (!status) return failure(std::move(status).error(), "wait for");

    run_outcome outcome;
    outcome.exit_code = *status;
    outcome.stdout_bytes = received[0].take();
    outcome.stderr_bytes = received[1].take();
    return outcome;
}

}  // namespace test_support
