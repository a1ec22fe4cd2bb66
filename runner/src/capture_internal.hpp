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

// From the first call on, std::cout, std::cerr and std::clog route each
// write by the writing thread's capture (see capture_scope), until the
// process ends: a thread that a test started may outlive the test and the
// run, and must never find its stream taken away. Threads without a capture
// write through to the original streams.
void install_stream_capture();

}  // namespace runner
