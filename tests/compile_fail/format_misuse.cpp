// Must not compile: a pattern whose "{}" count differs from its arguments.

#include "runner/format.hpp"

std::string misuse() {
#if defined(EXTRA_ARGUMENT)
    return runner::format("one {}", 1, 2);
#elif defined(MISSING_ARGUMENT)
    return runner::format("{} and {}", 1);
#else
    return runner::format("{} and {}", 1, 2);
#endif
}
