#pragma once
// C streams the runner writes through: the one owner of a stream it opened,
// and the write that says whether the bytes reached the stream's file.

#include <cstdio>
#include <string_view>
#include <utility>

namespace runner {

// Writes all of `text` to `stream` and flushes it; false when either step
// failed, with errno as the C library left it (0 when it set none).
bool write_flushed(std::FILE* stream, std::string_view text) noexcept;

// Owns a C stream: closed when the owner goes or is reset, handed over by
// release().
class c_stream {
public:
    c_stream() = default;
    explicit c_stream(std::FILE* stream) noexcept : stream_(stream) {}
    c_stream(c_stream&& other) noexcept : stream_(other.release()) {}
    c_stream& operator=(c_stream&& other) noexcept {
        reset(other.release());
        return *this;
    }
    c_stream(const c_stream&) = delete;
    c_stream& operator=(const c_stream&) = delete;
    ~c_stream() { reset(); }

    explicit operator bool() const noexcept { return stream_ != nullptr; }
    std::FILE* get() const noexcept { return stream_; }
    std::FILE* release() noexcept { return std::exchange(stream_, nullptr); }
    void reset(std::FILE* stream = nullptr) noexcept;

    // write_flushed on this stream.
    bool write(std::string_view text) noexcept { return write_flushed(stream_, text); }

private:
    std::FILE* stream_ = nullptr;
};

}  // namespace runner
