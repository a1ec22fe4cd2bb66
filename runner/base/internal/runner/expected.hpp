/*
 * Returns a result or an error from one function to its caller. Success is returned as a plain
 * value and failure wrapped in unexpected; both convert implicitly to expected. The caller tests
 * it before reading either side.
 */
#pragma once
// A value or an error: the subset of C++23's std::expected this project uses,
// so that the code moves to the standard type by changing one alias.

#include <cassert>
#include <type_traits>
#include <utility>
#include <variant>

namespace runner {

template <class E>
class unexpected {
public:
    explicit unexpected(E error) : error_(std::move(error)) {}
    const E& error() const& noexcept { return error_; }
    E&& error() && noexcept { return std::move(error_); }

private:
    E error_;
};

template <class E>
unexpected(E) -> unexpected<E>;

template <class T, class E>
class [[nodiscard]] expected {
public:
    using value_type = T;
    using error_type = E;

    // Also converts implicitly where T's own constructor is explicit.
    template <class U = T>
        requires std::is_constructible_v<T, U&&>
    expected(U&& value) : state_(std::in_place_index<0>, std::forward<U>(value)) {}

    // G may differ from E: unexpected("x") holds a const char*, from which a std::string error is
    // built. The index, not the type, picks the alternative, so T and E may be the same.
    template <class G>
    expected(unexpected<G> error) : state_(std::in_place_index<1>, std::move(error).error()) {}

    bool has_value() const noexcept { return state_.index() == 0; }
    explicit operator bool() const noexcept { return has_value(); }

    // Throws std::bad_variant_access when an error is held, as do * and ->.
    T& value() & { return std::get<0>(state_); }
    const T& value() const& { return std::get<0>(state_); }
    T&& value() && { return std::get<0>(std::move(state_)); }

    const E& error() const& { return std::get<1>(state_); }
    E&& error() && { return std::get<1>(std::move(state_)); }

    T& operator*() & { return value(); }
    const T& operator*() const& { return value(); }
    T* operator->() { return &value(); }
    const T* operator->() const { return &value(); }

private:
    std::variant<T, E> state_;
};

// expected<void, E>: success carries nothing.
template <class E>
class [[nodiscard]] expected<void, E> {
public:
    using value_type = void;
    using error_type = E;

    expected() = default;
    template <class G>
    expected(unexpected<G> error) : error_(std::move(error).error()), failed_(true) {}

    bool has_value() const noexcept { return !failed_; }
    explicit operator bool() const noexcept { return has_value(); }
    // Checked only in builds without NDEBUG.
    void value() const { assert(has_value()); }
    const E& error() const& { return error_; }

private:
    // Makes E need a default constructor; error() returns this empty one after success, without
    // throwing.
    E error_{};
    bool failed_ = false;
};

}  // namespace runner
