/*
 * Renders a system error as debug text for messages.
 */
#include "platform/error.hpp"

#include "runner/text.hpp"

namespace platform {

std::string debug_string(const system_error& error) {
    std::string out = "Os { code: " + std::to_string(error.code.value());
    out += ", message: " + runner::quote(error.code.message());
    // Errors made with last_system_error({}) carry no operation, so the field is left out.
    if (!error.operation.empty()) out += ", operation: " + runner::quote(error.operation);
    out += " }";
    return out;
}

}  // namespace platform
