#pragma once
// Environment settings of a test engine that code besides the runner reads
// too. The runner's table of settings (runner/src/settings/env_table.hpp) lists them
// with the others, by these names.

namespace runner {

// The directory that a test engine gives the tests for their temporary
// files, and clears itself.
inline constexpr const char* test_tmpdir_env = "TEST_TMPDIR";

}  // namespace runner
