#pragma once
// The host's tools that the report tests check JUnit documents with. They are
// Linux programs: a Windows build does not look for them, since each look
// would start a command interpreter (and, under Wine, a console host) for
// nothing.

#include <cstdlib>
#include <optional>
#include <string>

namespace junit_tools {

// Whether xmllint, the schema validator, is installed.
inline bool xmllint_available() {
#ifdef _WIN32
    return false;
#else
    return std::system("xmllint --version > /dev/null 2>&1") == 0;
#endif
}

// The interpreter that has the junitparser package: the system one first.
inline std::optional<std::string> python_with_junitparser() {
#ifndef _WIN32
    for (const char* python : {"/usr/bin/python3", "python3"}) {
        const std::string probe = std::string(python) + " -c \"import junitparser\" > /dev/null 2>&1";
        if (std::system(probe.c_str()) == 0) return python;
    }
#endif
    return std::nullopt;
}

}  // namespace junit_tools
