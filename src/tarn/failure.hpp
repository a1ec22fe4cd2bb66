#pragma once
// The result of an operation that can fail with a message for the user.

#include <string>

#include "support/expected.hpp"

namespace tarn {

struct failure {
    std::string message;  // complete, e.g. "cannot create 'x': Permission denied"
};

template <class T = void>
using outcome = support::expected<T, failure>;

inline support::unexpected<failure> fail(std::string message) {
    return support::unexpected(failure{std::move(message)});
}

}  // namespace tarn
