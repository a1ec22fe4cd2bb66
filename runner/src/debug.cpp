/*
 * Builds debug text for error codes and for values whose type has been erased.
 */
#include "runner/debug.hpp"

#include <filesystem>
#include <sstream>
#include <string>
#include <system_error>

#include "runner/text.hpp"

namespace runner {

namespace detail {

static_assert(error_code<std::error_code> && !error_code<std::error_condition>);

std::string debug_error(int value, const std::string& message) {
    return "Os { code: " + std::to_string(value) + ", message: " + quote(message) + " }";
}

// `write` must cast `value` back to the type it points to; nothing here checks that.
std::string streamed(const void* value, void (*write)(std::ostream&, const void*)) {
    std::ostringstream out;
    write(out, value);
    return std::move(out).str();
}

}  // namespace detail
}  // namespace runner
