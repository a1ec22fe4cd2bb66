/*
 * Collects a child's settings and arguments in call order, returning the command itself so that
 * calls chain.
 */
#include "support/process.hpp"

#include "support/files.hpp"

namespace support {

command& command::env(std::string name, std::string value) {
    env_.emplace_back(std::move(name), std::move(value));
    return *this;
}

command& command::arg(std::string argument) {
    args_.push_back(std::move(argument));
    return *this;
}

unexpected<system_error> command::failure(system_error error, std::string_view step) const {
    // Replaces any earlier operation but keeps the code: step "start" and program "tool" give
    // "start 'tool'".
    error.operation = std::string(step) + " '" + path_text(program_) + "'";
    return unexpected(std::move(error));
}

}  // namespace support
