// The worker process: this executable, started by the run to run the tests
// it sends, each on a thread of its own with its output captured, as the run
// itself would run them.

#include <cstdio>
#include <condition_variable>
#include <cstdlib>
#include <deque>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>
#include <thread>
#include <utility>
#include <vector>

#include "capture_internal.hpp"
#include "crash.hpp"
#include "sanitizer.hpp"
#include "settings/env_id.hpp"
#include "shared_fixture_internal.hpp"
#include "executor.hpp"
#include "exit_status.hpp"
#include "failure_report.hpp"
#include "isolated_child.hpp"
#include "os/process.hpp"
#include "os/threads.hpp"
#include "runner/early_exit.hpp"
#include "runner/debug.hpp"
#include "runner/format.hpp"
#include "test_body.hpp"
#include "os/test_thread.hpp"
#include "worker_frames.hpp"

namespace runner {
namespace {

using worker_frames::frame;
using worker_frames::frame_kind;

// Chunks of a test's output that hold this much or more go to the run while
// the test runs (a small output goes with its result).
constexpr std::size_t streamed_chunk = std::size_t{512} << 10;

// Lives until the process ends: detached test threads and the crash
// watcher use it.
struct worker {
    worker(os::child_channel into, os::child_channel from, bool capture_on)
        : results(std::move(into)), commands(std::move(from)), capture(capture_on) {}

    const os::child_channel results;
    const os::child_channel commands;
    const bool capture;
    std::map<std::string_view, const test_case*> tests;
    std::map<std::uint64_t, std::string_view> names;  // of the tests sent, by index (the main thread's)

    // What the tests running now write into, and the threads they run on.
    struct running_test {
        std::shared_ptr<detail::capture_buffer> buffer;
        os::thread_token thread = 0;
    };
    std::mutex lock;
    std::map<std::uint64_t, running_test> running;

    // The tests sent, in order, that have not started: each starts as soon
    // as fewer than `slots` run (`busy`), unless the run has asked for no
    // more (`held`: a time limit, or the end of its commands).
    struct queued_test {
        std::uint64_t index = 0;
        const test_case* test = nullptr;  // nothing for a name this executable lacks
        std::string unknown_name;
    };
    std::deque<queued_test> queue;
    std::size_t slots = 1;
    std::size_t busy = 0;
    bool held = false;

    std::mutex write_lock;

    // A large output goes to the run while its test writes on: each chunk
    // of it that is full is queued here, in order, and a thread of its own
    // writes it, so that the test's writes and the channel overlap.
    std::mutex stream_lock;
    std::condition_variable stream_changed;
    std::deque<std::pair<std::uint64_t, output_chunk>> to_stream;
    std::uint64_t streaming = worker_frames::no_test;  // whose chunk is being written
    bool streamer_started = false;

    // On the writing thread, under no lock of the buffer's.
    void stream_filled(std::uint64_t index, detail::capture_buffer& buffer) {
        const std::lock_guard guard(stream_lock);
        std::vector<output_chunk> full = buffer.take_filled();
        if (full.empty()) return;
        for (output_chunk& chunk : full) to_stream.emplace_back(index, std::move(chunk));
        if (!streamer_started) {
            try {
                std::thread([this] { write_streamed(); }).detach();
                streamer_started = true;
            } catch (const std::system_error&) {
                // Without the thread the chunks go with the test's result.
            }
        }
        stream_changed.notify_all();
    }

    [[noreturn]] void write_streamed() {
        std::unique_lock guard(stream_lock);
        for (;;) {
            stream_changed.wait(guard, [this] { return !to_stream.empty(); });
            auto [index, chunk] = std::move(to_stream.front());
            to_stream.pop_front();
            streaming = index;
            guard.unlock();
            std::vector<output_chunk> one;
            one.push_back(std::move(chunk));
            send(frame_kind::chunk, index, {}, captured_output(std::move(one)));
            guard.lock();
            streaming = worker_frames::no_test;
            stream_changed.notify_all();
        }
    }

    // The chunks of test `index` not yet written (they are then no longer
    // queued), once the one being written is out. On the crash watcher's
    // thread (`crashed`), without waiting: a thread that faulted with the
    // queue locked leaves it out.
    captured_output unstreamed(std::uint64_t index, bool crashed = false) {
        std::unique_lock guard(stream_lock, std::defer_lock);
        if (crashed) {
            for (int attempt = 0; attempt < 10'000 && !guard.try_lock(); ++attempt) std::this_thread::yield();
            if (!guard.owns_lock()) return {};
        } else {
            guard.lock();
            stream_changed.wait(guard, [&] { return streaming != index; });
        }
        std::vector<output_chunk> left;
        for (auto& [of, chunk] : to_stream) {
            if (of == index) left.push_back(std::move(chunk));
        }
        std::erase_if(to_stream, [index](const auto& queued) { return queued.first == index; });
        return captured_output(std::move(left));
    }

    // A run that no longer listens has ended: so does the worker. `then`
    // goes out in the same write (frames made by append_frame).
    void send(frame_kind kind, std::uint64_t index, std::string_view text, const captured_output& output = {},
              std::string_view then = {}) {
        const std::lock_guard guard(write_lock);
        const bool sent = worker_frames::write_frame(
            [this](const char* data, std::size_t size) { return results.write(data, size); }, kind, index, text, output,
            then);
        if (!sent) os::exit_now(failure_exit_status);
    }

    void send_frames(std::string_view frames) {
        if (frames.empty()) return;
        const std::lock_guard guard(write_lock);
        if (!results.write(frames.data(), frames.size())) os::exit_now(failure_exit_status);
    }

    // Under `lock`: the tests that start now, counted as busy.
    std::vector<queued_test> take_due() {
        std::vector<queued_test> due;
        while (!held && busy < slots && !queue.empty()) {
            due.push_back(std::move(queue.front()));
            queue.pop_front();
            ++busy;
        }
        return due;
    }

    // What tells the run that `due` have started: it goes out before any
    // of them can run a line of its body.
    static std::string started_frames(const std::vector<queued_test>& due) {
        std::string frames;
        for (const queued_test& test : due) worker_frames::append_frame(frames, frame_kind::started, test.index);
        return frames;
    }

    // Starts each of `due` (told as started already) on a thread of its
    // own; one that cannot start ends at once, and frees its slot.
    void launch(std::vector<queued_test> due) {
        while (!due.empty()) {
            std::vector<queued_test> more;
            for (queued_test& next : due) {
                std::string failure;
                if (next.test == nullptr) {
                    failure = format("this executable has no test named {}", debug(next.unknown_name));
                } else {
                    try {
                        os::test_thread::launch(os::test_thread::kind::body,
                                                [this, test = next.test, index = next.index] { run(*test, index); });
                    } catch (const std::system_error& error) {
                        failure = format("failed to spawn thread: {}", debug(error.code()));
                    }
                }
                if (failure.empty()) continue;
                body_outcome failed;
                failed.failure = failure;
                std::vector<queued_test> after;
                {
                    const std::lock_guard guard(lock);
                    after = after_one_ends();
                }
                send(frame_kind::result, next.index, encode_verdict(failed, failure_hint_shown()), {},
                     started_frames(after));
                std::vector<queued_test> freed;
                {
                    const std::lock_guard guard(lock);
                    --busy;
                    freed = take_due();
                }
                send_frames(started_frames(freed));
                for (queued_test& test : after) more.push_back(std::move(test));
                for (queued_test& test : freed) more.push_back(std::move(test));
            }
            due = std::move(more);
        }
    }

    // Starts what is due now (after a test was sent, or more slots).
    void start_due() {
        std::vector<queued_test> due;
        {
            const std::lock_guard guard(lock);
            due = take_due();
        }
        send_frames(started_frames(due));
        launch(std::move(due));
    }

    running_test running_of(std::uint64_t index) {
        const std::lock_guard guard(lock);
        auto found = running.find(index);
        return found != running.end() ? found->second : running_test{};
    }

    // On the test's own thread.
    void run(const test_case& test, std::uint64_t index) {
        std::optional<crash_watch::worker_scope> watched;
        watched.emplace(static_cast<std::size_t>(index), test.name);
        std::shared_ptr<detail::capture_buffer> buffer;
        if (capture) buffer = std::make_shared<detail::capture_buffer>();
        {
            const std::lock_guard guard(lock);
            running.emplace(index, running_test{buffer, os::this_thread_token()});
        }
        if (buffer) {
            buffer->on_filled(streamed_chunk, [this, index, written_into = std::weak_ptr(buffer)] {
                if (const std::shared_ptr<detail::capture_buffer> still = written_into.lock()) stream_filled(index, *still);
            });
        }
        const body_outcome outcome = run_body(test, buffer);
        captured_output output;
        if (buffer) {
            buffer->on_filled(0, nullptr);
            // What is still queued goes with the result, after what is out.
            output = unstreamed(index);
            output.append(buffer->take());
        }
        std::vector<queued_test> due;
        {
            const std::lock_guard guard(lock);
            running.erase(index);
            due = after_one_ends();
        }
        watched.reset();
        // Before the result, so that the run has them when it reports it.
        if (const std::string stray = take_unattributed_output(); !stray.empty()) {
            send(frame_kind::stray, worker_frames::no_test, stray);
        }
        // The hint counts for the run once this result is reported: a test
        // lost with its worker, run again, shows it again. The next tests'
        // start goes out with it.
        send(frame_kind::result, index, encode_verdict(outcome, failure_hint_shown_on_this_thread()), output,
             started_frames(due));
        launch(std::move(due));
        result_sent();
    }

    // Under `lock`, as a test ends: the tests that start in its place,
    // told with its result. Its slot stays taken until the result is out
    // (result_sent()), so that no test is told as started before it.
    std::vector<queued_test> after_one_ends() {
        --busy;
        std::vector<queued_test> due = take_due();
        ++busy;
        return due;
    }

    void result_sent() {
        {
            const std::lock_guard guard(lock);
            --busy;
        }
        start_due();
    }

    // The run asks for the output so far of a test past its time limit (or
    // of an interrupted run): with backtraces on, the test's thread's
    // backtrace ends it.
    void send_output_so_far(std::uint64_t index, bool with_backtrace) {
        const running_test test = running_of(index);
        std::optional<captured_output> output = test.buffer ? test.buffer->take_unless_held() : captured_output();
        if (!output) output = captured_output("(the output so far cannot be read: the test keeps it locked)\n");
        captured_output queued = unstreamed(index);
        queued.append(std::move(*output));
        output = std::move(queued);
        if (with_backtrace && backtrace_is_enabled() && test.thread != 0) {
            const std::string backtrace = os::backtrace_of_thread(test.thread);
            if (!backtrace.empty()) {
                *output += format("\nthread '{}' ran past its time limit:\n{}", names.at(index), backtrace);
            }
        }
        send(frame_kind::output, index, {}, *output);
    }

    // On the crash watcher's thread: the culprit and its output so far go
    // to the run, then the faulting thread ends the process.
    void last_words(const crash_report& crash) {
        captured_output output;
        if (crash.test) {
            if (const std::shared_ptr<detail::capture_buffer> buffer = running_of(*crash.test).buffer) {
                // What is queued comes before what the buffer holds; what
                // is being written goes out before these last words.
                output = unstreamed(*crash.test, true);
                std::optional<captured_output> so_far = buffer->take_unless_held();
                output.append(so_far ? std::move(*so_far)
                                     : captured_output("(the output so far cannot be read: the crash left it locked)\n"));
            }
        }
        const std::uint64_t culprit = crash.test ? *crash.test : worker_frames::no_test;
        send(frame_kind::crash, culprit, worker_frames::encode({crash.exited, crash.what, crash.backtrace}), output);
        if (crash.exited) {
            // The culprit runs again in a process of its own, which tells its
            // exit status; the line that names the tests still running would
            // only mislead.
            run_early_exit_handlers();
            std::_Exit(failure_exit_status);
        }
        crash_watch::end_of_run();
    }

    // On the main thread: tests[index] is to start in its turn, once
    // start_due() is called.
    void take(std::string name, std::uint64_t index) {
        queued_test next;
        next.index = index;
        if (auto found = tests.find(name); found != tests.end()) {
            next.test = found->second;
            names[index] = next.test->name;
        } else {
            next.unknown_name = std::move(name);
        }
        const std::lock_guard guard(lock);
        queue.push_back(std::move(next));
    }

    void set_slots(std::uint64_t count) {
        {
            const std::lock_guard guard(lock);
            slots = static_cast<std::size_t>(count);
        }
        start_due();
    }

    void hold() {
        const std::lock_guard guard(lock);
        held = true;
    }
};

[[noreturn]] void refuse(std::string_view why) {
    const std::string line = format("error: the worker process cannot run: {}\n", why);
    std::fwrite(line.data(), 1, line.size(), runner_error_stream());
    os::exit_now(failure_exit_status);
}

}  // namespace

void run_as_worker(const worker_request& request, const test_table& table) {
    if (request.hint_shown) mark_failure_hint_shown();
    // What the tests start, built on the runner too, runs as anywhere else.
    os::forget_settings({env_name(env_id::isolated_verdict), env_name(env_id::worker_commands),
                         env_name(env_id::worker_capture), env_name(env_id::isolated_hint_shown)});
    std::optional<os::child_channel> results = os::child_channel::open(request.results);
    std::optional<os::child_channel> commands = os::child_channel::open(request.commands);
    if (!results || !commands) refuse("its channels are missing");
    auto* const state = new worker(std::move(*results), std::move(*commands), request.capture);
    for (const test_case& test : table) state->tests.emplace(test.name, &test);
    try {
        if (request.capture) {
            install_output_capture();
        } else {
            // What a test writes goes out at once, in its place among the
            // run's own lines.
            std::setvbuf(stdout, nullptr, _IONBF, 0);
        }
        crash_watch::arm([state](crash_report crash) { state->last_words(crash); });
    } catch (const std::system_error& error) {
        refuse(debug(error.code()));
    }
    worker_frames::frame_reader in(
        [state](char* into, std::size_t size) { return state->commands.read(into, size); });
    while (std::optional<frame> command = in.next()) {
        if (command->kind == frame_kind::run) {
            state->take(std::move(command->text), command->index);
            // The tests that came together start together: one write tells
            // the run that they have.
            if (!in.has_buffered()) state->start_due();
            continue;
        }
        // What came before another command has started by then.
        state->start_due();
        if (command->kind == frame_kind::slots) state->set_slots(command->index);
        if (command->kind == frame_kind::echo) state->send(frame_kind::echo, command->index, {});
        if (command->kind == frame_kind::so_far) {
            const bool time_limit = command->text == "time limit";
            // The worker is about to be ended: no test starts in it now.
            if (time_limit) state->hold();
            state->send_output_so_far(command->index, time_limit);
        }
    }
    state->hold();
    // The run has ended, or gone: the shared fixtures this worker made go.
    std::string output;
    std::string failures;
    for (const std::string& failure : tear_down_shared_fixtures(&output)) failures += failure + "\n";
    state->send(frame_kind::torn_down, worker_frames::no_test, failures, captured_output(output));
    // The worker ends before the sanitizer's leak check at exit would run.
    os::test_thread::join_ended();
    if (sanitizer::found_leaks()) state->send(frame_kind::leaked, worker_frames::no_test, {});
    os::exit_now(0);
}

}  // namespace runner
