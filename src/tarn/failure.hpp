#pragma once
// The result of an operation that can fail with a message for the user.

#include <string>

#include "platform/expected.hpp"

namespace tarn {

struct failure {
    std::string message;  // complete, e.g. "cannot create 'x': Permission denied"
};

template <class T = void>
using outcome = platform::expected<T, failure>;

// The outcome of a step that failed with `message`; it returns, never throws.
inline platform::unexpected<failure> failure_outcome(std::string message) {
    return platform::unexpected(failure{std::move(message)});
}

}  // namespace tarn
