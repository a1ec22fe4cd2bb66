#pragma once
// Scoped context: what a test was doing, shown with any check that fails
// while it is in scope.
//
//   for (const auto& file : files) {
//       RUNNER_INFO("reading {}", file);     // or: const runner::context reading("reading {}", file);
//       RUNNER_CAPTURE(file.size(), limit);  // "context: file.size() = 12, limit = 10"
//       REQUIRE_LE(file.size(), limit);
//   }
//
// A failure's message then ends with one line per context in scope on the
// failing thread, outermost first:
//
//   assertion `left <= right` failed
//     left: 12
//    right: 10
//   context: reading b.txt
//   context: file.size() = 12, limit = 10
//
// It is part of the message, so it shows in every format. A context holds on
// the thread that made it, until its scope ends; a thread that the test
// starts has contexts of its own. The text is made when the context is: a
// context costs its formatting whether a check fails or not.

#include <initializer_list>
#include <string>
#include <string_view>
#include <type_traits>

#include "runner/debug.hpp"
#include "runner/format.hpp"

namespace runner {

class context {
public:
    explicit context(std::string text);
    template <class... Args>
        requires(sizeof...(Args) > 0)
    explicit context(format_string<std::type_identity_t<Args>...> pattern, const Args&... arguments)
        : context(format(pattern, arguments...)) {}
    ~context();
    context(const context&) = delete;
    context& operator=(const context&) = delete;

    // "\ncontext: ..." for every context in scope on this thread, outermost
    // first; empty when there is none.
    static std::string lines();

private:
    std::string text_;
    const context* outer_;
};

namespace detail {

// "a = 1, b = \"x\"" from the names as written, "a, b", and their values.
std::string captured_values(std::string_view names, std::initializer_list<std::string> values);

template <class... Values>
std::string captured(std::string_view names, const Values&... values) {
    return captured_values(names, {debug(values)...});
}

}  // namespace detail
}  // namespace runner

#define RUNNER_INFO(...) const ::runner::context RUNNER_DETAIL_JOIN(runner_context_, __COUNTER__)(__VA_ARGS__)
#define RUNNER_CAPTURE(...)                                          \
    const ::runner::context RUNNER_DETAIL_JOIN(runner_context_, __COUNTER__)( \
        ::runner::detail::captured(#__VA_ARGS__, __VA_ARGS__))
