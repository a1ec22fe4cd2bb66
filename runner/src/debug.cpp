#include "runner/debug.hpp"

#include <sstream>
#include <string>

#include "runner/text.hpp"

namespace runner {

std::string debug(const std::filesystem::path& path) { return quote(display(path)); }

std::string debug(const std::error_code& code) {
    return "Os { code: " + std::to_string(code.value()) + ", message: " + quote(code.message()) + " }";
}

namespace detail {

std::string streamed(const void* value, void (*write)(std::ostream&, const void*)) {
    std::ostringstream out;
    write(out, value);
    return std::move(out).str();
}

}  // namespace detail
}  // namespace runner
