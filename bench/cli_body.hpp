#pragma once
// The body of the CLI benchmark, shared by every harness that runs it: one
// `tarn list` in a fresh sandbox home.

#include <string>

namespace bench {

// Empty when the run went as `tarn list` must; otherwise what went wrong.
std::string run_tarn_list_in_sandbox();

}  // namespace bench
