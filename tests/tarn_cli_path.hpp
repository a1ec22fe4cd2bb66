#pragma once
// The CLI under test, as the suite runs it. Each suite executable links the
// definition generated for it at build time (the real CLI, or the broken
// one), so the suite's own source compiles once, the same in every folder.

namespace build_config {
extern const char* const tarn_cli_path;
}
