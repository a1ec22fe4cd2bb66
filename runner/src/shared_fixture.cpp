#include "runner/shared_fixture.hpp"

#include <algorithm>
#include <memory>
#include <mutex>
#include <optional>
#include <source_location>
#include <stdexcept>

#include "runner/format.hpp"
#include "capture_internal.hpp"
#include "shared_fixture_internal.hpp"
#include "test_table.hpp"

namespace runner {
namespace {

struct fixture_state {
    detail::shared_fixture_entry* entry = nullptr;
    std::mutex lock;  // held while it is set up
    bool tried = false;
    std::optional<std::string> failure;  // "the shared set-up of T failed: ..."
    std::source_location where;          // of the failed check, or of the fixture's registration
};

struct registry {
    std::mutex lock;
    std::vector<std::unique_ptr<fixture_state>> fixtures;  // in registration order
    std::vector<fixture_state*> made;                      // in the order they were set up
};

// Never destroyed: a test thread that outlives the run may still use it.
registry& fixtures() {
    static registry* const all = new registry;
    return *all;
}

fixture_state& state_of(const detail::shared_fixture_entry& entry) {
    registry& all = fixtures();
    const std::lock_guard hold(all.lock);
    for (const auto& state : all.fixtures) {
        if (state->entry == &entry) return *state;
    }
    // Registered at static initialisation, before anything can use it.
    throw std::logic_error("a shared fixture that was never registered");
}

// Why a set-up or tear-down that threw failed, inside the handler.
std::string why_it_failed() {
    try {
        throw;
    } catch (const assertion_failure& failure) {
        return failure.message();
    } catch (const test_skipped& skipped) {
        return format("it skipped: {}", skipped.message());
    } catch (...) {
        return detail::thrown_instead();
    }
}

void set_up(fixture_state& state) {
    std::unique_lock hold(state.lock);
    if (state.tried) {
        if (!state.failure) return;
        const std::string failure = *state.failure;
        hold.unlock();
        fail(failure, state.where);
    }
    state.tried = true;
    // Counted as made once its set-up has ended, however it ended: a fixture
    // that this set-up sets up in turn is made first, and torn down after.
    struct made_when_done {
        fixture_state& state;
        ~made_when_done() {
            registry& all = fixtures();
            const std::lock_guard hold_all(all.lock);
            all.made.push_back(&state);
        }
    } made{state};
    try {
        state.entry->set_up();
        return;
    } catch (const assertion_failure& failure) {
        // Its report is in this test's output already.
        state.where = failure.where();
        state.failure = format("the shared set-up of {} failed: {}", state.entry->type_name, failure.message());
        const std::string message = *state.failure;
        hold.unlock();
        throw assertion_failure(message, state.where);
    } catch (...) {
        state.failure = format("the shared set-up of {} failed: {}", state.entry->type_name, why_it_failed());
    }
    const std::string failure = *state.failure;
    hold.unlock();
    fail(failure, state.where);
}

}  // namespace

void set_up_shared_fixtures(std::string_view test_name) {
    const std::optional<std::string_view> group = group_of(test_name);
    std::vector<fixture_state*> wanted;
    {
        registry& all = fixtures();
        const std::lock_guard hold(all.lock);
        for (const auto& state : all.fixtures) {
            if (state->entry->group.empty() || state->entry->group == group) wanted.push_back(state.get());
        }
    }
    for (fixture_state* state : wanted) set_up(*state);
}

std::vector<std::string> tear_down_shared_fixtures(std::string* output) {
    const auto kept = output != nullptr ? std::make_shared<detail::capture_buffer>() : nullptr;
    const capture_scope scope{capture(kept)};
    std::vector<fixture_state*> made;
    {
        registry& all = fixtures();
        const std::lock_guard hold(all.lock);
        made = std::exchange(all.made, {});
    }
    std::vector<std::string> failures;
    for (auto state = made.rbegin(); state != made.rend(); ++state) {
        // The lock that the set-up ran under: the thread that set the fixture up may be gone without a join.
        const std::lock_guard hold((*state)->lock);
        try {
            (*state)->entry->tear_down();
        } catch (...) {
            failures.push_back(format("the shared tear-down of {} failed: {}", (*state)->entry->type_name, why_it_failed()));
        }
        (*state)->tried = false;
        (*state)->failure.reset();
        (*state)->where = (*state)->entry->where;
    }
    if (kept) *output = kept->copy();
    return failures;
}

namespace detail {

void register_shared_fixture(shared_fixture_entry& entry) {
    auto state = std::make_unique<fixture_state>();
    state->entry = &entry;
    state->where = entry.where;
    registry& all = fixtures();
    const std::lock_guard hold(all.lock);
    all.fixtures.push_back(std::move(state));
}

void use_shared_fixture(shared_fixture_entry& entry) { set_up(state_of(entry)); }

}  // namespace detail
}  // namespace runner
