#include "runner/exit_check.hpp"

#include <charconv>
#include <cstddef>
#include <cstdio>
#include <iostream>
#include <memory>
#include <system_error>

#include "capture_internal.hpp"
#include "exit_check_internal.hpp"
#include "exit_status.hpp"
#include "failure_report.hpp"
#include "isolated_child.hpp"
#include "isolation.hpp"
#include "os/process.hpp"
#include "runner/debug.hpp"
#include "runner/format.hpp"
#include "settings/env_id.hpp"

namespace runner {
namespace {

// The exit checks made so far by the test on this thread. Trivially
// destructible, as every thread_local of the runner.
thread_local std::size_t exit_checks_made = 0;

// In an exit check's child: the check whose statement runs (0: none) and
// the verdict channel. Set once, before the test starts.
std::size_t check_to_run = 0;
std::string* child_verdict = nullptr;

// What the child writes when the statement has not ended the process.
constexpr std::string_view returned_verdict = "returned\n";
constexpr std::string_view threw_head = "threw\n";

[[noreturn]] void end_child(std::string_view verdict) {
    std::cout.flush();
    std::cerr.flush();
    std::fflush(stdout);
    const bool written = os::write_verdict(*child_verdict, verdict);
    os::exit_now(written ? 0 : failure_exit_status);
}

// In the child, at the check: runs the statement; only an end of the
// process by the statement itself keeps the child from saying how it went.
[[noreturn]] void run_in_child(void (*run)(void*), void* context) {
    std::string verdict(returned_verdict);
    try {
        run(context);
    } catch (const assertion_failure& failure) {
        verdict = format("{}a check failed in it: {}", threw_head, failure.message());
    } catch (const test_skipped& skipped) {
        verdict = format("{}the test skipped in it: {}", threw_head, skipped.message());
    } catch (...) {
        verdict = format("{}{}", threw_head, detail::thrown_instead());
    }
    end_child(verdict);
}

// What happened to the statement in its child, in the words of a failure.
struct statement_end {
    bool crashed = false;
    bool exited = false;  // by an exit status of its own, `status`
    std::uint32_t status = 0;
    std::string said;     // "it exited with status 1", "it crashed: ...", ...
};

statement_end what_happened(const child_ending& ending) {
    statement_end end;
    const std::string_view verdict = ending.verdict;
    if (ending.unwatched) {
        end.said = format("its process could not be watched: {}", debug(*ending.unwatched));
    } else if (const std::optional<std::string> crash = crash_of(ending)) {
        end.crashed = true;
        end.said = format("it crashed: {}", *crash);
    } else if (verdict == returned_verdict) {
        end.said = "it returned";
    } else if (verdict.starts_with(threw_head)) {
        end.said = std::string(verdict.substr(threw_head.size()));
    } else if (!verdict.empty()) {
        std::string how = "it ended otherwise";
        if (const std::optional<body_outcome> outcome = decode_verdict(verdict)) {
            how = outcome->failure   ? format("it failed: {}", *outcome->failure)
                  : outcome->skipped ? format("it skipped: {}", *outcome->skipped)
                                     : std::string("it passed");
        }
        end.said = format("the test did not reach the check in a process of its own ({})", how);
    } else {
        end.exited = true;
        end.status = ending.how.code;
        end.said = format("it exited with status {}", ending.how.code);
    }
    return end;
}

}  // namespace

void start_counting_exit_checks() { exit_checks_made = 0; }

void run_exit_check_here(std::string_view ordinal, std::string verdict) {
    std::size_t number = 0;
    const auto parsed = std::from_chars(ordinal.data(), ordinal.data() + ordinal.size(), number);
    if (parsed.ec != std::errc() || parsed.ptr != ordinal.data() + ordinal.size()) return;
    check_to_run = number;
    child_verdict = new std::string(std::move(verdict));  // kept until the process ends
}

namespace detail {

std::optional<std::string> exit_check(std::string_view statement, exit_expectation expected, std::string_view message,
                                      void (*run)(void*), void* context) {
    const std::string wanted =
        expected.crash ? std::string("crash") : format("exit with status {}", expected.status);
    const auto failure = [&](std::string_view said) {
        return format("expected `{}` to {}, {}{}{}", statement, wanted, said, message.empty() ? "" : ": ", message);
    };
    const std::string_view test = reporting_thread_name();
    if (test.empty()) return failure("the check is not on the thread of a running test");
    const std::size_t ordinal = ++exit_checks_made;
    if (check_to_run != 0) {
        // The child of an earlier check passes it by; at its own it runs the
        // statement.
        if (ordinal == check_to_run) run_in_child(run, context);
        return std::nullopt;
    }

    os::end_isolated_children_with_the_run();
    const capture output = current_capture();
    os::isolated_child::settings how = isolated_child_settings(test, static_cast<bool>(output));
    how.added.emplace_back(env_name(env_id::isolated_exit_check), std::to_string(ordinal));
    // In this process's group: a time limit that ends a test run in a process
    // of its own ends its group, and must end the check's process too.
    how.joins_this_group = true;
    std::unique_ptr<os::isolated_child> child;
    try {
        child = os::isolated_child::start(how);
    } catch (const std::system_error& error) {
        return failure(format("its process could not be started: {}", debug(error.code())));
    }
    // Its output is kept apart until it ends, then written as the test writes
    // (into its capture, or on through a copy in a process of its own).
    const auto statement_output = output ? std::make_shared<detail::capture_buffer>() : nullptr;
    const statement_end end = what_happened(watch_to_the_end(*child, statement_output.get()));
    if (statement_output) {
        const std::string written = statement_output->copy();
        std::cout.write(written.data(), static_cast<std::streamsize>(written.size())).flush();
    }
    const bool as_expected =
        expected.crash ? end.crashed : end.exited && end.status == static_cast<std::uint32_t>(expected.status);
    if (as_expected) return std::nullopt;
    return failure(end.said);
}

}  // namespace detail
}  // namespace runner
