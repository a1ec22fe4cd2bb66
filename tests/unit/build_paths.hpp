#pragma once
// Where the unit tests find the project's data and the executables they run.
// The values are generated per build (build_paths.cpp in the build folder),
// so that no absolute path stands in a compile command: a compiler cache then
// serves clones in any folder. Under Wine the executables' paths are the
// Windows form (drive Z:).

namespace build_paths {
extern const char* const project_source_dir;
extern const char* const test_data_dir;
extern const char* const runner_fixture;
extern const char* const engine_fixture;
extern const char* const crash_fixture;
extern const char* const writing_fixture;
extern const char* const interrupt_fixture;
extern const char* const handoff_integration;
extern const char* const consumer_example;  // examples/consumer, built here too
extern const char* const duplicate_name_fixture;
extern const char* const broken_cli_suite;
extern const char* const test_child;
#ifndef _WIN32
extern const char* const refuse_first_thread;  // preloaded: refuses the first thread
#endif
}  // namespace build_paths
