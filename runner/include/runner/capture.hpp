#pragma once
// Output capture. While a test runs, what its thread writes to std::cout,
// std::cerr and std::clog goes into the test's own buffer instead of the
// console. A thread that a test starts joins the same buffer by taking the
// test's capture with it:
//
//   std::thread worker([capture = runner::current_capture()] {
//       runner::capture_scope joined(capture);
//       std::cout << "lands in the test's output\n";
//   });
//
// Writes through C stdio's stdout (printf, puts) are captured the same way
// where the C library lets the runner provide that stream (the GNU C
// library). Whatever else reaches standard output or standard error while
// the capture is on (raw descriptor writes, threads without the
// capture, children) goes to the test that runs alone at that moment, or is
// shown marked as not attributable; it never reaches the report itself.
//
// A test reads what it has written so far, on its own thread and those that
// joined its capture, with runner::output_so_far():
//
//   std::cout << "hello\n";
//   REQUIRE_THAT(runner::output_so_far(), runner::contains("hello"));
//
// With output capture off there is nothing to read: the test ends there and
// is reported as ignored, saying why.

#include <memory>
#include <string>

namespace runner {

namespace detail {
class capture_buffer;
}

// A shared handle to one test's capture buffer (empty when none is active).
class capture {
public:
    capture() = default;
    explicit capture(std::shared_ptr<detail::capture_buffer> buffer) : buffer_(std::move(buffer)) {}
    explicit operator bool() const noexcept { return buffer_ != nullptr; }
    const std::shared_ptr<detail::capture_buffer>& buffer() const noexcept { return buffer_; }

private:
    std::shared_ptr<detail::capture_buffer> buffer_;
};

// The capture that the calling thread writes into, if any.
capture current_capture();

// Everything the calling thread's test has written so far (through the C++
// standard streams, C stdio's stdout where it is captured, and descriptor
// writes while it runs alone), in order. Skips the test when its output is
// not captured.
std::string output_so_far();

// Directs the calling thread's standard-stream writes into `target` until
// the scope ends (then the previous destination is restored).
class capture_scope {
public:
    explicit capture_scope(capture target);
    ~capture_scope();
    capture_scope(const capture_scope&) = delete;
    capture_scope& operator=(const capture_scope&) = delete;

private:
    capture target_;
    const capture* previous_;
};

}  // namespace runner
