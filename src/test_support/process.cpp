#include "test_support/process.hpp"

#include <algorithm>
#include <array>
#include <memory>
#include <new>
#include <optional>
#include <span>
#include <string>
#include <system_error>
#include <utility>
#include <vector>

#include "runner/child_process.hpp"
#include "runner/large_memory.hpp"
#include "test_support/cleanup.hpp"
#include "platform/files.hpp"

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
void drain(runner::output_pipes& pipes, std::array<chunked_bytes, 2>& received) {
    while (pipes.reading(0) || pipes.reading(1)) {
        std::array<std::span<char>, 2> buffers;
        for (std::size_t i = 0; i < buffers.size(); ++i) {
            if (pipes.reading(i)) buffers[i] = received[i].free_space();
        }
        const runner::output_pipes::result read = pipes.read_some(buffers);
        switch (read.what) {
            case runner::output_pipes::result::kind::data: received[read.stream].commit(read.bytes); break;
            case runner::output_pipes::result::kind::end: break;
            case runner::output_pipes::result::kind::failed: received[read.stream].clear(); break;
        }
    }
}

// What a failed call of the child stack threw, as the error of `operation`.
platform::system_error error_of(const std::system_error& failure, std::string operation) {
    return {std::move(operation), failure.code()};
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
    error.operation = std::string(step) + " '" + platform::path_text(program_) + "'";
    return platform::unexpected(std::move(error));
}

platform::expected<run_outcome, platform::system_error> command::run() const {
    // Declared before the pipes and the child, which may have reads under
    // way into them until they are gone.
    std::array<chunked_bytes, 2> received;
    runner::output_pipes pipes;
    runner::child_process child;

    runner::child_options options;
    options.program = program_;
    options.arguments = args_;
    options.environment = env_;
    // The ends the child gets, closed here once it has started, so that end
    // of file reaches the readers.
    std::vector<runner::os_handle> child_ends;
    try {
        // Standard input: a pipe whose writing end is closed at once.
        auto input = runner::make_pipe();
        if (!input) runner::throw_last_error("pipe");
        child_ends.push_back(std::move(input->read));
        options.standard[0] = runner::child_stream::of(child_ends.back().get());
    } catch (const std::system_error& failure) {
        return this->failure(error_of(failure, {}), "create pipes for");
    }
    const std::array<const output_target*, 2> targets{&stdout_, &stderr_};
    for (std::size_t i = 0; i < targets.size(); ++i) {
        const output_target& target = *targets[i];
        runner::child_stream& stream = options.standard[i + 1];
        try {
            switch (target.where) {
                case output_target::kind::capture:
                case output_target::kind::unread_pipe:
                    child_ends.push_back(pipes.open(i));
                    if (target.where == output_target::kind::unread_pipe) pipes.stop_reading(i);
                    break;
                case output_target::kind::file:
                    try {
                        child_ends.push_back(runner::create_output_file(target.file));
                    } catch (const std::system_error& failure) {
                        return this->failure(error_of(failure, {}),
                                             "open '" + platform::path_text(target.file) + "' for the output of");
                    }
                    break;
                case output_target::kind::closed: stream = runner::child_stream::none(); continue;
            }
        } catch (const std::system_error& failure) {
            return this->failure(error_of(failure, {}), "create pipes for");
        }
        stream = runner::child_stream::of(child_ends.back().get());
    }
    // Started and registered in one step, so that an interruption ends it.
    auto started = start_registered_child(child, [&]() -> platform::expected<void, platform::system_error> {
        try {
            child.start(options);
        } catch (const std::system_error& failure) {
            return platform::unexpected(error_of(failure, "start"));
        }
        return {};
    });
    child_ends.clear();  // only the child may hold these now
    if (!started) return failure(started.error(), started.error().operation);
    // Released before the child object, which ends and collects a child
    // that is still running.
    cleanup_ticket registration = std::move(*started);

    // On a failed drain the closed reading ends make the child fail its
    // writes, so it ends and is reaped rather than left behind.
    std::optional<platform::system_error> drain_failure;
    try {
        drain(pipes, received);
    } catch (const std::system_error& failure) {
        drain_failure = error_of(failure, {});
        pipes.stop_reading(0);
        pipes.stop_reading(1);
    }
    const bool ended = child.wait_for_end();
    registration.finish();  // while the child's identifiers are still valid
    std::optional<runner::child_exit> status;
    std::optional<platform::system_error> wait_failure;
    try {
        if (!ended) runner::throw_last_error("wait");
        status = child.reap();
    } catch (const std::system_error& failure) {
        wait_failure = error_of(failure, {});
    }
    if (drain_failure) return failure(*drain_failure, "read output of");
    if (wait_failure) return failure(*wait_failure, "wait for");

    run_outcome outcome;
    outcome.exit_code = status->signaled ? -static_cast<std::int32_t>(status->code)
                                         : static_cast<std::int32_t>(status->code);
    outcome.stdout_bytes = received[0].take();
    outcome.stderr_bytes = received[1].take();
    return outcome;
}

}  // namespace test_support
