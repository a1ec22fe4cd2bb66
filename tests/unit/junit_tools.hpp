#pragma once
// The host's tools that the report tests check JUnit documents with. They are
// Linux programs: a Windows build does not look for them, since each look
// would start a command interpreter (and, under Wine, a console host) for
// nothing.

#include <gtest/gtest.h>

#include <cstdlib>
#include <optional>
#include <string>

#include "build_paths.hpp"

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

// Checks the JUnit document at `path` against the schema, and that a JUnit
// reader counts `tests` tests in it (where the tools are installed).
inline void expect_valid_junit([[maybe_unused]] const std::string& path, [[maybe_unused]] int tests) {
#ifndef _WIN32
    if (!xmllint_available()) return;
    const std::string command = std::string("xmllint --noout --schema \"") + build_paths::test_data_dir +
                                "/junit/junit-10.xsd\" \"" + path + "\"";
    EXPECT_EQ(std::system(command.c_str()), 0) << command;
    if (const auto python = python_with_junitparser()) {
        const std::string read = *python +
                                 " -c \"import sys, junitparser; sys.exit(sum(s.tests for s in "
                                 "junitparser.JUnitXml.fromfile(sys.argv[1])) != " + std::to_string(tests) +
                                 ")\" \"" + path + "\"";
        EXPECT_EQ(std::system(read.c_str()), 0) << read;
    }
#endif
}

}  // namespace junit_tools
