/*
 * Starts the executable at BENCH_TARN_PATH with its home variables pointing into a new temporary
 * directory, then returns a message for the first step that fails.
 */
#include "cli_body.hpp"

#include "test_support/process.hpp"
#include "test_support/temp_dir.hpp"

namespace bench {

std::string run_tarn_list_in_sandbox() {
    auto home = test_support::temp_dir::create();
    if (!home) return "cannot create a sandbox home";
    const std::string path = home->path().string();
    test_support::command command(BENCH_TARN_PATH);
    command.env("HOME", path).env("USERPROFILE", path).env("ZUN_HOME", path + "/.zun").arg("list");
    auto outcome = command.run();
    if (!outcome) return "failed to run tarn list";
    if (outcome->exit_code != 0) return "tarn list exited with " + std::to_string(outcome->exit_code);
    // An empty list is announced on stderr, so exit code 0 alone does not pass.
    if (outcome->stderr_bytes.find("No tarns.") == std::string::npos) return "no 'No tarns.' in stderr";
    return {};
}

}  // namespace bench
