#include "runner/capture.hpp"

#include <algorithm>
#include <iostream>
#include <mutex>
#include <streambuf>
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
    std::streambuf* original() const { return original_; }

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

}  // namespace

namespace detail {

void capture_buffer::append(std::string_view text) {
    // Each new chunk is as large as all before it (4 KiB to 16 MiB), so a
    // big output takes few chunks and a small one little memory.
    constexpr std::size_t smallest = std::size_t{4} << 10;
    constexpr std::size_t largest = std::size_t{16} << 20;
    std::lock_guard lock(mutex_);
    if (chunks_.empty() || chunks_.back().capacity() - chunks_.back().size() < text.size()) {
        std::string& chunk = chunks_.emplace_back();
        chunk.reserve(std::max(std::clamp(size_, smallest, largest), text.size()));
        if (chunk.capacity() >= largest / 4) platform::advise_large_buffer(chunk.data(), chunk.capacity());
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

struct stream_capture::installed {
    dispatching_streambuf out{std::cout.rdbuf()};
    dispatching_streambuf err{std::cerr.rdbuf()};
    dispatching_streambuf log{std::clog.rdbuf()};
};

stream_capture::stream_capture() : installed_(std::make_unique<installed>()) {
    std::cout.flush();
    std::cerr.flush();
    std::cout.rdbuf(&installed_->out);
    std::cerr.rdbuf(&installed_->err);
    std::clog.rdbuf(&installed_->log);
}

stream_capture::~stream_capture() {
    std::cout.rdbuf(installed_->out.original());
    std::cerr.rdbuf(installed_->err.original());
    std::clog.rdbuf(installed_->log.original());
}

}  // namespace runner
