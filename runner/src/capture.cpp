#include "runner/capture.hpp"

#include <algorithm>
#include <charconv>
#include <condition_variable>
#include <cstdint>
#include <cstdio>
#include <iostream>
#include <map>
#include <mutex>
#include <set>
#include <streambuf>
#include <thread>
#include <utility>

#include "capture_internal.hpp"
#include "platform.hpp"

namespace runner {
namespace {

// A pointer to the active scope's capture: trivially destructible, since
// mingw-w64 may free emulated TLS before running thread_local destructors.
thread_local const capture* current = nullptr;

// Sends each write either into the writing thread's capture buffer or, when
// that thread captures nothing, on to the stream's original buffer. It keeps
// no buffer of its own, so writes reach their destination in order.
class dispatching_streambuf final : public std::streambuf {
public:
    explicit dispatching_streambuf(std::streambuf* original) : original_(original) {}

protected:
    std::streamsize xsputn(const char* data, std::streamsize count) override {
        if (current != nullptr && *current) {
            current->buffer()->append(std::string_view(data, static_cast<std::size_t>(count)));
            return count;
        }
        return original_->sputn(data, count);
    }
    int_type overflow(int_type c) override {
        if (traits_type::eq_int_type(c, traits_type::eof())) return traits_type::not_eof(c);
        const char ch = traits_type::to_char_type(c);
        return xsputn(&ch, 1) == 1 ? c : traits_type::eof();
    }
    int sync() override { return current != nullptr && *current ? 0 : original_->pubsync(); }

private:
    std::streambuf* original_;
};

// The C library's stdout as it was before it was routed (nullptr while it
// is not): the destination of writes from threads without a capture.
std::FILE* original_c_stdout = nullptr;

bool write_c_stdout(const char* data, std::size_t size) {
    if (current != nullptr && *current) {
        current->buffer()->append(std::string_view(data, size));
        return true;
    }
    return std::fwrite(data, 1, size, original_c_stdout) == size && std::fflush(original_c_stdout) == 0;
}

// Where the runner's own error messages go.
std::FILE* runner_errors = stderr;

// What arrives on the pipe that standard output and error lead into. A
// drain thread reads it; bytes belong to the running test when exactly one
// runs, otherwise they wait, marked, for the next reported result. A test
// ending writes a marker into the pipe and waits until the drain has read up
// to it, so everything it wrote before is settled first.
class stray_output {
public:
    explicit stray_output(std::unique_ptr<platform::std_stream_pipe> pipe) : pipe_(std::move(pipe)) {}

    // Starts the drain; throws std::system_error when no thread can be started.
    // The thread uses only this object, which lives until the process ends.
    void start() {
        std::thread([this] { drain(); }).detach();
    }

    std::uint64_t enter(std::shared_ptr<detail::capture_buffer> buffer) {
        std::lock_guard lock(mutex_);
        const std::uint64_t id = next_id_++;
        running_.emplace(id, std::move(buffer));
        return id;
    }

    void leave(std::uint64_t id) {
        // C stdio may still hold some of the test's bytes.
        std::fflush(original_c_stdout != nullptr ? original_c_stdout : stdout);
        std::fflush(stderr);
        std::unique_lock lock(mutex_);
        if (!broken_) {
            lock.unlock();
            const bool written = pipe_->write(marker(id));
            lock.lock();
            if (written) reached_changed_.wait(lock, [&] { return broken_ || reached_.contains(id); });
            reached_.erase(id);
        }
        running_.erase(id);
    }

    std::string take_unattributed() {
        std::lock_guard lock(mutex_);
        return std::exchange(unattributed_, {});
    }

    std::FILE* original_out() const { return pipe_->original_out(); }
    std::FILE* original_err() const { return pipe_->original_err(); }

private:
    // "\0\x1b" "capture-sync:" then the id in 16 hexadecimal digits.
    static constexpr std::string_view marker_head{"\0\x1b" "capture-sync:", 15};
    static constexpr std::size_t marker_size = marker_head.size() + 16;

    static std::string marker(std::uint64_t id) {
        std::string text(marker_head);
        for (int shift = 60; shift >= 0; shift -= 4) text += "0123456789abcdef"[(id >> shift) & 0xf];
        return text;
    }

    // How many bytes at the end of `text` could begin a marker.
    static std::size_t partial_marker(std::string_view text) {
        for (std::size_t keep = std::min(text.size(), marker_head.size() - 1); keep > 0; --keep) {
            if (text.substr(text.size() - keep) == marker_head.substr(0, keep)) return keep;
        }
        return 0;
    }

    void drain() {
        char chunk[65536];
        for (;;) {
            const std::size_t got = pipe_->read(chunk, sizeof chunk);
            std::lock_guard lock(mutex_);
            if (got == 0) {
                broken_ = true;
                reached_changed_.notify_all();
                return;
            }
            settle(std::string_view(chunk, got));
        }
    }

    // Hands out `bytes` (mutex_ held), stopping at each marker.
    void settle(std::string_view bytes) {
        pending_.append(bytes);
        bool reached = false;
        for (;;) {
            const std::size_t at = pending_.find(marker_head);
            if (at == std::string::npos) {
                deliver(pending_.size() - partial_marker(pending_));
                break;
            }
            deliver(at);
            if (pending_.size() < marker_size) break;
            std::uint64_t id = 0;
            std::from_chars(pending_.data() + marker_head.size(), pending_.data() + marker_size, id, 16);
            reached_.insert(id);
            pending_.erase(0, marker_size);
            reached = true;
        }
        if (reached) reached_changed_.notify_all();
    }

    // Gives the first `count` pending bytes to the one running test, or
    // keeps them as unattributed.
    void deliver(std::size_t count) {
        if (count == 0) return;
        const std::string_view bytes = std::string_view(pending_).substr(0, count);
        if (running_.size() == 1) {
            running_.begin()->second->append(bytes);
        } else {
            unattributed_.append(bytes);
        }
        pending_.erase(0, count);
    }

    const std::unique_ptr<platform::std_stream_pipe> pipe_;
    std::mutex mutex_;
    std::condition_variable reached_changed_;
    std::map<std::uint64_t, std::shared_ptr<detail::capture_buffer>> running_;
    std::set<std::uint64_t> reached_;
    std::uint64_t next_id_ = 0;
    std::string pending_;
    std::string unattributed_;
    bool broken_ = false;
};

// Set once, never freed (the drain thread uses it until the process ends).
stray_output* strays = nullptr;

// From the first call on, std::cout, std::cerr and std::clog route each
// write by the writing thread's capture until the process ends: a thread
// that a test started may outlive the test and the run, and must never find
// its stream taken away.
void install_stream_capture() {
    struct installed {
        dispatching_streambuf out{std::cout.rdbuf()};
        dispatching_streambuf err{std::cerr.rdbuf()};
        dispatching_streambuf log{std::clog.rdbuf()};
    };
    // Never freed: the streams use it until the process ends (and flush
    // through it at exit).
    static installed* const routing = [] {
        std::cout.flush();
        std::cerr.flush();
        auto* made = new installed;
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
    // Each new chunk is as large as all before it (4 KiB to 16 MiB), so a
    // big output takes few chunks and a small one little memory.
    constexpr std::size_t smallest = std::size_t{4} << 10;
    constexpr std::size_t largest = std::size_t{16} << 20;
    std::lock_guard lock(mutex_);
    if (chunks_.empty() || chunks_.back().capacity() - chunks_.back().size() < text.size()) {
        output_chunk& chunk = chunks_.emplace_back();
        chunk.reserve(output_chunk_capacity(std::max(std::clamp(size_, smallest, largest), text.size())));
    }
    chunks_.back().append(text);
    size_ += text.size();
}

captured_output capture_buffer::take() {
    std::lock_guard lock(mutex_);
    size_ = 0;
    return captured_output(std::exchange(chunks_, {}));
}

}  // namespace detail

capture current_capture() { return current != nullptr ? *current : capture(); }

capture_scope::capture_scope(capture target) : target_(std::move(target)), previous_(std::exchange(current, &target_)) {}
capture_scope::~capture_scope() { current = previous_; }

std::FILE* install_output_capture(bool private_report) {
    install_stream_capture();
    static std::FILE* const report = [private_report] {
        original_c_stdout = platform::replace_c_stdout(&write_c_stdout);
        if (!private_report) return original_c_stdout != nullptr ? original_c_stdout : stdout;
        auto* made = new stray_output(std::make_unique<platform::std_stream_pipe>());
        made->start();
        strays = made;
        runner_errors = made->original_err();
        return made->original_out();
    }();
    return report;
}

std::FILE* runner_error_stream() { return runner_errors; }

std::string take_unattributed_output() { return strays != nullptr ? strays->take_unattributed() : std::string(); }

stray_output_scope::stray_output_scope(std::shared_ptr<detail::capture_buffer> buffer)
    : id_(strays != nullptr ? strays->enter(std::move(buffer)) : 0) {}

stray_output_scope::~stray_output_scope() {
    if (strays != nullptr) strays->leave(id_);
}

}  // namespace runner
