#pragma once
// The runner's side of output capture.

#include <memory>
#include <mutex>
#include <string>
#include <string_view>

#include "runner/capture.hpp"

namespace runner {
namespace detail {

// One test's output, shared by every thread that writes into it.
class capture_buffer {
public:
    void append(std::string_view text);
    std::string take();

private:
    std::mutex mutex_;
    std::string bytes_;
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
