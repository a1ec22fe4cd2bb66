#include "runner/capture.hpp"

#include <iostream>
#include <mutex>
#include <streambuf>
#include <utility>

#include "capture_internal.hpp"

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
    std::lock_guard lock(mutex_);
    bytes_.append(text);
}

std::string capture_buffer::take() {
    std::lock_guard lock(mutex_);
    return std::move(bytes_);
}

}  // namespace detail

capture current_capture() { return current != nullptr ? *current : capture(); }

capture_scope::capture_scope(capture target) : target_(std::move(target)), previous_(std::exchange(current, &target_)) {}
capture_scope::~capture_scope() { current = previous_; }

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

}  // namespace runner
