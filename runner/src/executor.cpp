#include "executor.hpp"

#include <stdexcept>

#include "fork_server.hpp"

#include "test_body.hpp"
#include "worker_process.hpp"

namespace runner {
namespace {

// On the worker thread itself, its output captured.
class in_process_executor final : public executor {
public:
    completed_test run(const test_case& test, std::size_t, const std::shared_ptr<detail::capture_buffer>& buffer,
                       isolated_test_control&) override {
        const body_outcome outcome = run_body(test, buffer);
        completed_test done;
        done.test = &test;
        done.exec_time = outcome.time;
        done.result = judge(test, outcome);
        if (buffer) done.output = buffer->take();
        return done;
    }
    bool runs_bodies_here() const override { return true; }
};

// Each test in a child process of its own.
class process_per_test_executor final : public executor {
public:
    explicit process_per_test_executor(isolation_options isolation) : isolation_(isolation) {}
    completed_test run(const test_case& test, std::size_t, const std::shared_ptr<detail::capture_buffer>& buffer,
                       isolated_test_control& control) override {
        return run_isolated(test, buffer, isolation_, control);
    }
    bool starts_tests() const noexcept override { return isolated_runs_need_no_thread(); }
    void start(const test_case& test, std::size_t, const std::shared_ptr<detail::capture_buffer>& buffer,
               const std::shared_ptr<isolated_test_control>& control,
               std::function<void(completed_test)> done) override {
        start_isolated(test, buffer, isolation_, control, std::move(done));
    }
    shared_tear_down finish() override {
        os::stop_fork_server();
        return {};
    }

private:
    const isolation_options isolation_;
};

}  // namespace

completed_test executor::run(const test_case&, std::size_t, const std::shared_ptr<detail::capture_buffer>&,
                             isolated_test_control&) {
    throw std::logic_error("this executor takes its tests through a queue");
}

void executor::submit(std::vector<queued_test>, std::size_t, const std::shared_ptr<test_events>&) {
    throw std::logic_error("this executor runs each test on the scheduler's thread");
}

void executor::start(const test_case& test, std::size_t index, const std::shared_ptr<detail::capture_buffer>& buffer,
                     const std::shared_ptr<isolated_test_control>& control, std::function<void(completed_test)> done) {
    done(run(test, index, buffer, *control));
}

std::shared_ptr<executor> make_executor(const std::optional<isolation_options>& isolation, bool capture) {
    if (!isolation) return std::make_shared<in_process_executor>();
    if (isolation->process_per_test) return std::make_shared<process_per_test_executor>(*isolation);
    return make_worker_executor(*isolation, capture);
}

}  // namespace runner
