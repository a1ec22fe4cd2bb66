#include "worker_process.hpp"

#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>
#include <thread>
#include <utility>
#include <vector>

#include "c_stream.hpp"
#include "capture_internal.hpp"
#include "crash.hpp"
#include "fork_server.hpp"
#include "settings/env_id.hpp"
#include "isolated_child.hpp"
#include "runner/debug.hpp"
#include "runner/format.hpp"
#include "worker_frames.hpp"

namespace runner {
namespace {

using clock = std::chrono::steady_clock;
using worker_frames::frame;
using worker_frames::frame_kind;

// How long a worker has to send the output so far of a test past its time
// limit before it is ended without.
constexpr std::chrono::seconds output_patience{5};

// How a test sent to a worker ended, from its worker thread's view.
struct ending {
    enum class kind {
        finished,     // the worker sent its result
        timed_out,    // past its time limit: the worker was ended
        crashed,      // it took the worker down, and the worker said so
        run_again,    // the worker went down for another test: run it in the next
        run_alone,    // the worker went down and named no test, or the test exited
    };
    kind how = kind::finished;
    frame received;  // the result, the output so far, or the worker's last words
};

class worker_process : public std::enable_shared_from_this<worker_process> {
public:
    explicit worker_process(bool capture) {
        os::isolated_child::settings how = test_process_settings(capture);
        how.added.emplace_back(env_name(env_id::worker_capture), capture ? "1" : "0");
        how.command_setting = env_name(env_id::worker_commands);
        child_ = os::isolated_child::start(how);
        try {
            reader_ = std::thread([this] { read_frames(); });
            if (capture) drain_ = std::thread([this] { drain_output(); });
        } catch (...) {
            child_->stop();
            if (reader_.joinable()) reader_.join();
            throw;
        }
    }

    ~worker_process() { end(); }

    // Ends the worker, which ends when its commands do; what its shared
    // tear-downs told.
    shared_tear_down end() {
        child_->close_commands();
        if (reader_.joinable()) reader_.join();
        if (drain_.joinable()) drain_.join();
        shared_tear_down told;
        const std::lock_guard guard(lock_);
        told.leaked = std::exchange(leaked_, false);
        if (!torn_down_) return told;
        told.output = torn_down_->output.joined();
        for (std::size_t at = 0, end = 0; (end = torn_down_->text.find('\n', at)) != std::string::npos; at = end + 1) {
            told.failures.push_back(torn_down_->text.substr(at, end - at));
        }
        torn_down_.reset();
        return told;
    }
    worker_process(const worker_process&) = delete;
    worker_process& operator=(const worker_process&) = delete;

    // Whether new tests may go to this worker.
    bool usable() {
        const std::lock_guard guard(lock_);
        return !ended_ && !retired_;
    }

    // Sends tests[index] and waits until it ends, one way or another.
    ending run(std::size_t index, std::string_view name, isolated_test_control& control) {
        {
            const std::lock_guard guard(lock_);
            slots_[index];
        }
        control.attach([self = shared_from_this(), index] { self->stop_for_time_limit(index); },
                       [self = shared_from_this(), index] { return self->output_so_far(index); });
        struct detach_at_end {
            isolated_test_control& control;
            ~detach_at_end() { control.detach(); }
        } detach{control};
        send(frame_kind::run, index, name);

        std::unique_lock guard(lock_);
        for (;;) {
            sent_test& slot = slots_.at(index);
            if (slot.result) return finish(index, {ending::kind::finished, std::move(*slot.result)});
            if (slot.stop_by && (slot.so_far || ended_ || clock::now() >= *slot.stop_by)) {
                retired_ = true;
                ending timed{ending::kind::timed_out, slot.so_far ? std::move(*slot.so_far) : frame{}};
                guard.unlock();
                child_->stop();
                guard.lock();
                return finish(index, std::move(timed));
            }
            if (ended_) return finish(index, after_the_end(index));
            if (slot.stop_by) {
                slot.changed.wait_until(guard, *slot.stop_by);
            } else {
                slot.changed.wait(guard);
            }
        }
    }

private:
    struct sent_test {
        std::condition_variable changed;  // its thread waits on it
        std::optional<frame> result;
        std::optional<frame> so_far;            // asked for at the time limit
        std::optional<clock::time_point> stop_by;  // past its time limit: ended by then
    };

    // Under lock_: the slot is done with.
    ending finish(std::size_t index, ending how) {
        slots_.erase(index);
        return how;
    }

    // Under lock_, once the worker has ended without a result for tests[index].
    ending after_the_end(std::size_t index) {
        if (last_words_) {
            const worker_frames::crash_text crash = worker_frames::decode_crash(last_words_->text);
            if (last_words_->index == worker_frames::no_test) return {ending::kind::run_alone, {}};
            if (last_words_->index != index) return {ending::kind::run_again, {}};
            if (crash.exited) return {ending::kind::run_alone, {}};
            return {ending::kind::crashed, *last_words_};
        }
        // Ended for another test's time limit, or by the run.
        if (retired_) return {ending::kind::run_again, {}};
        return {ending::kind::run_alone, {}};
    }

    // From the runner's thread.
    void stop_for_time_limit(std::size_t index) {
        {
            const std::lock_guard guard(lock_);
            auto found = slots_.find(index);
            if (found == slots_.end() || found->second.stop_by) return;
            found->second.stop_by = clock::now() + output_patience;
            found->second.changed.notify_all();
            retired_ = true;
        }
        send(frame_kind::so_far, index, "time limit");
    }

    // From the runner's thread, when the run is interrupted: asks the
    // worker and waits, a bounded time.
    std::optional<captured_output> output_so_far(std::size_t index) {
        send(frame_kind::so_far, index, {});
        std::unique_lock guard(lock_);
        const auto by = clock::now() + output_patience;
        so_far_arrived_.wait_until(guard, by, [&] {
            auto found = slots_.find(index);
            return ended_ || found == slots_.end() || found->second.so_far || found->second.result;
        });
        auto found = slots_.find(index);
        if (found == slots_.end()) return std::nullopt;
        if (found->second.so_far) return std::exchange(found->second.so_far, std::nullopt)->output;
        if (found->second.result) return found->second.result->output;
        return std::nullopt;
    }

    void send(frame_kind kind, std::size_t index, std::string_view text) {
        const std::lock_guard guard(write_lock_);
        // A worker that can no longer read has ended or is ending: the reader
        // learns it and wakes every test sent to it.
        static_cast<void>(worker_frames::write_frame(
            [this](const char* data, std::size_t size) { return child_->write_commands(data, size); }, kind, index,
            text));
    }

    void read_frames() {
        worker_frames::frame_reader frames(
            [this](char* into, std::size_t size) { return child_->read_verdict_part(into, size); });
        while (std::optional<frame> received = frames.next()) {
            {
                const std::lock_guard guard(lock_);
                auto found = slots_.find(static_cast<std::size_t>(received->index));
                if (received->kind == frame_kind::leaked) {
                    leaked_ = true;
                } else if (received->kind == frame_kind::torn_down) {
                    torn_down_ = std::move(*received);
                } else if (received->kind == frame_kind::stray) {
                    keep_unattributed_output(received->text);
                } else if (received->kind == frame_kind::crash) {
                    last_words_ = std::move(*received);
                } else if (found != slots_.end() && received->kind == frame_kind::result) {
                    found->second.result = std::move(*received);
                    // Only the test's own thread wakes (and an interruption's
                    // wait for its output, if any).
                    found->second.changed.notify_all();
                    so_far_arrived_.notify_all();
                } else if (found != slots_.end() && received->kind == frame_kind::output) {
                    found->second.so_far = std::move(*received);
                    found->second.changed.notify_all();
                    so_far_arrived_.notify_all();
                }
            }
        }
        child_->wait();
        {
            const std::lock_guard guard(lock_);
            ended_ = true;
            for (auto& [index, slot] : slots_) slot.changed.notify_all();
        }
        so_far_arrived_.notify_all();
    }

    // What reaches the worker's own standard streams (not its tests': those
    // it captures) goes to this process's error stream.
    void drain_output() {
        std::vector<char> piece(std::size_t{1} << 16);
        while (const std::size_t got = child_->read_output(piece.data(), piece.size())) {
            write_flushed(runner_error_stream(), std::string_view(piece.data(), got));
        }
    }

    std::unique_ptr<os::isolated_child> child_;
    std::thread reader_;
    std::thread drain_;
    std::mutex write_lock_;
    std::mutex lock_;
    std::condition_variable so_far_arrived_;  // for output_so_far()
    std::map<std::size_t, sent_test> slots_;
    std::optional<frame> last_words_;
    std::optional<frame> torn_down_;
    bool leaked_ = false;
    bool ended_ = false;
    bool retired_ = false;  // being ended by the run
};

// The executor: every worker thread of the scheduler sends its test to the
// current worker, and a new worker replaces one that has gone down.
class worker_executor final : public executor {
public:
    worker_executor(isolation_options isolation, bool capture) : isolation_(isolation), capture_(capture) {}

    completed_test run(const test_case& test, std::size_t index, const std::shared_ptr<detail::capture_buffer>& buffer,
                       isolated_test_control& control) override {
        completed_test done;
        done.test = &test;
        const auto start = clock::now();
        for (;;) {
            std::shared_ptr<worker_process> worker;
            try {
                worker = current();
                if (!worker) {
                    done.result = {result_kind::failed_with_note, "the run ended before the test did"};
                    return done;
                }
            } catch (const std::system_error& error) {
                done.result = {result_kind::failed_with_note,
                               format("the test's process could not be started: {}", debug(error.code()))};
                return done;
            }
            ending how = worker->run(index, test.name, control);
            worker.reset();
            switch (how.how) {
                case ending::kind::finished: {
                    const std::optional<body_outcome> outcome = decode_verdict(how.received.text);
                    if (!outcome) {
                        done.result = {result_kind::failed_with_note, "the test's process sent a result that cannot be read"};
                        return done;
                    }
                    done.result = judge(test, *outcome);
                    done.exec_time = outcome->time;
                    done.output = std::move(how.received.output);
                    return done;
                }
                case ending::kind::timed_out:
                    done.result = {result_kind::failed_with_note, time_limit_note(time_limit_of(test, isolation_).value_or(std::chrono::milliseconds(0)))};
                    done.exec_time = std::chrono::duration<double>(clock::now() - start);
                    done.output = std::move(how.received.output);
                    return done;
                case ending::kind::crashed: {
                    const worker_frames::crash_text crash = worker_frames::decode_crash(how.received.text);
                    done.result = {result_kind::failed_with_note, crashed_note(crash.what)};
                    done.exec_time = std::chrono::duration<double>(clock::now() - start);
                    done.output = std::move(how.received.output);
                    if (!crash.backtrace.empty()) {
                        done.output += crash_backtrace_section(test.name, crash.what, crash.backtrace);
                    }
                    return done;
                }
                case ending::kind::run_alone:
                    // Not once the run has ended (its worker ended with it).
                    if (has_finished()) {
                        done.result = {result_kind::failed_with_note, "the run ended before the test did"};
                        return done;
                    }
                    return run_isolated(test, buffer, isolation_, control);
                case ending::kind::run_again:
                    break;
            }
        }
    }

    shared_tear_down finish() override {
        std::shared_ptr<worker_process> last;
        {
            const std::lock_guard guard(lock_);
            finished_ = true;
            last = std::move(worker_);
        }
        shared_tear_down torn_down = last ? last->end() : shared_tear_down{};
        os::stop_fork_server();
        return torn_down;
    }

private:
    bool has_finished() {
        const std::lock_guard guard(lock_);
        return finished_;
    }

    // The worker that takes the next test; nothing once the run has finished.
    std::shared_ptr<worker_process> current() {
        const std::lock_guard guard(lock_);
        if (finished_) return nullptr;
        if (!worker_ || !worker_->usable()) worker_ = std::make_shared<worker_process>(capture_);
        return worker_;
    }

    const isolation_options isolation_;
    const bool capture_;
    std::mutex lock_;
    std::shared_ptr<worker_process> worker_;
    bool finished_ = false;
};

}  // namespace

std::shared_ptr<executor> make_worker_executor(const isolation_options& isolation, bool capture) {
    return std::make_shared<worker_executor>(isolation, capture);
}

}  // namespace runner
