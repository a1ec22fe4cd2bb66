#include "worker_process.hpp"

#include <algorithm>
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

class worker_executor;

// A test sent to a worker, from its sending to its result.
struct sent_test {
    std::uint64_t order = 0;  // tests start in the order they were sent
    queued_test test;
    std::weak_ptr<test_events> events;
    bool started = false;
    clock::time_point started_at;
    captured_output streamed;                  // sent while it runs: its output begins with these
    std::optional<frame> so_far;               // asked for at the time limit or an interruption
    std::optional<clock::time_point> stop_by;  // past its time limit: ended by then
    bool asked = false;                        // an interruption waits for its output so far
    // Its result arrived while an interruption waited for its output so
    // far: the output, kept for that wait, which lets the test go.
    std::optional<captured_output> result_output;
};

// What a test's ending hands back to the scheduler.
struct delivery {
    std::weak_ptr<test_events> events;
    std::size_t index = 0;
    completed_test done;
};

void deliver(delivery ending) {
    if (const std::shared_ptr<test_events> events = ending.events.lock()) {
        std::vector<test_event> told;
        told.push_back({ending.index, std::move(ending.done)});
        events->tell(std::move(told));
    }
}

// The events that the frames of one read tell, told together.
class event_batch {
public:
    void add(const std::weak_ptr<test_events>& to, test_event event) {
        std::shared_ptr<test_events> events = to.lock();
        if (!events) return;
        if (events != events_) tell();
        events_ = std::move(events);
        told_.push_back(std::move(event));
    }
    void tell() {
        if (!told_.empty() && events_) events_->tell(std::exchange(told_, {}));
        told_.clear();
    }

private:
    std::shared_ptr<test_events> events_;
    std::vector<test_event> told_;
};

completed_test failure_of(const test_case& test, std::string note) {
    completed_test done;
    done.test = &test;
    done.result = {result_kind::failed_with_note, std::move(note)};
    return done;
}

// One worker process and the tests sent to it. Its state is under its
// executor's lock; only the channel's writes have a lock of their own, so
// that the reader never waits for a write.
class worker_process {
public:
    worker_process(worker_executor& owner, bool capture, std::size_t slots);
    ~worker_process() { join(); }
    worker_process(const worker_process&) = delete;
    worker_process& operator=(const worker_process&) = delete;

    // Under the executor's lock: the tests go out, in order, at the next flush().
    void take(std::vector<sent_test> tests);
    // Under the executor's lock: at most `count` of its tests run at once.
    void set_slots(std::size_t count) { worker_frames::append_frame(outbox_, frame_kind::slots, count); }
    // Writes what is waiting to go out. Not under the executor's lock.
    void flush();

    // Under the executor's lock (`guard`): the test past its time limit
    // sends its output so far, then the worker is ended; no test starts in
    // it meanwhile. False when it holds no such running test.
    bool stop_for_time_limit(std::size_t index);
    // The output so far of a running test, for an interrupted run; waits a
    // bounded time on `guard`.
    std::optional<captured_output> output_so_far(std::size_t index, std::unique_lock<std::mutex>& guard);
    bool holds(std::size_t index) const { return slots_.contains(index); }
    // Waits on `guard`, a bounded time, until what the worker sent before
    // an echo it is asked for now has been read.
    void catch_up(std::unique_lock<std::mutex>& guard);

    // Closes its commands and waits until it has ended; what its shared
    // tear-downs told. Not under the executor's lock.
    shared_tear_down end();
    void join();
    bool done() const { return done_; }  // under the executor's lock: its threads have ended

private:
    void read_frames();
    void drain_output();
    void wait_out_patience(clock::time_point by);
    // On the reader, once the worker has ended: what becomes of each test
    // that was sent to it and did not end there.
    void ended();

    worker_executor& owner_;
    std::unique_ptr<os::isolated_child> child_;
    std::thread reader_;
    std::thread drain_;
    std::thread patience_;
    std::mutex write_lock_;
    bool commands_closed_ = false;  // under write_lock_

    // Under the executor's lock.
    std::string outbox_;
    std::map<std::size_t, sent_test> slots_;
    std::optional<frame> last_words_;
    std::optional<frame> torn_down_;
    bool leaked_ = false;
    bool ended_ = false;
    bool retired_ = false;  // being ended by the run
    bool ran_a_test_ = false;  // told that a test started
    bool done_ = false;
    std::uint64_t echoes_asked_ = 0;
    std::uint64_t echoes_heard_ = 0;
    std::condition_variable changed_;  // an output so far arrived, or the worker ended
};

// How many workers in a row may end before running a test until the run
// starts no more, and what the tests they would have run then fail with.
constexpr std::size_t workers_that_ran_nothing = 2;
constexpr std::string_view worker_ran_nothing_note =
    "the test's process could not be started: the worker process ended before it ran a test";

// The executor: the scheduler hands tests ahead to the current worker,
// which starts each as soon as a slot is free; a new worker takes over
// the tests of one that has gone down.
class worker_executor final : public executor, public std::enable_shared_from_this<worker_executor> {
public:
    worker_executor(isolation_options isolation, bool capture) : isolation_(isolation), capture_(capture) {}

    ~worker_executor() override {
        // Without finish() (the run stopped by an error): its threads end here.
        static_cast<void>(finish());
    }

    bool tells_starts() const override { return true; }
    std::size_t lookahead(std::size_t concurrency) const override {
        return std::max<std::size_t>(2 * concurrency, 16);
    }

    void submit(std::vector<queued_test> tests, std::size_t concurrency,
                const std::shared_ptr<test_events>& events) override {
        for (const queued_test& test : tests) attach(test);
        std::vector<sent_test> sent;
        sent.reserve(tests.size());
        for (queued_test& test : tests) {
            sent_test entry;
            entry.test = std::move(test);
            entry.events = events;
            sent.push_back(std::move(entry));
        }
        reap_ended();
        std::shared_ptr<worker_process> worker;
        std::vector<delivery> failed;
        {
            const std::lock_guard guard(lock_);
            concurrency_ = concurrency;
            if (finished_) return;
            worker = hand_to_worker(std::move(sent));
            failed = take_failed();
        }
        for (delivery& ending : failed) deliver(std::move(ending));
        if (worker) worker->flush();
    }

    shared_tear_down finish() override {
        std::shared_ptr<worker_process> last;
        std::vector<std::shared_ptr<worker_process>> ended;
        {
            const std::lock_guard guard(lock_);
            finished_ = true;
            last = std::move(current_);
            ended = std::move(ended_);
        }
        shared_tear_down told = last ? last->end() : shared_tear_down{};
        for (const auto& worker : ended) worker->join();
        // Tests run alone may have used the fork server.
        os::stop_fork_server();
        return told;
    }

    // Under lock_: `tests` go to the current worker (a new one when there
    // is none); those that cannot are failed. The worker to flush, if any.
    std::shared_ptr<worker_process> hand_to_worker(std::vector<sent_test> tests) {
        if (tests.empty()) return nullptr;
        if (!current_ && unstarted_in_a_row_ >= workers_that_ran_nothing) {
            for (sent_test& test : tests) {
                failed_.push_back(
                    {test.events, test.test.index, failure_of(*test.test.test, std::string(worker_ran_nothing_note))});
            }
            return nullptr;
        }
        if (!current_) {
            try {
                current_ = std::make_shared<worker_process>(*this, capture_, free_slots());
            } catch (const std::system_error& error) {
                const std::string note = format("the test's process could not be started: {}", debug(error.code()));
                for (sent_test& test : tests) failed_.push_back({test.events, test.test.index, failure_of(*test.test.test, note)});
                return nullptr;
            }
        }
        current_->take(std::move(tests));
        return current_;
    }

    // Under lock_, from a worker's reader once it has ended: it is no
    // longer the current one; `again` go to the next worker, `alone` each
    // to a process of its own. The worker to flush, if any.
    std::shared_ptr<worker_process> worker_ended(worker_process& worker, std::vector<sent_test> again,
                                                 std::vector<sent_test> alone, bool ran_a_test) {
        if (current_.get() == &worker) ended_.push_back(std::move(current_));
        // A worker that ends before it runs anything would end so again:
        // after a second one, no more are started.
        unstarted_in_a_row_ = ran_a_test ? 0 : unstarted_in_a_row_ + 1;
        // Once the run has finished, nothing is reported any more.
        if (finished_) return nullptr;
        for (sent_test& test : alone) run_alone(std::move(test));
        return hand_to_worker(std::move(again));
    }

    // Endings that could not even be sent: delivered outside lock_.
    std::vector<delivery> take_failed() { return std::exchange(failed_, {}); }

    std::mutex lock_;

private:
    std::size_t free_slots() const { return concurrency_ > alone_ ? concurrency_ - alone_ : 0; }

    // The runner's thread stops or asks a test through its control,
    // wherever the test runs now.
    void attach(const queued_test& test) {
        const std::weak_ptr<worker_executor> self = weak_from_this();
        const std::size_t index = test.index;
        test.control->attach(
            [self, index] {
                if (const auto owner = self.lock()) owner->stop_for_time_limit(index);
            },
            [self, index]() -> std::optional<captured_output> {
                if (const auto owner = self.lock()) return owner->output_so_far(index);
                return std::nullopt;
            });
    }

    void catch_up() override {
        std::shared_ptr<worker_process> worker;
        std::unique_lock guard(lock_);
        if (!current_) return;
        worker = current_;
        worker->catch_up(guard);
        guard.unlock();
    }

    void stop_for_time_limit(std::size_t index) {
        std::shared_ptr<worker_process> worker;
        {
            const std::lock_guard guard(lock_);
            if (!current_ || !current_->stop_for_time_limit(index)) return;
            worker = current_;
        }
        worker->flush();
    }

    std::optional<captured_output> output_so_far(std::size_t index) {
        std::shared_ptr<worker_process> worker;
        std::optional<captured_output> output;
        {
            std::unique_lock guard(lock_);
            if (!current_ || !current_->holds(index)) return std::nullopt;
            worker = current_;
            output = worker->output_so_far(index, guard);
        }
        return output;
    }

    // Under lock_: the test runs in a process of its own, which takes one
    // of the run's slots from the worker meanwhile.
    void run_alone(sent_test test) {
        ++alone_;
        if (current_) current_->set_slots(free_slots());
        try {
            std::thread([self = shared_from_this(), test = std::move(test)] {
                delivery ending{test.events, test.test.index,
                                run_isolated(*test.test.test, test.test.buffer, self->isolation_, *test.test.control)};
                deliver(std::move(ending));
                std::shared_ptr<worker_process> worker;
                {
                    const std::lock_guard guard(self->lock_);
                    --self->alone_;
                    worker = self->current_;
                    if (worker) worker->set_slots(self->free_slots());
                }
                if (worker) worker->flush();
            }).detach();
        } catch (const std::system_error& error) {
            --alone_;
            failed_.push_back({test.events, test.test.index,
                               failure_of(*test.test.test, format("failed to spawn thread: {}", debug(error.code())))});
        }
    }

    // The threads of workers that have ended are joined on the way.
    void reap_ended() {
        std::vector<std::shared_ptr<worker_process>> done;
        {
            const std::lock_guard guard(lock_);
            const auto split = std::stable_partition(ended_.begin(), ended_.end(),
                                                     [](const auto& worker) { return !worker->done(); });
            done.assign(std::make_move_iterator(split), std::make_move_iterator(ended_.end()));
            ended_.erase(split, ended_.end());
        }
        for (const auto& worker : done) worker->join();
    }

    const isolation_options isolation_;
    const bool capture_;
    // Under lock_.
    std::shared_ptr<worker_process> current_;
    std::vector<std::shared_ptr<worker_process>> ended_;
    std::vector<delivery> failed_;
    std::size_t concurrency_ = 1;
    std::size_t alone_ = 0;  // tests running in a process of their own
    std::size_t unstarted_in_a_row_ = 0;  // workers that ended before running a test
    std::uint64_t next_order_ = 0;
    bool finished_ = false;

    friend class worker_process;
};

worker_process::worker_process(worker_executor& owner, bool capture, std::size_t slots) : owner_(owner) {
    os::isolated_child::settings how = test_process_settings(capture);
    how.added.emplace_back(env_name(env_id::worker_capture), capture ? "1" : "0");
    how.command_setting = env_name(env_id::worker_commands);
    child_ = os::isolated_child::start(how);
    set_slots(slots);
    try {
        reader_ = std::thread([this] { read_frames(); });
        if (capture) drain_ = std::thread([this] { drain_output(); });
    } catch (...) {
        child_->stop();
        if (reader_.joinable()) reader_.join();
        throw;
    }
}

void worker_process::take(std::vector<sent_test> tests) {
    for (sent_test& test : tests) {
        test.order = owner_.next_order_++;
        const std::size_t index = test.test.index;
        worker_frames::append_frame(outbox_, frame_kind::run, index, test.test.test->name);
        // A test sent again after its worker went down starts afresh.
        test.started = false;
        test.streamed = {};
        slots_.insert_or_assign(index, std::move(test));
    }
}

void worker_process::flush() {
    const std::lock_guard writing(write_lock_);
    std::string out;
    {
        const std::lock_guard guard(owner_.lock_);
        out.swap(outbox_);
    }
    // A worker that can no longer read has ended or is ending: the reader
    // learns it and settles every test sent to it.
    if (!out.empty() && !commands_closed_) static_cast<void>(child_->write_commands(out.data(), out.size()));
}

bool worker_process::stop_for_time_limit(std::size_t index) {
    auto found = slots_.find(index);
    if (found == slots_.end() || !found->second.started || found->second.stop_by || ended_) return false;
    const clock::time_point by = clock::now() + output_patience;
    found->second.stop_by = by;
    retired_ = true;
    worker_frames::append_frame(outbox_, frame_kind::so_far, index, "time limit");
    if (!patience_.joinable()) {
        try {
            patience_ = std::thread([this, by] { wait_out_patience(by); });
        } catch (const std::system_error&) {
            // Without a thread to wait, the worker is ended at once.
            child_->stop();
        }
    }
    return true;
}

void worker_process::wait_out_patience(clock::time_point by) {
    std::unique_lock guard(owner_.lock_);
    if (changed_.wait_until(guard, by, [this] { return ended_; })) return;
    guard.unlock();
    child_->stop();
}

std::optional<captured_output> worker_process::output_so_far(std::size_t index, std::unique_lock<std::mutex>& guard) {
    slots_.at(index).asked = true;
    worker_frames::append_frame(outbox_, frame_kind::so_far, index);
    guard.unlock();
    flush();
    guard.lock();
    const auto answered = [&] {
        const auto found = slots_.find(index);
        return ended_ || found == slots_.end() || found->second.so_far || found->second.result_output;
    };
    changed_.wait_until(guard, clock::now() + output_patience, answered);
    const auto found = slots_.find(index);
    if (found == slots_.end()) return std::nullopt;
    if (found->second.result_output) {
        std::optional<captured_output> output = std::move(found->second.result_output);
        slots_.erase(found);
        return output;
    }
    found->second.asked = false;
    if (found->second.so_far) return std::exchange(found->second.so_far, std::nullopt)->output;
    return std::nullopt;
}

void worker_process::catch_up(std::unique_lock<std::mutex>& guard) {
    const std::uint64_t wanted = ++echoes_asked_;
    worker_frames::append_frame(outbox_, frame_kind::echo, wanted);
    guard.unlock();
    flush();
    guard.lock();
    changed_.wait_until(guard, clock::now() + output_patience, [&] { return ended_ || echoes_heard_ >= wanted; });
}

void worker_process::read_frames() {
    worker_frames::frame_reader frames(
        [this](char* into, std::size_t size) { return child_->read_verdict_part(into, size); });
    event_batch batch;
    for (;;) {
        // What has arrived is told before the reader waits for more.
        if (!frames.has_buffered()) batch.tell();
        std::optional<frame> received = frames.next();
        if (!received) break;
        const auto index = static_cast<std::size_t>(received->index);
        // What came before an echo is told before it is heard.
        if (received->kind == frame_kind::echo) batch.tell();
        if (received->kind == frame_kind::result) {
            std::weak_ptr<test_events> events;
            const test_case* test = nullptr;
            {
                const std::lock_guard guard(owner_.lock_);
                auto found = slots_.find(index);
                if (found == slots_.end()) continue;
                events = found->second.events;
                test = found->second.test.test;
                captured_output all = std::move(found->second.streamed);
                all.append(std::move(received->output));
                received->output = std::move(all);
                if (found->second.asked) {
                    found->second.result_output = received->output;
                    changed_.notify_all();
                } else {
                    slots_.erase(found);
                }
            }
            const test_case& which = *test;
            const std::optional<body_outcome> outcome = decode_verdict(received->text);
            completed_test done;
            if (!outcome) {
                done = failure_of(which, "the test's process sent a result that cannot be read");
            } else {
                done.test = &which;
                done.result = judge(which, *outcome);
                done.exec_time = outcome->time;
                done.output = std::move(received->output);
            }
            batch.add(events, {index, std::move(done)});
            continue;
        }
        bool stop = false;
        bool flush_after = false;
        {
            const std::lock_guard guard(owner_.lock_);
            auto found = slots_.find(index);
            if (received->kind == frame_kind::started) {
                if (found != slots_.end()) {
                    found->second.started = true;
                    found->second.started_at = clock::now();
                    ran_a_test_ = true;
                    batch.add(found->second.events, {index, std::nullopt});
                    // Its time ran out while it waited to start again here.
                    if (found->second.test.control->stopped_for_time_limit()) flush_after = stop_for_time_limit(index);
                }
            } else if (received->kind == frame_kind::leaked) {
                leaked_ = true;
            } else if (received->kind == frame_kind::torn_down) {
                torn_down_ = std::move(*received);
            } else if (received->kind == frame_kind::stray) {
                keep_unattributed_output(received->text);
            } else if (received->kind == frame_kind::crash) {
                last_words_ = std::move(*received);
            } else if (received->kind == frame_kind::echo) {
                echoes_heard_ = received->index;
                changed_.notify_all();
            } else if (found != slots_.end() && received->kind == frame_kind::chunk) {
                found->second.streamed.append(std::move(received->output));
            } else if (found != slots_.end() && received->kind == frame_kind::output) {
                // The test is ending: what it streamed goes with this.
                captured_output all = std::move(found->second.streamed);
                all.append(std::move(received->output));
                received->output = std::move(all);
                found->second.so_far = std::move(*received);
                stop = found->second.stop_by.has_value();
                changed_.notify_all();
            }
        }
        if (stop) child_->stop();
        if (flush_after) flush();
    }
    batch.tell();
    child_->wait();
    ended();
}

void worker_process::ended() {
    std::vector<sent_test> again;
    std::vector<sent_test> alone;
    std::vector<delivery> endings;
    std::shared_ptr<worker_process> next;
    {
        const std::lock_guard guard(owner_.lock_);
        ended_ = true;
        changed_.notify_all();
        std::vector<sent_test> sent;
        for (auto& [index, test] : slots_) {
            // Its output went to an interruption's wait, which reports it.
            if (!test.result_output) sent.push_back(std::move(test));
        }
        slots_.clear();
        std::sort(sent.begin(), sent.end(), [](const sent_test& a, const sent_test& b) { return a.order < b.order; });
        const std::optional<worker_frames::crash_text> crash =
            last_words_ ? std::optional(worker_frames::decode_crash(last_words_->text)) : std::nullopt;
        for (sent_test& test : sent) {
            const std::size_t index = test.test.index;
            const test_case& which = *test.test.test;
            // It never ran: the next worker runs it in its turn.
            if (!test.started) {
                again.push_back(std::move(test));
                continue;
            }
            const auto ran_for = std::chrono::duration<double>(clock::now() - test.started_at);
            if (test.stop_by) {
                completed_test done = failure_of(
                    which, time_limit_note(time_limit_of(which, owner_.isolation_).value_or(std::chrono::milliseconds(0))));
                done.exec_time = ran_for;
                if (test.so_far) done.output = std::move(test.so_far->output);
                endings.push_back({test.events, index, std::move(done)});
            } else if (last_words_ && last_words_->index == index && !crash->exited) {
                completed_test done = failure_of(which, crashed_note(crash->what));
                done.exec_time = ran_for;
                done.output = std::move(test.streamed);
                done.output.append(std::move(last_words_->output));
                if (!crash->backtrace.empty()) done.output += crash_backtrace_section(which.name, crash->what, crash->backtrace);
                endings.push_back({test.events, index, std::move(done)});
            } else if (last_words_ ? last_words_->index != worker_frames::no_test && last_words_->index != index
                                   : retired_) {
                // Beside the test that took the worker down, or ended with
                // it for another's time limit: run again.
                again.push_back(std::move(test));
            } else {
                // No test named (or the test exited, whose status only a
                // process of its own tells).
                alone.push_back(std::move(test));
            }
        }
        next = owner_.worker_ended(*this, std::move(again), std::move(alone), ran_a_test_);
        for (delivery& failed : owner_.take_failed()) endings.push_back(std::move(failed));
        // Once the run has finished, nothing is reported any more.
        if (owner_.finished_) endings.clear();
    }
    for (delivery& ending : endings) deliver(std::move(ending));
    if (next) next->flush();
    const std::lock_guard guard(owner_.lock_);
    done_ = true;
}

// What reaches the worker's own standard streams (not its tests': those
// it captures) goes to this process's error stream.
void worker_process::drain_output() {
    std::vector<char> piece(std::size_t{1} << 16);
    while (const std::size_t got = child_->read_output(piece.data(), piece.size())) {
        write_flushed(runner_error_stream(), std::string_view(piece.data(), got));
    }
}

shared_tear_down worker_process::end() {
    {
        const std::lock_guard writing(write_lock_);
        commands_closed_ = true;
        child_->close_commands();
    }
    join();
    shared_tear_down told;
    const std::lock_guard guard(owner_.lock_);
    told.leaked = std::exchange(leaked_, false);
    if (!torn_down_) return told;
    told.output = torn_down_->output.joined();
    for (std::size_t at = 0, end = 0; (end = torn_down_->text.find('\n', at)) != std::string::npos; at = end + 1) {
        told.failures.push_back(torn_down_->text.substr(at, end - at));
    }
    torn_down_.reset();
    return told;
}

void worker_process::join() {
    if (reader_.joinable()) reader_.join();
    if (drain_.joinable()) drain_.join();
    if (patience_.joinable()) patience_.join();
}

}  // namespace

std::shared_ptr<executor> make_worker_executor(const isolation_options& isolation, bool capture) {
    return std::make_shared<worker_executor>(isolation, capture);
}

}  // namespace runner
