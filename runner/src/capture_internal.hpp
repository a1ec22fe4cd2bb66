#pragma once
// The runner's side of output capture.

#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "captured_output.hpp"
#include "runner/capture.hpp"

namespace runner {
namespace detail {

// One test's output, shared by every thread that writes into it. It grows
// by chunks and never copies what it holds.
class capture_buffer {
public:
    void append(std::string_view text);
    // Everything written so far; the buffer is then empty.
    captured_output take();

private:
    std::mutex mutex_;
    std::vector<std::string> chunks_;
    std::size_t size_ = 0;
};

}  // namespace detail

// While alive, std::cout, std::cerr and std::clog route each write by the
// writing thread's capture (see capture_scope).
class stream_capture {
public:
    stream_capture();
    ~stream_capture();
    stream_capture(const stream_capture&) = delete;
    stream_capture& operator=(const stream_capture&) = delete;

private:
    struct installed;
    std::unique_ptr<installed> installed_;
};

}  // namespace runner
