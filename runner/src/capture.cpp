#include "runner/capture.hpp"

#include "runner/check.hpp"

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <iostream>
#include <iterator>
#include <mutex>
#include <streambuf>
#include <utility>

#include "c_stream.hpp"
#include "capture_internal.hpp"
#include "os/std_streams.hpp"
#include "sanitizer.hpp"
#include "stray_output.hpp"

namespace runner {
namespace {

// A pointer to the active scope's capture: trivially destructible, since
// mingw-w64 may free emulated TLS before running thread_local destructors.
thread_local const capture* current = nullptr;

// Sends each write either into the writing thread's capture buffer or, when
// that thread captures nothing, on to the stream's original buffer. It keeps
// no buffer of its own, so writes reach their destination in order.
//
// With `echo`, a write into a capture buffer goes on to the original too.
class dispatching_streambuf final : public std::streambuf {
public:
    explicit dispatching_streambuf(std::streambuf* original, bool echo = false) : original_(original), echo_(echo) {}

protected:
    std::streamsize xsputn(const char* data, std::streamsize count) override {
        if (current != nullptr && *current) {
            current->buffer()->append(std::string_view(data, static_cast<std::size_t>(count)));
            if (!echo_) return count;
        }
        return original_->sputn(data, count);
    }
    int_type overflow(int_type c) override {
        if (traits_type::eq_int_type(c, traits_type::eof())) return traits_type::not_eof(c);
        const char ch = traits_type::to_char_type(c);
        return xsputn(&ch, 1) == 1 ? c : traits_type::eof();
    }
    int sync() override { return current != nullptr && *current && !echo_ ? 0 : original_->pubsync(); }

private:
    std::streambuf* original_;
    bool echo_;
};

// The C library's stdout as it was before it was routed (nullptr while it
// is not): the destination of writes from threads without a capture.
std::FILE* original_c_stdout = nullptr;

bool write_c_stdout(const char* data, std::size_t size) {
    if (current != nullptr && *current) {
        current->buffer()->append(std::string_view(data, size));
        return true;
    }
    return write_flushed(original_c_stdout, std::string_view(data, size));
}

// Where the runner's own messages go: the original standard error and
// output, or their private duplicates once the report is private.
std::FILE* runner_errors = stderr;
std::FILE* runner_output = stdout;

// Set once, never freed (the drain thread uses it until the process ends).
stray_output* strays = nullptr;

// From the first call on, std::cout, std::cerr and std::clog route each
// write by the writing thread's capture until the process ends: a thread
// that a test started may outlive the test and the run, and must never find
// its stream taken away.
void install_stream_capture(bool echo = false) {
    struct installed {
        bool echo;
        dispatching_streambuf out{std::cout.rdbuf(), echo};
        dispatching_streambuf err{std::cerr.rdbuf(), echo};
        dispatching_streambuf log{std::clog.rdbuf(), echo};
    };
    // Never freed: the streams use it until the process ends (and flush
    // through it at exit).
    static installed* const routing = [echo] {
        std::cout.flush();
        std::cerr.flush();
        auto* made = new installed{echo};
        std::cout.rdbuf(&made->out);
        std::cerr.rdbuf(&made->err);
        std::clog.rdbuf(&made->log);
        return made;
    }();
    static_cast<void>(routing);
}

}  // namespace

namespace detail {

void capture_buffer::append(std::string_view text) {
    std::function<void()> filled;
    {
        std::lock_guard lock(mutex_);
        // Each chunk is filled to its end before the next is made, so that no
        // page of a chunk but the last one's end stays unused; each new chunk is
        // as large as all before it, within bounds, so a big output takes few
        // chunks and a small one little memory.
        while (!text.empty()) {
            if (chunks_.empty() || chunks_.back().size() == chunks_.back().capacity()) {
                if (filled_ && !chunks_.empty() && chunks_.back().capacity() >= filled_least_) filled = filled_;
                chunks_.emplace_back().reserve(output_chunk_capacity(std::clamp(size_, smallest_output_chunk,
                                                                                largest_output_chunk)));
            }
            output_chunk& chunk = chunks_.back();
            const std::size_t taken = std::min(text.size(), chunk.capacity() - chunk.size());
            chunk.append(text.substr(0, taken));
            text.remove_prefix(taken);
            size_ += taken;
        }
    }
    if (filled) filled();
}

void capture_buffer::on_filled(std::size_t least, std::function<void()> filled) {
    std::lock_guard lock(mutex_);
    filled_least_ = least;
    filled_ = std::move(filled);
}

std::vector<output_chunk> capture_buffer::take_filled() {
    std::lock_guard lock(mutex_);
    if (chunks_.size() < 2) return {};
    std::vector<output_chunk> full(std::make_move_iterator(chunks_.begin()), std::make_move_iterator(chunks_.end() - 1));
    chunks_.erase(chunks_.begin(), chunks_.end() - 1);
    return full;
}

std::string capture_buffer::copy() {
    std::lock_guard lock(mutex_);
    std::string all;
    all.reserve(size_);
    for (const output_chunk& chunk : chunks_) all.append(chunk.data(), chunk.size());
    return all;
}

captured_output capture_buffer::take() {
    std::lock_guard lock(mutex_);
    size_ = 0;
    return captured_output(std::exchange(chunks_, {}));
}

std::optional<captured_output> capture_buffer::take_unless_held() {
    // A thread that holds the lock for good (it faulted while appending)
    // keeps it through many attempts; any other lets go within a few.
    constexpr int attempts = 10'000;
    for (int i = 0; i < attempts; ++i) {
        std::unique_lock lock(mutex_, std::try_to_lock);
        if (lock.owns_lock()) {
            size_ = 0;
            return captured_output(std::exchange(chunks_, {}));
        }
        std::this_thread::yield();
    }
    return std::nullopt;
}

}  // namespace detail

capture current_capture() { return current != nullptr ? *current : capture(); }

std::string output_so_far() {
    const capture mine = current_capture();
    if (!mine) skip("the test reads its own output, and output capture is off");
    std::cout.flush();
    std::fflush(stdout);
    settle_stray_output();
    return mine.buffer()->copy();
}

void keep_a_copy_of_the_output() { install_stream_capture(true); }

capture_scope::capture_scope(capture target) : target_(std::move(target)), previous_(std::exchange(current, &target_)) {}
capture_scope::~capture_scope() { current = previous_; }

std::FILE* install_output_capture() {
    install_stream_capture();
    static std::FILE* const report = [] {
        original_c_stdout = os::replace_c_stdout(&write_c_stdout);
        auto made = std::make_unique<stray_output>(std::make_unique<os::std_stream_pipe>(),
                                                   original_c_stdout != nullptr ? original_c_stdout : stdout);
        // The drain runs before anything is led into the pipe: should it not
        // start, standard output and error stay as they were, and the error
        // reaches them.
        made->start();
        runner_errors = made->original_err();
        runner_output = made->original_out();
        // A sanitizer may end the process in the middle of its report,
        // before the drain could pass it on.
        sanitizer::send_reports_to(runner_errors);
        strays = made.release();
        strays->redirect();
        return runner_output;
    }();
    return report;
}

std::FILE* runner_error_stream() { return runner_errors; }

std::FILE* runner_output_stream() { return runner_output; }

void write_runner_notice(std::string_view text) {
    if (!write_flushed(runner_errors, text)) std::clearerr(runner_errors);
}

std::string take_unattributed_output() { return strays != nullptr ? strays->take_unattributed() : std::string(); }

void keep_unattributed_output(std::string_view bytes) {
    if (strays != nullptr) strays->keep_unattributed(bytes);
}

void settle_stray_output() {
    if (strays != nullptr) strays->settle();
}

stray_output_scope::stray_output_scope(std::shared_ptr<detail::capture_buffer> buffer)
    : id_(strays != nullptr ? strays->enter(std::move(buffer)) : 0) {}

stray_output_scope::~stray_output_scope() {
    if (strays != nullptr) strays->leave(id_);
}

}  // namespace runner
