/*
 * Pairs the operation with errno, whose values std::generic_category() describes.
 */
#include "platform/error.hpp"

#include <cerrno>

namespace platform {

system_error last_system_error(std::string operation) {
    return {std::move(operation), std::error_code(errno, std::generic_category())};
}

}  // namespace platform
