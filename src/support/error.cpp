/*
 * Renders a system error on request as its numeric code, its quoted message and, when one is set,
 * the quoted operation.
 */
#include "support/error.hpp"

#include "support/quote.hpp"

namespace support {

std::string debug_string(const system_error& error) {
    std::string out = "Os { code: " + std::to_string(error.code.value());
    out += ", message: " + quote(error.code.message());
    if (!error.operation.empty()) out += ", operation: " + quote(error.operation);
    out += " }";
    return out;
}

}  // namespace support
