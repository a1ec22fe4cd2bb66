#pragma once
// The JUnit reader that the report tests read documents back with.

#include <cstdlib>
#include <optional>
#include <string>

namespace junit_tools {

// The interpreter that has the junitparser package: the system one first.
inline std::optional<std::string> python_with_junitparser() {
    for (const char* python : {"/usr/bin/python3", "python3"}) {
        const std::string probe = std::string(python) + " -c \"import junitparser\" > /dev/null 2>&1";
        if (std::system(probe.c_str()) == 0) return python;
    }
    return std::nullopt;
}

}  // namespace junit_tools
