#include "stray_output.hpp"

#include <algorithm>
#include <memory>
#include <thread>
#include <utility>

namespace runner {

void stray_output::start() {
    std::thread([this] { drain(); }).detach();
}

std::uint64_t stray_output::enter(std::shared_ptr<detail::capture_buffer> buffer) {
    std::lock_guard lock(mutex_);
    const std::uint64_t id = next_id_++;
    running_.emplace(id, std::move(buffer));
    return id;
}

void stray_output::leave(std::uint64_t id) {
    // C stdio may still hold some of the test's bytes.
    std::fflush(c_stdout_);
    std::fflush(stderr);
    std::unique_lock lock(mutex_);
    settle(lock);
    running_.erase(id);
}

void stray_output::settle() {
    std::unique_lock lock(mutex_);
    settle(lock);
}

void stray_output::settle(std::unique_lock<std::mutex>& lock) {
    if (broken_) return;
    // Bytes written before this call are in the pipe, in the drain's hands
    // or delivered: checked in that order, since they pass that way.
    // The drain raises in_hand_ before its read takes bytes out of the pipe,
    // so an empty pipe and a lowered flag, read in this order, mean nothing is
    // owed.
    if (pipe_->waiting() == 0 && !in_hand_.load(std::memory_order_seq_cst)) return;
    const std::uint64_t request = ++sync_requests_;
    pipe_->request_sync();
    synced_changed_.wait(lock, [&] { return broken_ || synced_ >= request; });
}

void stray_output::keep_unattributed(std::string_view bytes) {
    const std::lock_guard lock(mutex_);
    unattributed_.append(bytes);
}

std::string stray_output::take_unattributed() {
    std::lock_guard lock(mutex_);
    return std::exchange(unattributed_, {});
}

void stray_output::drain() {
    // As much as the pipe holds, so that one read takes all that waits.
    const std::size_t chunk_size = pipe_->capacity();
    const std::unique_ptr<char[]> chunk = std::make_unique_for_overwrite<char[]>(chunk_size);
    // The sync round under way: the requests it answers, and how many
    // bytes of those that were in the pipe when it began are still unread.
    std::uint64_t answering = 0;
    std::size_t owed = 0;
    for (;;) {
        const os::std_stream_pipe::arrival got = pipe_->read(chunk.get(), chunk_size, in_hand_);
        std::unique_lock lock(mutex_);
        if (got.broken) {
            broken_ = true;
            synced_changed_.notify_all();
            return;
        }
        deliver(std::string_view(chunk.get(), got.count));
        in_hand_.store(false);
        owed -= std::min(owed, got.count);
        if (got.sync) {
            // Every request counted now was made after its test's last
            // write: what is in the pipe from here on covers those bytes.
            answering = sync_requests_;
            lock.unlock();
            owed = pipe_->waiting();
            lock.lock();
        }
        if (owed == 0 && synced_ < answering) {
            synced_ = answering;
            synced_changed_.notify_all();
        }
    }
}

// Gives `bytes` to the one running test, or keeps them as unattributed
// (mutex_ held).
void stray_output::deliver(std::string_view bytes) {
    if (bytes.empty()) return;
    if (running_.size() == 1) {
        running_.begin()->second->append(bytes);
    } else {
        unattributed_.append(bytes);
    }
}

}  // namespace runner
