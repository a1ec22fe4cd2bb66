#pragma once
// A step that a test cannot go on without: its value, or an exception with
// the error's text, which GoogleTest reports as the test's failure.

#include <stdexcept>
#include <string>
#include <utility>

#include "platform/error.hpp"
#include "platform/expected.hpp"
#include "tarn/failure.hpp"

namespace test_steps {

inline std::string text_of(const platform::system_error& error) {
    return platform::debug_string(error);
}

inline std::string text_of(const tarn::failure& error) {
    return error.message;
}

template <class T, class E>
T must(platform::expected<T, E> result) {
    if (!result) throw std::runtime_error(text_of(result.error()));
    return std::move(*result);
}

template <class E>
void must(platform::expected<void, E> result) {
    if (!result) throw std::runtime_error(text_of(result.error()));
}

}  // namespace test_steps
