#pragma once
// Where the unit tests find the project's data and the executables they run.
// The values are generated per build (build_paths.cpp in the build folder),
// so that no absolute path stands in a compile command: a compiler cache then
// serves clones in any folder. Under Wine the executables' paths are the
// Windows form (drive Z:).

#include "build_paths_fixtures.hpp"  // the fixtures: test_fixture() in tests/CMakeLists.txt

namespace build_paths {
extern const char* const project_source_dir;
extern const char* const test_data_dir;
extern const char* const handoff_integration;
extern const char* const broken_cli_suite;
extern const char* const test_child;
extern const char* const sanitizer_fixture;  // only in the address-sanitizer build
#ifndef _WIN32
extern const char* const refuse_first_thread;  // preloaded: refuses the first thread
extern const char* const refuse_threads_in_child;  // preloaded: no thread in a child of the same executable
#endif
}  // namespace build_paths
