/*
 * Turns failed assertions and checks into report text and decides where each failure goes. A fatal
 * failure is written to std::cerr and thrown. A non-fatal one goes into the check_record of the
 * test that the calling thread belongs to, and is thrown like a fatal one only when no open record
 * takes it. Messages are wrapped with the table rows and contexts in scope, which live as
 * thread-local linked lists threaded through stack objects. The remaining functions build the
 * texts for comparisons, tolerances, exceptions and captured values.
 */
#include "runner/check.hpp"

#include <cmath>
#include <cstdlib>
#include <iostream>
#include <memory>
#include <typeinfo>
#include <vector>

#if __has_include(<cxxabi.h>)
#include <cxxabi.h>
#define RUNNER_HAS_CXXABI 1
#endif

#include "runner/context.hpp"

#include "capture_internal.hpp"
#include "check_record.hpp"
#include "failure_report.hpp"

namespace runner {
namespace {

// Trivially destructible, since mingw-w64 may free emulated TLS before
// running thread_local destructors: the record of the test that runs on this
// thread, and the innermost table row whose body runs on it and context in
// scope on it.
thread_local detail::check_record* worker_checks = nullptr;
thread_local const detail::row_scope* innermost_row = nullptr;
thread_local const context* innermost_context = nullptr;

[[noreturn]] void report_and_throw(std::string message, const std::source_location& where) {
    // One write, so the report stays whole in the captured output.
    std::cerr << failure_report(message, where) << std::flush;
    // The message is moved only now, since the report above still reads it.
    throw assertion_failure(std::move(message), where);
}

// A failure's message as reported: the rows it is in, the message, and the
// contexts in scope.
std::string in_scope(std::string_view message) {
    // The text is built before anything is thrown, because unwinding would run the scope
    // destructors and empty both lists. In row 2 with one context, "boom" becomes "row 2: boom",
    // then a "context: " line.
    return detail::row_scope::prefix() + std::string(message) + context::lines();
}

// The record that a failed non-fatal check on this thread belongs to.
detail::check_record* current_checks() {
    // A worker's own record wins; another thread is matched through the capture it has joined. The
    // result is null for a thread with neither.
    if (worker_checks != nullptr) return worker_checks;
    const capture joined = current_capture();
    return joined ? joined.buffer()->checks.get() : nullptr;
}

// The name of the type of the exception being handled.
std::string current_exception_type() {
#ifdef RUNNER_HAS_CXXABI
    const std::type_info* type = abi::__cxa_current_exception_type();
    if (type == nullptr) return "an exception of unknown type";
    int status = 0;
    // __cxa_demangle returns memory from malloc, so the owner releases it with std::free. If
    // demangling fails, the mangled name is used.
    const std::unique_ptr<char, void (*)(void*)> readable(abi::__cxa_demangle(type->name(), nullptr, nullptr, &status),
                                                         std::free);
    return status == 0 && readable ? std::string(readable.get()) : std::string(type->name());
#else
    return "an exception of unknown type";
#endif
}

}  // namespace

void fail(std::string message, std::source_location where) { report_and_throw(in_scope(message), where); }

void skip(std::string_view why) { throw test_skipped(std::string(why)); }

std::string comparison_report(std::string_view op, std::string_view left, std::string_view right,
                              std::string_view message) {
    return format("assertion `left {} right` failed{}{}\n  left: {}\n right: {}", op, message.empty() ? "" : ": ",
                  message, left, right);
}

namespace detail {

// The flag is tested under the same lock that close() takes, so a message is either in the list
// close() returns or refused with false, never lost between the two.
bool check_record::add(std::string message) {
    std::lock_guard lock(mutex_);
    if (closed_) return false;
    failures_.push_back(std::move(message));
    return true;
}

std::vector<std::string> check_record::close() {
    std::lock_guard lock(mutex_);
    closed_ = true;
    return std::exchange(failures_, {});
}

// The previous record is kept and put back by the destructor, so scopes can nest, provided they
// end on the same thread in reverse order.
check_record_scope::check_record_scope(check_record& record) : previous_(std::exchange(worker_checks, &record)) {}
check_record_scope::~check_record_scope() { worker_checks = previous_; }

void check_failed(std::string message, std::source_location where) {
    message = in_scope(message);
    check_record* record = current_checks();
    // add() gets a copy, because the message is still needed for the report, or for the throw when
    // the record is closed.
    if (record != nullptr && record->add(message)) {
        std::cerr << failure_report(message, where) << std::flush;
        return;
    }
    report_and_throw(std::move(message), where);
}

void require_condition_failed(const char* condition, std::source_location where) {
    fail(std::string("assertion failed: ") + condition, where);
}

void check_condition_failed(const char* condition, std::source_location where) {
    check_failed(std::string("assertion failed: ") + condition, where);
}

// Records the message as given: no rows or contexts are added and nothing is printed. Without an
// open record it is dropped.
void add_reported_failure(std::string message) {
    if (check_record* record = current_checks()) record->add(std::move(message));
}

bool near_enough(long double left, long double right, tolerance limit) {
    if (left == right) return true;  // also equal infinities
    // An infinity is near no other value, however large the tolerance.
    if (std::isinf(left) || std::isinf(right)) return false;
    // Either limit is enough. For 100 and 101 with a relative limit of 0.01, the difference 1 is
    // within 0.01 * 101 = 1.01. A NaN on either side makes the difference NaN, so both comparisons
    // are false.
    const long double difference = std::fabs(left - right);
    const long double magnitude = std::fmax(std::fabs(left), std::fabs(right));
    return difference <= limit.absolute || difference <= limit.relative * magnitude;
}

std::string near_report(std::string_view left, std::string_view right, tolerance limit, std::string_view message) {
    std::string limits;
    // The absolute limit is also shown when both are zero, so the tolerance line is never blank.
    if (limit.absolute != 0.0 || limit.relative == 0.0) limits = "absolute " + debug(limit.absolute);
    if (limit.relative != 0.0) limits += (limits.empty() ? "relative " : ", relative ") + debug(limit.relative);
    return format("assertion `left ~= right` failed{}{}\n     left: {}\n    right: {}\ntolerance: {}",
                  message.empty() ? "" : ": ", message, left, right, limits);
}

std::string throws_report(std::string_view expression, std::string_view expected, std::string_view happened,
                          std::string_view message) {
    return format("expected `{}` to throw{}{}, {}{}{}", expression, expected.empty() ? "" : " ", expected, happened,
                  message.empty() ? "" : ": ", message);
}

// Must be called while an exception is being handled, since the bare throw rethrows it to sort it
// by type. The runner's own failure and skip exceptions pass through to the caller instead of
// being described.
std::string thrown_instead() {
    try {
        throw;
    } catch (const assertion_failure&) {
        throw;
    } catch (const test_skipped&) {
        throw;
    } catch (const std::exception& error) {
        return format("it threw {}: {}", current_exception_type(), debug(std::string_view(error.what())));
    } catch (...) {
        return format("it threw {}", current_exception_type());
    }
}

std::optional<std::string> thrown_without(std::string_view text) {
    // Runs first so that assertion_failure and test_skipped leave from here, before their text
    // could be searched. The caller's exception is still current afterwards and can be rethrown
    // again.
    std::string instead = thrown_instead();
    try {
        throw;
    } catch (const std::exception& error) {
        if (std::string_view(error.what()).find(text) != std::string_view::npos) return std::nullopt;
    } catch (...) {
    }
    return instead;
}

row_scope::row_scope(std::size_t index, std::string_view name)
    : index_(index), name_(name), outer_(std::exchange(innermost_row, this)) {}
row_scope::~row_scope() { innermost_row = outer_; }

std::string row_scope::prefix() {
    std::string text;
    // The walk goes from the innermost row outwards and inserts at the front, so the outermost
    // comes first: row 0 named "x" inside row 2 gives "row 2: row 0 (x): ".
    for (const row_scope* row = innermost_row; row != nullptr; row = row->outer_) {
        text.insert(0, row->name_.empty() ? format("row {}: ", row->index_)
                                          : format("row {} ({}): ", row->index_, row->name_));
    }
    return text;
}

std::string captured_values(std::string_view names, std::initializer_list<std::string> values) {
    // The names as written, split at the commas between them (not those
    // inside brackets or quotes).
    std::string text;
    auto value = values.begin();
    int depth = 0;
    char quote_mark = 0;
    std::size_t start = 0;
    const auto add = [&](std::size_t end) {
        std::string_view name = names.substr(start, end - start);
        while (!name.empty() && name.front() == ' ') name.remove_prefix(1);
        while (!name.empty() && name.back() == ' ') name.remove_suffix(1);
        // Names beyond the last value are left out rather than reading past the list.
        if (value == values.end()) return;
        text += format("{}{} = {}", text.empty() ? "" : ", ", name, *value++);
    };
    for (std::size_t i = 0; i < names.size(); ++i) {
        const char c = names[i];
        if (quote_mark != 0) {
            // Skips the escaped character, so an escaped quote does not end the literal.
            if (c == '\\') ++i;
            else if (c == quote_mark) quote_mark = 0;
        } else if (c == '"' || c == '\'') {
            quote_mark = c;
        } else if (c == '(' || c == '[' || c == '{') {
            ++depth;
        } else if (c == ')' || c == ']' || c == '}') {
            --depth;
        } else if (c == ',' && depth == 0) {
            // Only a comma outside brackets splits: "a, f(b, c)" with values 1 and 2 gives "a = 1,
            // f(b, c) = 2".
            add(i);
            start = i + 1;
        }
    }
    // The last name has no comma after it, so it is added here.
    add(names.size());
    return text;
}

}  // namespace detail

// Links this context in front of the thread's list; the destructor unlinks it, so contexts must
// end in reverse order on the thread that made them.
context::context(std::string text) : text_(std::move(text)), outer_(std::exchange(innermost_context, this)) {}
context::~context() { innermost_context = outer_; }

std::string context::lines() {
    std::string text;
    for (const context* scope = innermost_context; scope != nullptr; scope = scope->outer_) {
        text.insert(0, "\ncontext: " + scope->text_);
    }
    return text;
}

}  // namespace runner
