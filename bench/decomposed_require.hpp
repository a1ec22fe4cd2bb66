#pragma once
// A sketch for bench/checks, never used by a test: REQUIRE(a == b) with its
// operands kept by a template on each side of the operator, the way a check
// would have to be written for its failure to show both values. The bench
// compiles the same checks through it and through REQUIRE, to show what
// every condition check would cost to compile.
#include "runner/check.hpp"

namespace sketch {

template <class L>
struct operand {
    const L& left;
    template <class R>
    bool operator==(const R& right) const {
        return left == right ? true : (failed("==", ::runner::debug(left), ::runner::debug(right)), false);
    }
    template <class R>
    bool operator!=(const R& right) const {
        return left != right ? true : (failed("!=", ::runner::debug(left), ::runner::debug(right)), false);
    }
    template <class R>
    bool operator<(const R& right) const {
        return left < right ? true : (failed("<", ::runner::debug(left), ::runner::debug(right)), false);
    }
    explicit operator bool() const { return static_cast<bool>(left); }
    static void failed(const char*, std::string, std::string);
};

struct decomposer {
    template <class L>
    operand<L> operator<=(const L& left) const {
        return {left};
    }
};

}  // namespace sketch

#define REQUIRE_DECOMPOSED(condition)                     \
    ((::sketch::decomposer{} <= condition)                \
         ? void(0)                                        \
         : ::runner::detail::require_condition_failed(#condition, ::std::source_location::current()))
