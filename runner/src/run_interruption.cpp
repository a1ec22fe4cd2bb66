#include "run_interruption.hpp"

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <optional>
#include <thread>

#include "os/process.hpp"
#include "runner/format.hpp"
#include "runner/interruption.hpp"

namespace runner::run_interruption {
namespace {

// How long an interruption waits for the report before it ends the process
// anyway (a report write that blocks, say).
constexpr std::chrono::seconds report_patience{30};

struct relay {
    std::mutex lock;
    std::condition_variable changed;
    std::function<void(int)> handler;  // while the tests run
    std::optional<int> caught;
    bool reported = false;
};

relay& the_relay() {
    static relay* const instance = new relay;  // used until the process is gone
    return *instance;
}

void on_interruption(int interruption) noexcept {
    relay& r = the_relay();
    std::unique_lock guard(r.lock);
    if (!r.handler || r.caught) return;
    r.caught = interruption;
    r.handler(interruption);
    r.changed.wait_for(guard, report_patience, [&r] { return r.reported; });
}

}  // namespace

void arm(std::function<void(int)> on_interruption_now) {
    static const bool registered = at_interruption(&on_interruption);
    static_cast<void>(registered);
    relay& r = the_relay();
    const std::lock_guard guard(r.lock);
    r.handler = std::move(on_interruption_now);
}

void disarm() {
    relay& r = the_relay();
    const std::lock_guard guard(r.lock);
    if (!r.caught) r.handler = nullptr;
}

void end_of_run() {
    relay& r = the_relay();
    {
        const std::lock_guard guard(r.lock);
        if (!r.caught) return;
        r.reported = true;
    }
    r.changed.notify_all();
    // The interruption ends the process; nothing else may end it first.
    for (;;) std::this_thread::sleep_for(std::chrono::hours(1));
}

std::string note(int interruption) {
    return format("the run was interrupted ({}) while the test ran", os::describe_interruption(interruption));
}

}  // namespace runner::run_interruption
