#include "isolation.hpp"

#include <atomic>
#include <charconv>
#include <cstdio>
#include <iostream>
#include <string_view>
#include <system_error>
#include <thread>
#include <utility>
#include <vector>

#include "crash.hpp"
#include "settings/env_id.hpp"
#include "exit_check_internal.hpp"
#include "exit_status.hpp"
#include "failure_report.hpp"
#include "isolated_child.hpp"
#include "os/process.hpp"
#include "os/threads.hpp"
#include "sanitizer.hpp"
#include "shared_fixture_internal.hpp"
#include "runner/debug.hpp"
#include "runner/format.hpp"
#include "test_body.hpp"
#include "test_table.hpp"

namespace runner {
namespace {

using clock = std::chrono::steady_clock;

// The verdict: what the child writes on its channel when the body has
// ended, "<kind> <seconds> <hint>\n" and then the message, where <hint>
// says whether a failure report showed the backtrace hint (1) or not (0):
//   passed 0.0012 0
//   failed 0.5 1\n<failure message>
//   skipped 0.01 0\n<skip message>
// or, where the exit status cannot say it (abort() on Windows, an error
// that a sanitizer ends the process for),
//   crashed\n<what happened>
// or, when the child fails the test after the body (a leak it found),
//   ended\n<the test's note>
constexpr std::string_view passed_kind = "passed";
constexpr std::string_view failed_kind = "failed";
constexpr std::string_view skipped_kind = "skipped";
constexpr std::string_view crashed_kind = "crashed";
constexpr std::string_view ended_kind = "ended";

}  // namespace

std::string encode_verdict(const body_outcome& outcome, bool hint_shown) {
    char seconds[64];
    const auto written = std::to_chars(seconds, seconds + sizeof seconds, outcome.time.count());
    const std::string time = format("{} {}", std::string_view(seconds, static_cast<std::size_t>(written.ptr - seconds)),
                                    hint_shown ? 1 : 0);
    if (outcome.failure) return format("{} {}\n{}", failed_kind, time, *outcome.failure);
    if (outcome.skipped) return format("{} {}\n{}", skipped_kind, time, *outcome.skipped);
    return format("{} {}\n", passed_kind, time);
}

namespace {

std::string encode_crash(std::string_view what) { return format("{}\n{}", crashed_kind, what); }
std::string encode_ending(std::string_view note) { return format("{}\n{}", ended_kind, note); }

// A failure report of an isolated child has shown the backtrace hint: later
// children leave it out, as later failures of one process do.
std::atomic<bool> hint_shown_by_a_child{false};

// The outcome a whole verdict tells, or nothing for another verdict.
}  // namespace

std::optional<body_outcome> decode_verdict(std::string_view verdict) {
    const std::size_t line_end = verdict.find('\n');
    const std::size_t space = verdict.find(' ');
    const std::size_t hint_space = verdict.find(' ', space + 1);
    if (line_end == std::string_view::npos || hint_space == std::string_view::npos || hint_space + 2 != line_end) {
        return std::nullopt;
    }
    const std::string_view kind = verdict.substr(0, space);
    const std::string_view time = verdict.substr(space + 1, hint_space - space - 1);
    const char hint = verdict[hint_space + 1];
    if (hint != '0' && hint != '1') return std::nullopt;
    if (hint == '1') hint_shown_by_a_child = true;
    const std::string_view message = verdict.substr(line_end + 1);
    double seconds = 0;
    const auto parsed = std::from_chars(time.data(), time.data() + time.size(), seconds);
    if (parsed.ec != std::errc() || parsed.ptr != time.data() + time.size()) return std::nullopt;
    body_outcome outcome;
    outcome.time = std::chrono::duration<double>(seconds);
    if (kind == failed_kind) {
        outcome.failure = std::string(message);
    } else if (kind == skipped_kind) {
        outcome.skipped = std::string(message);
    } else if (kind != passed_kind || !message.empty()) {
        return std::nullopt;
    }
    return outcome;
}

namespace {

// The text of a verdict of `kind` ("crashed", "ended"), or nothing.
std::optional<std::string> text_of(std::string_view verdict, std::string_view kind) {
    const std::string head = format("{}\n", kind);
    if (!verdict.starts_with(head)) return std::nullopt;
    return std::string(verdict.substr(head.size()));
}

// What a "crashed" verdict says happened.
std::optional<std::string> crash_in(std::string_view verdict) { return text_of(verdict, crashed_kind); }

}  // namespace

os::isolated_child::settings test_process_settings(bool capture) {
    os::isolated_child::settings how;
    how.removed = settings_an_isolated_child_drops();
    if (hint_shown_in_the_run()) how.added.emplace_back(env_name(env_id::isolated_hint_shown), "1");
    how.verdict_setting = env_name(env_id::isolated_verdict);
    how.capture = capture;
    return how;
}

os::isolated_child::settings isolated_child_settings(std::string_view test, bool capture) {
    os::isolated_child::settings how = test_process_settings(capture);
    how.added.emplace_back(env_name(env_id::isolated_test), test);
    return how;
}

bool hint_shown_in_the_run() { return hint_shown_by_a_child || failure_hint_shown(); }

void note_hint_shown() { hint_shown_by_a_child = true; }

std::optional<std::chrono::milliseconds> time_limit_of(const test_case& test, const isolation_options& isolation) {
    if (test.time_limit_ms) return std::chrono::milliseconds(*test.time_limit_ms);
    if (isolation.time_limit) return std::chrono::duration_cast<std::chrono::milliseconds>(*isolation.time_limit);
    return std::nullopt;
}

std::string time_limit_note(std::chrono::milliseconds limit) {
    // Whole seconds as such ("3 s"), anything finer with its fraction ("0.25 s").
    const std::string seconds = limit.count() % 1000 == 0
                                    ? format("{}", limit.count() / 1000)
                                    : format("{}", std::chrono::duration<double>(limit).count());
    return format("the test ran past its time limit of {} s and was ended, with every process it started", seconds);
}

child_ending watch_to_the_end(os::isolated_child& child, detail::capture_buffer* buffer) {
    // The verdict is read beside the output, which the child may still be
    // writing when its verdict fills the channel; then the child is waited
    // for, and what it left of its group or job ended, which ends the output.
    child_ending ending;
    const auto watch = [&child, &ending] {
        ending.verdict = child.read_verdict();
        ending.how = child.wait();
    };
    std::thread watcher;
    try {
        watcher = std::thread(watch);
    } catch (const std::system_error& error) {
        child.stop();
        watch();
        ending.unwatched = error.code();
        return ending;
    }
    if (buffer != nullptr) {
        std::vector<char> piece(std::size_t{1} << 16);
        try {
            while (const std::size_t got = child.read_output(piece.data(), piece.size())) {
                buffer->append(std::string_view(piece.data(), got));
            }
        } catch (...) {
            child.stop();
            watcher.join();
            throw;
        }
    }
    watcher.join();
    return ending;
}

std::optional<std::string> crash_of(const child_ending& ending) {
    std::optional<std::string> crash = crash_in(ending.verdict);
    if (!crash) crash = os::describe_crash(ending.how);
    return crash;
}


namespace {

// The note of a test whose child ended without a verdict that says how.
std::string ending_note(const child_ending& ending) {
    if (std::optional<std::string> note = text_of(ending.verdict, ended_kind)) return *note;
    if (const std::optional<std::string> crash = crash_of(ending)) return crashed_note(*crash);
    return format("the test ended the process with exit status {}", ending.how.code);
}

// The child's verdict channel, for an error that a sanitizer ends the
// child for; a verdict is written once.
std::string_view child_verdict_channel;
std::atomic<bool> child_verdict_written{false};

bool write_child_verdict(std::string_view verdict) {
    if (child_verdict_written.exchange(true)) return false;
    return os::write_verdict(child_verdict_channel, verdict);
}

void child_sanitizer_report() {
    // The report is on the child's standard error: in the test's output.
    write_child_verdict(encode_crash("a sanitizer reported an error (see its report)"));
}

}  // namespace

void isolated_test_control::stop_for_time_limit() {
    const std::lock_guard guard(lock_);
    stopped_ = true;
    if (stop_) stop_();
}

void isolated_test_control::attach(std::function<void()> stop,
                                   std::function<std::optional<captured_output>()> so_far) {
    const std::lock_guard guard(lock_);
    stop_ = std::move(stop);
    so_far_ = std::move(so_far);
    if (stopped_) stop_();
}

void isolated_test_control::attach(os::isolated_child* child) {
    attach([child] { child->stop(); });
}

std::optional<captured_output> isolated_test_control::output_so_far() {
    const std::lock_guard guard(lock_);
    if (!so_far_) return std::nullopt;
    return so_far_();
}

void isolated_test_control::detach() {
    const std::lock_guard guard(lock_);
    stop_ = nullptr;
    so_far_ = nullptr;
}

namespace {

completed_test not_started(const test_case& test, const std::system_error& error) {
    completed_test done;
    done.test = &test;
    done.result = {result_kind::failed_with_note,
                   format("the test's process could not be started: {}", debug(error.code()))};
    return done;
}

// What the end of the test's process says of the test.
completed_test judged(const test_case& test, const child_ending& ending, detail::capture_buffer* buffer,
                      const isolation_options& isolation, const isolated_test_control& control,
                      clock::time_point start) {
    completed_test done;
    done.test = &test;
    if (ending.unwatched) {
        done.result = {result_kind::failed_with_note,
                       format("the test's process could not be watched: {}", debug(*ending.unwatched))};
        return done;
    }
    if (buffer) done.output = buffer->take();

    const std::optional<body_outcome> outcome =
        !ending.how.signaled && ending.how.code == 0 ? decode_verdict(ending.verdict) : std::nullopt;
    if (outcome) {
        done.result = judge(test, *outcome);
        done.exec_time = outcome->time;
        return done;
    }
    done.exec_time = std::chrono::duration<double>(clock::now() - start);
    if (control.stopped_for_time_limit() && time_limit_of(test, isolation)) {
        done.result = {result_kind::failed_with_note, time_limit_note(*time_limit_of(test, isolation))};
    } else {
        done.result = {result_kind::failed_with_note, ending_note(ending)};
    }
    return done;
}

}  // namespace

completed_test run_isolated(const test_case& test, const std::shared_ptr<detail::capture_buffer>& buffer,
                            const isolation_options& isolation, isolated_test_control& control) {
    const auto start = clock::now();
    std::unique_ptr<os::isolated_child> child;
    try {
        child = os::isolated_child::start(isolated_child_settings(test.name, buffer != nullptr));
    } catch (const std::system_error& error) {
        return not_started(test, error);
    }

    control.attach(child.get());
    struct detach_at_end {
        isolated_test_control& control;
        ~detach_at_end() { control.detach(); }
    } detach{control};
    const child_ending ending = watch_to_the_end(*child, buffer.get());
    return judged(test, ending, buffer.get(), isolation, control, start);
}

bool isolated_runs_need_no_thread() noexcept { return os::isolated_child::watched_together(); }

void start_isolated(const test_case& test, const std::shared_ptr<detail::capture_buffer>& buffer,
                    const isolation_options& isolation, const std::shared_ptr<isolated_test_control>& control,
                    std::function<void(completed_test)> done) {
    const auto start = clock::now();
    std::unique_ptr<os::isolated_child> child;
    try {
        os::isolated_child::settings how = isolated_child_settings(test.name, buffer != nullptr);
        how.start_in_background = true;
        child = os::isolated_child::start(how);
    } catch (const std::system_error& error) {
        done(not_started(test, error));
        return;
    }
    control->attach(child.get());
    os::isolated_child::output_sink output;
    if (buffer) output = [buffer](const char* data, std::size_t size) { buffer->append(std::string_view(data, size)); };
    os::isolated_child::watch(
        std::move(child), std::move(output),
        [&test, buffer, isolation, control, start, done = std::move(done)](
            std::string verdict, os::child_exit how, std::optional<std::system_error> failed_start) {
            control->detach();
            if (failed_start) {
                done(not_started(test, *failed_start));
                return;
            }
            const child_ending ending{std::move(verdict), how, std::nullopt};
            done(judged(test, ending, buffer.get(), isolation, *control, start));
        });
}

void run_as_isolated_child(const isolated_child_request& request, const test_table& table) {
    if (request.hint_shown) mark_failure_hint_shown();
    crash_platform::fault_record aborted;
    aborted.abort_signal = true;
    os::prepare_isolated_child(request.verdict, encode_crash(crash_platform::describe(aborted)),
                               {env_name(env_id::isolated_test), env_name(env_id::isolated_verdict),
                                env_name(env_id::isolated_hint_shown), env_name(env_id::isolated_exit_check)});
    child_verdict_channel = request.verdict;
    if (request.exit_check) {
        run_exit_check_here(*request.exit_check, request.verdict);
    } else {
        // (The child of an exit check tells how its statement ended itself.)
        sanitizer::on_fatal_report(&child_sanitizer_report);
    }
    body_outcome outcome;
    const test_case* found = find_test(table, request.test);
    if (found != nullptr) {
        // The output goes straight to the standard streams, so that a crash
        // loses nothing; the buffer keeps a copy for output_so_far(), and
        // threads that join the test's capture find its failed checks
        // through it.
        keep_a_copy_of_the_output();
        outcome = run_body(*found, std::make_shared<detail::capture_buffer>());
        for (const std::string& failure : tear_down_shared_fixtures()) {
            outcome.failure = outcome.failure ? *outcome.failure + "\n" + failure : failure;
        }
    } else {
        outcome.failure = format("this executable has no test named {}", debug(request.test));
    }
    std::cout.flush();
    std::cerr.flush();
    // The process ends before the sanitizer's leak check at exit: a leak
    // found here is the test's.
    if (sanitizer::found_leaks()) {
        write_child_verdict(encode_ending("the test leaked memory (see the sanitizer's report)"));
        os::exit_now(failure_exit_status);
    }
    const bool written = write_child_verdict(encode_verdict(outcome, failure_hint_shown()));
    os::exit_now(written ? 0 : failure_exit_status);
}

}  // namespace runner
