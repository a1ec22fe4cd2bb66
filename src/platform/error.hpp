#pragma once
// The error of a failed operating-system call, with the operation it belongs
// to, so that a failure message says what was attempted and why it failed.

#include <string>
#include <system_error>

namespace platform {

struct system_error {
    std::string operation;  // for example "create directory '/tmp/x'"
    std::error_code code;
};

// The error of the calling thread's last failed system call (errno, or
// GetLastError() on Windows).
system_error last_system_error(std::string operation);

// Debug form: Os { code: 2, message: "No such file or directory", operation: "..." }
std::string debug_string(const system_error& error);

}  // namespace platform
