/*
 * Pairs the operation with GetLastError(), whose codes std::system_category() describes on
 * Windows.
 */
#include "platform/error.hpp"

#include <windows.h>

namespace platform {

system_error last_system_error(std::string operation) {
    const DWORD code = GetLastError();
    return {std::move(operation), std::error_code(static_cast<int>(code), std::system_category())};
}

}  // namespace platform
