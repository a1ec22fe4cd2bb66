/*
 * Turns frames into bytes and back. Going out, a fixed header and the text are laid down first,
 * then either kept in a string for a later write or sent through the caller's write function with
 * the output behind them. Coming in, frame_reader::next() has fill() fetch each part in that same
 * order, so a change to the layout must be made on both sides. The crash functions pack three
 * values into a frame's text.
 */
#include "worker_frames.hpp"

#include <algorithm>
#include <cstring>
#include <vector>

namespace runner::worker_frames {
namespace {

// kind, index, text size, output size.
constexpr std::size_t header_size = 1 + 8 + 8 + 8;

// Below this, a frame's output goes in the same write as its header.
constexpr std::size_t small_output = std::size_t{64} << 10;


// The bytes keep the machine's own order, which get() relies on.
void put(std::string& into, std::uint64_t value) {
    char bytes[8];
    std::memcpy(bytes, &value, sizeof bytes);
    into.append(bytes, sizeof bytes);
}

std::uint64_t get(const char* from) {
    std::uint64_t value = 0;
    std::memcpy(&value, from, sizeof value);
    return value;
}

std::size_t output_size(const captured_output& output) {
    std::size_t size = 0;
    for (const output_chunk& chunk : output.chunks()) size += chunk.size();
    return size;
}

}  // namespace

namespace {

// This only announces `output_size`: the caller must send exactly that many bytes after the text,
// or the reader looks for the next header in the wrong place.
void append_header(std::string& into, frame_kind kind, std::uint64_t index, std::string_view text,
                   std::size_t output_size) {
    into.push_back(static_cast<char>(kind));
    put(into, index);
    put(into, text.size());
    put(into, output_size);
    into.append(text);
}

}  // namespace

void append_frame(std::string& into, frame_kind kind, std::uint64_t index, std::string_view text) {
    append_header(into, kind, index, text, 0);
}

bool write_frame(const write_bytes& write, frame_kind kind, std::uint64_t index, std::string_view text,
                 const captured_output& output, std::string_view then) {
    const std::size_t total = output_size(output);
    std::string head;
    head.reserve(header_size + text.size() + (total < small_output ? total + then.size() : 0));
    append_header(head, kind, index, text, total);
    if (total < small_output) {
        for (const output_chunk& chunk : output.chunks()) head.append(chunk);
        head.append(then);
        return write(head.data(), head.size());
    }
    if (!write(head.data(), head.size())) return false;
    for (const output_chunk& chunk : output.chunks()) {
        if (!write(chunk.data(), chunk.size())) return false;
    }
    return then.empty() || write(then.data(), then.size());
}

// Gives exactly `size` bytes or returns false, by which time some may already have been consumed.
bool frame_reader::fill(char* into, std::size_t size) {
    // What is buffered first, then straight from the channel: a large output
    // goes into its chunk without a stop on the way.
    const std::size_t from_buffer = std::min(size, buffered_.size() - start_);
    std::memcpy(into, buffered_.data() + start_, from_buffer);
    start_ += from_buffer;
    into += from_buffer;
    size -= from_buffer;
    if (size == 0) return true;
    // The buffer is used up here. With 10 KiB buffered and 100 KiB asked for, the remaining 90 KiB
    // are read directly into `into`.
    if (size >= small_output) {
        while (size > 0) {
            const std::size_t got = read_(into, size);
            if (got == 0) return false;
            into += got;
            size -= got;
        }
        return true;
    }
    buffered_.resize(small_output);
    start_ = 0;
    std::size_t have = 0;
    while (have < size) {
        const std::size_t got = read_(buffered_.data() + have, buffered_.size() - have);
        if (got == 0) return false;
        have += got;
    }
    // Trimmed to what arrived, since has_buffered() compares `start_` with this size.
    buffered_.resize(have);
    std::memcpy(into, buffered_.data(), size);
    start_ = size;
    return true;
}

std::optional<frame> frame_reader::next() {
    char head[header_size];
    if (!fill(head, sizeof head)) return std::nullopt;
    frame received;
    received.kind = static_cast<frame_kind>(head[0]);
    // The kind is byte 0, so the index starts at 1, the text size at 9 and the output size at 17.
    received.index = get(head + 1);
    received.text.resize(get(head + 9));
    if (!received.text.empty() && !fill(received.text.data(), received.text.size())) return std::nullopt;
    std::size_t left = get(head + 17);
    std::vector<output_chunk> chunks;
    while (left > 0) {
        const std::size_t piece = std::min(left, largest_output_chunk);
        output_chunk chunk;
        chunk.reserve(output_chunk_capacity(piece));
        chunk.resize(piece);
        if (!fill(chunk.data(), piece)) return std::nullopt;
        chunks.push_back(std::move(chunk));
        left -= piece;
    }
    received.output = captured_output(std::move(chunks));
    return received;
}

// `what` must hold no newline, as decoding ends it at the first one; the backtrace may hold
// several.
std::string encode(const crash_text& crash) {
    return std::string(crash.exited ? "1" : "0") + "\n" + crash.what + "\n" + crash.backtrace;
}

// "1\nabort\nf1\nf2" gives exited, "abort" and "f1\nf2"; an empty text gives false and two empty
// strings.
crash_text decode_crash(std::string_view text) {
    crash_text crash;
    crash.exited = text.starts_with('1');
    text.remove_prefix(std::min<std::size_t>(2, text.size()));
    const std::size_t end = text.find('\n');
    crash.what = std::string(text.substr(0, end));
    if (end != std::string_view::npos) crash.backtrace = std::string(text.substr(end + 1));
    return crash;
}

}  // namespace runner::worker_frames
