#include "executor.hpp"

#include <map>
#include <mutex>
#include <optional>
#include <utility>

#include "crash.hpp"
#include "fork_server.hpp"
#include "test_body.hpp"
#include "worker_process.hpp"

namespace runner {
namespace {

// The threads of an executor that gives each test one of the runner's own.
// Each thread holds the book, so a thread that ends after the executor
// (one left running by fail-fast) still finds where it is kept.
class thread_book {
public:
    ~thread_book() {
        // The book can go on one of its own threads: none is waited for.
        for (auto& [id, thread] : threads_) thread.detach();
    }

    // Starts `body` for tests()[index], from the runner's thread; then joins
    // the threads that have ended (their stacks serve the next one), while
    // the new one runs, so that waiting for the last of them to go costs its
    // test nothing. Throws std::system_error as the start does, once the
    // ended threads, which leave room for it, are joined.
    // `body` runs the test and returns its result, which `tell` then passes
    // on. Starts it from the runner's thread; then joins the threads whose
    // result has been told (their stacks serve the next one), while the new
    // one runs, so that waiting for the last of them to go costs its test
    // nothing. Throws std::system_error as the start does, once the ended
    // threads, which leave room for it, are joined.
    void start(const std::shared_ptr<thread_book>& self, const thread_start& start_thread, os::test_thread::kind kind,
               std::size_t index, std::string_view name, std::function<completed_test()> body,
               std::function<void(completed_test)> tell) {
        std::uint64_t id = 0;
        {
            const std::lock_guard guard(lock_);
            id = next_id_++;
        }
        try {
            // Not under the lock: the threads that end meanwhile go on.
            os::test_thread thread =
                start_thread(kind, [self, id, index, name, body = std::move(body), tell = std::move(tell)] {
                    std::optional<crash_watch::worker_scope> watched;
                    watched.emplace(index, name);
                    completed_test done = body();
                    watched.reset();
                    tell(std::move(done));
                    self->ended(id);
                });
            const std::lock_guard guard(lock_);
            threads_.emplace(id, std::move(thread));
        } catch (const std::system_error&) {
            join_ended();
            throw;
        }
        join_ended();
    }

    // Joins the threads whose result has been told; lets the others go on
    // unowned.
    void finish() {
        join_ended();
        const std::lock_guard guard(lock_);
        for (auto& [id, thread] : threads_) thread.detach();
        threads_.clear();
    }

private:
    void ended(std::uint64_t id) {
        const std::lock_guard guard(lock_);
        ended_.push_back(id);
    }

    void join_ended() {
        std::vector<os::test_thread> joining;
        {
            const std::lock_guard guard(lock_);
            // A thread can end before its start has returned: it is joined
            // next time.
            std::erase_if(ended_, [&](std::uint64_t id) {
                const auto found = threads_.find(id);
                if (found == threads_.end()) return false;
                joining.push_back(std::move(found->second));
                threads_.erase(found);
                return true;
            });
        }
        for (os::test_thread& thread : joining) thread.join();
    }

    std::mutex lock_;
    std::uint64_t next_id_ = 0;
    std::map<std::uint64_t, os::test_thread> threads_;
    std::vector<std::uint64_t> ended_;
};

// An executor that runs each test as soon as it takes it, on a thread of
// the runner's own (which holds the executor while the test runs) unless
// start_elsewhere() follows the test without one.
class per_test_executor : public executor, public std::enable_shared_from_this<per_test_executor> {
public:
    explicit per_test_executor(thread_start start_thread) : start_thread_(std::move(start_thread)) {}

    void submit(std::vector<queued_test> tests, std::size_t, const std::shared_ptr<test_events>& events) override {
        for (queued_test& test : tests) {
            if (start_elsewhere(test, events)) continue;
            const std::size_t index = test.index;
            const std::string_view name = test.test->name;
            threads_->start(
                threads_, start_thread_, thread_kind(), index, name,
                [this_test = std::move(test), self = shared_from_this()] { return self->run(this_test); },
                [events, index](completed_test done) { events->tell({{index, std::move(done)}}); });
        }
    }

    shared_tear_down finish() override {
        threads_->finish();
        return {};
    }

protected:
    // Runs the test on its thread and says how it ended.
    virtual completed_test run(const queued_test& test) = 0;
    virtual os::test_thread::kind thread_kind() const = 0;
    // Starts the test with no thread of ours to wait for it, if this
    // executor can; `events` is then told how it ended.
    virtual bool start_elsewhere(const queued_test&, const std::shared_ptr<test_events>&) { return false; }

private:
    const thread_start start_thread_;
    const std::shared_ptr<thread_book> threads_ = std::make_shared<thread_book>();
};

// On a thread of its own, its output captured.
class in_process_executor final : public per_test_executor {
public:
    using per_test_executor::per_test_executor;

private:
    // The thread runs the body, so it has what a test's thread needs.
    os::test_thread::kind thread_kind() const override { return os::test_thread::kind::body; }
    completed_test run(const queued_test& test) override {
        const body_outcome outcome = run_body(*test.test, test.buffer);
        completed_test done;
        done.test = test.test;
        done.exec_time = outcome.time;
        done.result = judge(*test.test, outcome);
        if (test.buffer) done.output = test.buffer->take();
        return done;
    }
};

// Each test in a child process of its own.
class process_per_test_executor final : public per_test_executor {
public:
    process_per_test_executor(isolation_options isolation, thread_start start_thread)
        : per_test_executor(std::move(start_thread)), isolation_(isolation) {}

    shared_tear_down finish() override {
        per_test_executor::finish();
        os::stop_fork_server();
        return {};
    }

private:
    os::test_thread::kind thread_kind() const override { return os::test_thread::kind::waiting; }
    completed_test run(const queued_test& test) override {
        return run_isolated(*test.test, test.buffer, isolation_, *test.control);
    }
    bool start_elsewhere(const queued_test& test, const std::shared_ptr<test_events>& events) override {
        if (!isolated_runs_need_no_thread()) return false;
        start_isolated(*test.test, test.buffer, isolation_, test.control,
                       [events, index = test.index](completed_test done) { events->tell({{index, std::move(done)}}); });
        return true;
    }

    const isolation_options isolation_;
};

}  // namespace

os::test_thread start_test_thread(os::test_thread::kind kind, std::function<void()> body) {
    return os::test_thread(kind, std::move(body));
}

std::shared_ptr<executor> make_executor(const std::optional<isolation_options>& isolation, bool capture,
                                        thread_start start_thread) {
    if (!isolation) return std::make_shared<in_process_executor>(std::move(start_thread));
    if (isolation->process_per_test) {
        return std::make_shared<process_per_test_executor>(*isolation, std::move(start_thread));
    }
    return make_worker_executor(*isolation, capture);
}

}  // namespace runner
