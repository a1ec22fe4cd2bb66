#pragma once
// The private channel between the run and its worker process: each message
// is a frame of a fixed header, a short text and the bytes of a test's
// output. A frame's output is written from the chunks it was captured in
// and read straight into chunks of its own, never joined on the way.

#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "captured_output.hpp"

namespace runner::worker_frames {

enum class frame_kind : std::uint8_t {
    // To the worker.
    run = 1,      // run the test named by the text, as `index`, once those sent before it have started
    so_far = 2,   // send the output so far of test `index` (at a time limit, start no more tests)
    slots = 9,    // run at most `index` tests at once
    echo = 11,    // both ways: answer with an echo of `index`; the run has then read what came before it
    // From the worker.
    result = 3,   // test `index` ended; the text is its verdict
    output = 4,   // the output so far of test `index`, as asked
    crash = 5,    // the worker is going down; `index` is the culprit, or no_test
    stray = 6,    // bytes that reached the worker's standard streams while several tests ran
    torn_down = 7,  // the worker's shared fixtures are torn down: the failures (one a line) and the output
    leaked = 8,     // as the worker ends, the sanitizer found leaks
    started = 10,   // test `index` has started
    chunk = 12,     // bytes that test `index` wrote, sent while it runs (its result has the rest)
};

inline constexpr std::uint64_t no_test = ~std::uint64_t{0};

struct frame {
    frame_kind kind = frame_kind::run;
    std::uint64_t index = no_test;
    std::string text;
    captured_output output;
};

// Writes all of `size` bytes at `data`, or returns false.
using write_bytes = std::function<bool(const char* data, std::size_t size)>;
// Reads up to `size` bytes into `into`; 0 at the end of the channel.
using read_bytes = std::function<std::size_t(char* into, std::size_t size)>;

// Appends a frame without output to `into`, to go out with others in one write.
void append_frame(std::string& into, frame_kind kind, std::uint64_t index, std::string_view text = {});

// Writes one frame, then the frames in `then` (made by append_frame); false
// when the channel failed. Small frames take one write.
bool write_frame(const write_bytes& write, frame_kind kind, std::uint64_t index, std::string_view text,
                 const captured_output& output = {}, std::string_view then = {});

// Reads frames from one channel, buffered.
class frame_reader {
public:
    explicit frame_reader(read_bytes read) : read_(std::move(read)) {}
    // The next frame, or nothing at the end of the channel (or in the middle
    // of a frame: the writer ended before it was whole).
    std::optional<frame> next();
    // Whether the next frame has begun to arrive already (next() may not wait).
    bool has_buffered() const { return start_ < buffered_.size(); }

private:
    bool fill(char* into, std::size_t size);

    read_bytes read_;
    std::string buffered_;
    std::size_t start_ = 0;
};

// A crash frame's text: whether it was an exit rather than a fault, what
// happened, and the faulting thread's backtrace (empty when off).
struct crash_text {
    bool exited = false;
    std::string what;
    std::string backtrace;
};
std::string encode(const crash_text& crash);
crash_text decode_crash(std::string_view text);

}  // namespace runner::worker_frames
