#pragma once
// The record of the isolated children that are alive, shared by both
// platform files of isolated_child.hpp: an interruption or an early exit of
// the parent ends each of them, and waits until they have ended.

#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <optional>
#include <set>
#include <thread>

#include "isolated_child.hpp"

namespace runner::os {

class isolated_child_record {
public:
    // Lists `child`; while the run is ending, waits for the process to end
    // instead (it never returns then).
    void add(isolated_child::state* child) {
        std::unique_lock guard(lock_);
        changed_.wait(guard, [this] { return !ending_; });
        children_.insert(child);
    }
    void remove(isolated_child::state* child) {
        {
            const std::lock_guard guard(lock_);
            children_.erase(child);
        }
        changed_.notify_all();
    }

    // Refuses new children from now on, calls `pass_on` for each listed
    // one, and waits until they have all gone or `patience` has passed;
    // returns whether they have all gone.
    bool end_all(const std::function<void(isolated_child::state&)>& pass_on, std::chrono::milliseconds patience) {
        std::unique_lock guard(lock_);
        ending_ = true;
        for (isolated_child::state* child : children_) pass_on(*child);
        return changed_.wait_for(guard, patience, [this] { return children_.empty(); });
    }
    // From the thread that handles an interruption, before it ends the
    // children: the process is to end by the interruption alone.
    void mark_interrupted() {
        const std::lock_guard guard(lock_);
        interrupter_ = std::this_thread::get_id();
    }
    // From a thread about to end the process otherwise (an early exit, or
    // the exit after the run): while an interruption is being handled, it
    // waits for the interruption to end the process, so that its children's
    // ends cannot make the run end with a status of its own first.
    void wait_if_interrupted() {
        std::unique_lock guard(lock_);
        if (interrupter_ && *interrupter_ != std::this_thread::get_id()) changed_.wait(guard, [] { return false; });
    }

    // For each listed child, under the record's lock.
    void for_each(const std::function<void(isolated_child::state&)>& action) {
        const std::lock_guard guard(lock_);
        for (isolated_child::state* child : children_) action(*child);
    }

    // Lives as long as the process: interruptions and exit handlers use it.
    static isolated_child_record& instance() {
        static isolated_child_record* const record = new isolated_child_record;
        return *record;
    }

private:
    std::mutex lock_;
    std::condition_variable changed_;
    std::set<isolated_child::state*> children_;
    bool ending_ = false;
    std::optional<std::thread::id> interrupter_;
};

// How long an interrupted run waits for its children to clean up after
// themselves before it ends them.
inline constexpr std::chrono::seconds isolated_child_patience{10};

}  // namespace runner::os
