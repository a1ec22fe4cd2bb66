#include "scheduler.hpp"

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <system_error>
#include <vector>

#include "capture_internal.hpp"
#include "crash.hpp"
#include "failure_report.hpp"
#include "executor.hpp"
#include "isolation.hpp"
#include "run_interruption.hpp"
#include "runner/check.hpp"
#include "test_body.hpp"

namespace runner {
namespace {

using clock = std::chrono::steady_clock;

// What the executor hands back to the runner's thread (a test's result, or
// that one has started), or, from the crash watch, the fault that ends the
// run.
struct finished_test {
    std::size_t index = 0;
    completed_test result;
    std::optional<crash_report> crash;
    std::optional<int> interruption;  // the run was interrupted
    bool started = false;             // tests()[index] has started, not ended
};

class completion_queue {
public:
    void push(finished_test item) {
        {
            std::lock_guard lock(mutex_);
            items_.push_back(std::move(item));
        }
        ready_.notify_one();
    }

    void push_all(std::vector<finished_test> items) {
        {
            std::lock_guard lock(mutex_);
            for (finished_test& item : items) items_.push_back(std::move(item));
        }
        ready_.notify_one();
    }

    // The next finished test, or nothing once `deadline` has passed.
    std::optional<finished_test> pop_until(std::optional<clock::time_point> deadline) {
        std::unique_lock lock(mutex_);
        const auto has_item = [this] { return !items_.empty(); };
        if (deadline) {
            if (!ready_.wait_until(lock, *deadline, has_item)) return std::nullopt;
        } else {
            ready_.wait(lock, has_item);
        }
        finished_test item = std::move(items_.front());
        items_.pop_front();
        return item;
    }

    // The next item, if one is there now.
    std::optional<finished_test> try_pop() {
        const std::lock_guard lock(mutex_);
        if (items_.empty()) return std::nullopt;
        finished_test item = std::move(items_.front());
        items_.pop_front();
        return item;
    }

private:
    std::mutex mutex_;
    std::condition_variable ready_;
    std::deque<finished_test> items_;
};

// Output that reached the standard streams while several tests ran (or
// none did), under a line that says so.
std::string marked_stray_output(std::string stray) {
    if (stray.back() != '\n') stray += '\n';
    return "---- output that reached the standard streams while several tests ran ----\n" + stray;
}

// Writes the stray output that no result has taken to standard error.
void show_stray_output() {
    std::string stray = take_unattributed_output();
    if (!stray.empty()) write_runner_notice(marked_stray_output(std::move(stray)));
}

// What the executor shares with the runner's thread. It holds it for every
// test it was handed, so it lives until the last of them ends, whichever
// way the run ends; the executor tells it what happens to them.
struct test_run final : test_events {
    test_run(shared_tests selected, bool capture, std::shared_ptr<executor> runs)
        : tests(std::move(selected)), capture_output(capture), executor(std::move(runs)) {}
    const shared_tests tests;
    const bool capture_output;
    const std::shared_ptr<runner::executor> executor;
    completion_queue queue;

    void tell(std::vector<test_event> events) override {
        std::vector<finished_test> items(events.size());
        for (std::size_t i = 0; i < events.size(); ++i) {
            items[i].index = events[i].index;
            items[i].started = !events[i].done;
            if (events[i].done) items[i].result = std::move(*events[i].done);
        }
        queue.push_all(std::move(items));
    }
};

class test_scheduler {
public:
    test_scheduler(const shared_tests& tests, const schedule& plan, reporter& report, run_summary& summary)
        : run_(std::make_shared<test_run>(tests, plan.capture,
                                          plan.executor ? plan.executor : make_executor(std::nullopt, plan.capture))),
          own_executor_(!plan.executor),
          plan_(plan),
          report_(report),
          summary_(summary),
          tells_starts_(run_->executor->tells_starts()),
          // Without capture a test's output goes straight out, after the
          // line that announces it: the line goes first, and a test is
          // handed over only when it can start.
          start_on_hand_over_(!tells_starts_ || !plan.capture),
          // A test taken ahead would start before the scheduler has seen the
          // result before it, which a retry or fail-fast must see first.
          lookahead_(!start_on_hand_over_ && !plan.fail_fast && plan.retries == 0
                         ? run_->executor->lookahead(plan.concurrency)
                         : 0) {}

    ~test_scheduler() {
        // A test still running after fail-fast or a failed report write is
        // not waited for: what it uses is held for it (run_).
        if (own_executor_) static_cast<void>(run_->executor->finish());
    }
    test_scheduler(const test_scheduler&) = delete;
    test_scheduler& operator=(const test_scheduler&) = delete;

    void run() {
        try {
            crash_watch::arm([run = run_](crash_report crash) { run->queue.push({0, {}, std::move(crash), {}}); });
        } catch (const std::system_error& error) {
            throw fatal_runner_error(format("failed to watch for crashes: {}", debug(error.code())));
        }
        run_interruption::arm([run = run_](int interruption) {
            finished_test item;
            item.interruption = interruption;
            run->queue.push(std::move(item));
        });
        const struct disarm_at_end {
            ~disarm_at_end() {
                run_interruption::disarm();
                crash_watch::disarm();
            }
        } disarm;
        std::size_t next = 0;
        // Where the current round of a repeated run ends.
        std::size_t round_end = plan_.round_size > 0 ? plan_.round_size : tests().size();
        while (next < tests().size() || !running_.empty() || !waiting_.empty() || !retries_due_.empty()) {
            if (!hand_over(next, round_end)) return;
            if (!running_.empty() || !waiting_.empty()) {
                if (!wait_for_one()) return;
            } else if (retries_due_.empty() && next == round_end && next < tests().size()) {
                if (plan_.until_failure && summary_.failed > 0) {
                    // The rounds not run are not counted as run.
                    summary_.total = summary_.passed + summary_.failed + summary_.ignored + summary_.measured;
                    return;
                }
                round_end += plan_.round_size;
            }
        }
    }

private:
    struct running_test {
        // When the long-running notice is due (in parallel runs).
        std::optional<clock::time_point> notice_due;
        std::shared_ptr<detail::capture_buffer> buffer;  // with capture on
        // With isolation: how the runner's thread stops the test's child,
        // and when, with a time limit.
        std::shared_ptr<isolated_test_control> control;
        std::optional<clock::time_point> stop_due;
    };

    // A test handed to an executor that takes tests ahead, not yet started;
    // or, in its place in the order, one that is not to run.
    struct waiting_test {
        std::size_t index = 0;
        bool announce = true;
        bool ignored = false;
        running_test entry;
    };

    const std::vector<test_case>& tests() const { return *run_->tests; }

    // The next test to start, a retry first; nothing when the round has
    // none left. A retry is not announced again.
    std::optional<std::pair<std::size_t, bool>> next_test(std::size_t& next, std::size_t round_end) {
        if (!retries_due_.empty()) {
            const std::size_t index = retries_due_.front();
            retries_due_.pop_front();
            return std::pair{index, false};
        }
        if (next < std::min(round_end, tests().size())) return std::pair{next++, true};
        return std::nullopt;
    }

    // Hands tests to the executor while it has room for them: a slot, or a
    // place in its lookahead; with a lookahead in batches, once those
    // waiting there have dropped to half of it.
    bool hand_over(std::size_t& next, std::size_t round_end) {
        const std::size_t room = plan_.concurrency + lookahead_;
        if (running_.size() + sent_waiting_ >= plan_.concurrency && sent_waiting_ > lookahead_ / 2) {
            return report_ignored_in_turn(false);
        }
        std::vector<queued_test> batch;
        while (running_.size() + sent_waiting_ < room) {
            const auto due = next_test(next, round_end);
            if (!due) break;
            const auto [index, announce] = *due;
            const test_case& test = tests()[index];
            if (!runs(test)) {
                if (waiting_.empty() && running_.size() < plan_.concurrency) {
                    if (!report_ignored(index, announce)) return false;
                } else {
                    waiting_.push_back({index, announce, true, {}});
                }
                continue;
            }
            running_test entry = prepare(test);
            if (start_on_hand_over_) {
                if (!start(index, announce, std::move(entry))) return false;
                continue;
            }
            batch.push_back({index, &test, entry.buffer, entry.control});
            waiting_.push_back({index, announce, false, std::move(entry)});
            ++sent_waiting_;
        }
        if (!batch.empty()) run_->executor->submit(std::move(batch), plan_.concurrency, run_);
        return report_ignored_in_turn(false);
    }

    // A test that is not to run is reported when its turn comes: once the
    // tests before it have started and a slot is free (`anyway`: a test
    // after it has started).
    bool report_ignored_in_turn(bool anyway) {
        while (!waiting_.empty() && waiting_.front().ignored && (anyway || running_.size() < plan_.concurrency)) {
            const waiting_test head = std::move(waiting_.front());
            waiting_.pop_front();
            if (!report_ignored(head.index, head.announce)) return false;
        }
        return true;
    }

    // tests()[index], handed to the executor, has started there (again,
    // when its worker went down for another test: it was announced then).
    void started(std::size_t index) {
        if (running_.contains(index)) return;
        report_ignored_in_turn(true);
        const auto found = std::find_if(waiting_.begin(), waiting_.end(),
                                        [index](const waiting_test& waiting) { return waiting.index == index; });
        if (found == waiting_.end()) return;
        waiting_test waiting = std::move(*found);
        waiting_.erase(found);
        --sent_waiting_;
        if (waiting.announce) report_.test_started(tests()[index]);
        set_deadlines(tests()[index], waiting.entry);
        running_.emplace(index, std::move(waiting.entry));
    }

    // Benchmarks run only with --bench, tests unless --bench comes without
    // --test; a test of the kind that does not run is reported as ignored.
    bool runs(const test_case& test) const {
        const bool selected_mode = test.bench ? plan_.run_benchmarks : plan_.run_tests;
        return !test.ignore && selected_mode;
    }

    running_test prepare(const test_case&) const {
        running_test entry;
        if (run_->capture_output) entry.buffer = std::make_shared<detail::capture_buffer>();
        entry.control = std::make_shared<isolated_test_control>();
        return entry;
    }

    // The test's long-running notice and time limit count from its start.
    void set_deadlines(const test_case& test, running_test& entry) const {
        if (plan_.concurrency > 1) entry.notice_due = clock::now() + plan_.long_running;
        if (plan_.isolation) {
            if (const auto limit = time_limit_of(test, *plan_.isolation)) entry.stop_due = clock::now() + *limit;
        }
    }

    // Reports tests()[index], which is not to run, as ignored; a retry is
    // not announced again. Returns false when the run must stop.
    bool report_ignored(std::size_t index, bool announce) {
        const test_case& test = tests()[index];
        if (announce) report_.test_started(test);
        completed_test done;
        done.test = &test;
        done.result.kind = result_kind::ignored;
        return record(std::move(done));
    }

    // Announces tests()[index] and hands it to the executor, where it starts
    // at once. When the system cannot start one more thread for it, each
    // test that ends frees one and the hand-over is tried again; with no
    // test left running the run cannot go on. False when the run must stop
    // (fail-fast) while waiting.
    bool start(std::size_t index, bool announce, running_test entry) {
        const test_case& test = tests()[index];
        if (announce) report_.test_started(test);
        set_deadlines(test, entry);
        for (;;) {
            try {
                run_->executor->submit({{index, &test, entry.buffer, entry.control}}, plan_.concurrency, run_);
                running_.emplace(index, std::move(entry));
                return true;
            } catch (const std::system_error& error) {
                if (running_.empty()) {
                    throw fatal_runner_error(format("failed to spawn thread: {}", debug(error.code())));
                }
            }
            if (!wait_for_one()) return false;
        }
    }

    std::optional<clock::time_point> earliest_deadline() const {
        std::optional<clock::time_point> earliest;
        for (const auto& [index, running] : running_) {
            for (const auto& deadline : {running.notice_due, running.stop_due}) {
                if (deadline && (!earliest || *deadline < *earliest)) earliest = deadline;
            }
        }
        return earliest;
    }

    // Waits for the next result, giving long-running notices on the way.
    bool wait_for_one() {
        for (;;) {
            std::optional<finished_test> item = run_->queue.pop_until(earliest_deadline());
            if (item && item->crash) {
                record_crash(*item->crash);
                return false;
            }
            if (item && item->interruption) {
                record_interruption(*item->interruption);
                return false;
            }
            if (item && item->started) {
                started(item->index);
                continue;
            }
            if (item) {
                if (const std::optional<bool> go_on = take_result(*item)) return *go_on;
                continue;
            }
            const auto now = clock::now();
            for (auto& [index, running] : running_) {
                if (running.notice_due && *running.notice_due <= now) {
                    report_.test_running_long(tests()[index]);
                    running.notice_due.reset();
                }
                if (running.stop_due && *running.stop_due <= now) {
                    running.control->stop_for_time_limit();
                    running.stop_due.reset();
                }
            }
        }
    }

    // Settles and reports the result of a test: whether the run goes on;
    // nothing for a test that is not running.
    std::optional<bool> take_result(finished_test& item) {
        // A test can end without having started where it was sent (its
        // process could not be started).
        if (!running_.contains(item.index)) started(item.index);
        auto found = running_.find(item.index);
        if (found == running_.end()) return std::nullopt;
        running_.erase(found);
        std::optional<completed_test> done = settle_tries(item.index, std::move(item.result));
        if (done && !record(std::move(*done))) return false;
        return report_ignored_in_turn(false);
    }

    static bool failed(result_kind kind) {
        return kind == result_kind::failed || kind == result_kind::failed_with_note || kind == result_kind::time_failed;
    }

    // A failed try with retries left is kept, and the test is due to be
    // tried again: nothing. Otherwise the result to report, which carries
    // the tries that failed before it (their output first); one that passed
    // after failed tries is flaky, and fails when flaky tests are to fail.
    std::optional<completed_test> settle_tries(std::size_t index, completed_test done) {
        enforce_critical_time(done);
        const auto earlier = failed_tries_.find(index);
        const std::size_t failed_before = earlier == failed_tries_.end() ? 0 : earlier->second.failed_tries;
        if (failed(done.result.kind) && failed_before < plan_.retries) {
            completed_test& kept = failed_tries_[index];
            captured_output output = std::move(kept.output);
            output.append(std::move(done.output));
            output += format("note: try {} failed, the test runs again\n", failed_before + 1);
            kept = std::move(done);
            kept.output = std::move(output);
            kept.failed_tries = failed_before + 1;
            retries_due_.push_back(index);
            return std::nullopt;
        }
        if (earlier == failed_tries_.end()) return done;
        captured_output output = std::move(earlier->second.output);
        output.append(std::move(done.output));
        done.output = std::move(output);
        done.failed_tries = failed_before;
        failed_tries_.erase(earlier);
        if (flaky(done) && plan_.flaky_fails) {
            done.result = {result_kind::failed_with_note, flaky_note(done) + ", and flaky tests fail in this run"};
        }
        return done;
    }

    // With --ensure-time, a passed test fails by time when its time reached
    // the critical threshold of its type.
    void enforce_critical_time(completed_test& done) const {
        if (done.result.kind != result_kind::passed || !plan_.time || !plan_.time->enforce || !done.exec_time) return;
        if (*done.exec_time >= plan_.time->for_type(done.test->test_type).critical) {
            done.result.kind = result_kind::time_failed;
        }
    }

    // A passed benchmark, when benchmarks are measured, reports its single
    // run's time as the time per iteration.
    void apply_measurement(completed_test& done) const {
        if (done.result.kind != result_kind::passed || !done.test->bench || !plan_.run_benchmarks || !done.exec_time) {
            return;
        }
        done.result.kind = result_kind::measured;
        done.result.note = format("{} ns/iter (+/- 0)",
                                  static_cast<long long>(std::chrono::duration<double, std::nano>(*done.exec_time).count()));
    }

    // Output that reached the standard streams while several tests ran
    // belongs to none of them. The next result carries it, marked as such,
    // when every format shows that result's output: a failure, or a success
    // with --show-output. Any other result would hide it, so then it goes
    // to standard error at once.
    void add_stray_output(completed_test& done) const {
        const bool shown = done.result.kind == result_kind::failed || done.result.kind == result_kind::failed_with_note ||
                           (done.result.kind == result_kind::passed && (plan_.show_output || flaky(done)));
        if (shown) {
            std::string stray = take_unattributed_output();
            if (!stray.empty()) done.output += "\n" + marked_stray_output(std::move(stray));
        } else {
            show_stray_output();
        }
    }
    // A fault ends the run: each test still running fails with what it wrote
    // so far, the one whose thread faulted first; tests not started are not
    // counted as run.
    void record_crash(const crash_report& crash) {
        settle_stray_output();
        std::vector<std::size_t> order;
        if (crash.test && running_.contains(*crash.test)) order.push_back(*crash.test);
        for (const auto& [index, running] : running_) {
            if (index != crash.test) order.push_back(index);
        }
        const std::string where = crash.test ? format("in test '{}'", tests()[*crash.test].name)
                                             : std::string("in a thread that no test runs on");
        for (const std::size_t index : order) {
            completed_test done;
            done.test = &tests()[index];
            done.result.kind = result_kind::failed_with_note;
            const bool faulted = index == crash.test;
            if (crash.exited) {
                done.result.note = faulted ? format("the test ended the process: {}", crash.what)
                                           : format("the process ended while the test ran: {} {}", crash.what, where);
            } else {
                done.result.note = faulted ? crashed_note(crash.what)
                                           : format("the process crashed while the test ran: {} {}", crash.what, where);
            }
            // A retry that crashes shows the tries that failed before it.
            if (const auto earlier = failed_tries_.find(index); earlier != failed_tries_.end()) {
                done.output = std::move(earlier->second.output);
                done.failed_tries = earlier->second.failed_tries;
                failed_tries_.erase(earlier);
            }
            take_output_so_far(index, done, "the crash left it locked");
            if (faulted && !crash.backtrace.empty()) {
                done.output += crash_backtrace_section(done.test->name, crash.what, crash.backtrace);
            }
            record(std::move(done));
        }
        // A test due to be tried again ends with the failure of its last try.
        for (const std::size_t index : retries_due_) record(std::move(failed_tries_.at(index)));
        summary_.total = summary_.passed + summary_.failed + summary_.ignored + summary_.measured;
    }

    // The output of a test that is still running, as far as it goes.
    void take_output_so_far(std::size_t index, completed_test& done, std::string_view unreadable_because) const {
        const running_test& running = running_.at(index);
        if (std::optional<captured_output> elsewhere = running.control->output_so_far()) {
            done.output.append(std::move(*elsewhere));
            return;
        }
        const auto& buffer = running.buffer;
        if (!buffer) return;
        if (std::optional<captured_output> output = buffer->take_unless_held()) {
            done.output.append(std::move(*output));
        } else {
            done.output += format("(the output so far cannot be read: {})\n", unreadable_because);
        }
    }

    // An interruption ends the run: each test still running fails with what
    // it wrote so far; tests not started are not counted as run.
    void record_interruption(int interruption) {
        // Tests that started or ended where they were sent, though not told
        // yet, are reported as such.
        if (tells_starts_) {
            run_->executor->catch_up();
            while (std::optional<finished_test> item = run_->queue.try_pop()) {
                if (item->started) {
                    started(item->index);
                } else if (!item->crash && !item->interruption) {
                    static_cast<void>(take_result(*item));
                }
            }
        }
        settle_stray_output();
        for (const auto& [index, running] : running_) {
            completed_test done;
            done.test = &tests()[index];
            done.result = {result_kind::failed_with_note, run_interruption::note(interruption)};
            take_output_so_far(index, done, "the test keeps it locked");
            record(std::move(done));
        }
        summary_.total = summary_.passed + summary_.failed + summary_.ignored + summary_.measured;
    }

    // Counts the result and keeps it for the summary.
    void tally(completed_test done) {
        switch (done.result.kind) {
            case result_kind::passed:
                ++summary_.passed;
                if (flaky(done)) summary_.flaky.push_back(done);
                summary_.successes.push_back(std::move(done));
                break;
            case result_kind::failed:
            case result_kind::failed_with_note: ++summary_.failed; summary_.failures.push_back(std::move(done)); break;
            case result_kind::time_failed: ++summary_.failed; summary_.time_failures.push_back(std::move(done)); break;
            case result_kind::ignored: ++summary_.ignored; summary_.ignores.push_back(done.test); break;
            case result_kind::measured: ++summary_.measured; break;
        }
    }

    // Settles, reports and counts one result; returns false when the run
    // must stop (fail-fast after a failure).
    bool record(completed_test done) {
        enforce_critical_time(done);
        apply_measurement(done);
        // The report shows a time only when timing is on, and never for an ignored test.
        if (!plan_.time || done.result.kind == result_kind::ignored) done.exec_time.reset();
        add_stray_output(done);
        report_.test_finished(done);
        tally(std::move(done));
        return !(plan_.fail_fast && summary_.failed > 0);
    }

    std::shared_ptr<test_run> run_;
    // Whether the executor is this scheduler's own (none was planned).
    const bool own_executor_;
    const schedule& plan_;
    reporter& report_;
    run_summary& summary_;
    std::map<std::size_t, running_test> running_;
    // Tests whose last try failed and that are to be tried again: the last
    // failed try, with the output of every failed try.
    std::map<std::size_t, completed_test> failed_tries_;
    std::deque<std::size_t> retries_due_;
    // Whether the executor tells when a test starts; whether a test starts
    // (and is announced) as it is handed over; and how many it may hold
    // ahead of those running.
    const bool tells_starts_;
    const bool start_on_hand_over_;
    const std::size_t lookahead_;
    // What the executor holds that has not started, in order (and the tests
    // not to run among them).
    std::deque<waiting_test> waiting_;
    std::size_t sent_waiting_ = 0;
};

}  // namespace

void run_tests(const shared_tests& tests, const schedule& plan, reporter& report, run_summary& summary) {
    test_scheduler(tests, plan, report, summary).run();
    // What reached the pipe after the last result took its share.
    settle_stray_output();
    show_stray_output();
}

}  // namespace runner
