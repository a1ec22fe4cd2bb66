#pragma once
// The sandbox home the CLI runs in: a temporary directory with the host's
// files, removed when its owner goes (also when a check fails and unwinds).
// Shared by the integration suite and the CLI's unit tests.

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "runner/check.hpp"
#include "platform/files.hpp"
#include "test_support/process.hpp"
#include "test_support/temp_dir.hpp"
#include "tarn_cli_path.hpp"

namespace test_sandbox {

namespace fs = std::filesystem;

// The CLI under test, fixed when this executable was built.
inline fs::path cli_path() { return platform::path_from_text(build_config::tarn_cli_path); }

// The CLI path with every backslash turned into a slash, as the host's
// settings file writes it.
inline std::string forward_slash_cli_path() {
    std::string text = build_config::tarn_cli_path;
    for (char& c : text) {
        if (c == '\\') c = '/';
    }
    return text;
}

// Where the host keeps its plugin manifest.
inline fs::path manifest_file(const fs::path& home) { return home / ".vozaze" / "plugins" / "installed_plugins.json"; }

// A fresh home holding the host's settings, no plugins and, when given, the
// manifest text (even an empty one).
inline test_support::temp_dir make_sandbox(std::optional<std::string_view> manifest = std::nullopt) {
    test_support::temp_dir home = runner::require_ok(test_support::temp_dir::create());
    runner::require_ok(platform::create_directories(home.path() / ".vozaze" / "plugins"));
    if (manifest) runner::require_ok(platform::write_file(manifest_file(home.path()), *manifest));
    const std::string cli = forward_slash_cli_path();
    const std::string settings = R"({"env":{"TARN":")" + cli + R"(","LIVE":")" + cli + R"( live"},"hooks":{}})";
    runner::require_ok(platform::write_file(home.path() / ".vozaze" / "settings.json", settings));
    runner::require_ok(platform::write_file(home.path() / ".vozaze" / "LIVE_AGENT_IDS.json",
                                            R"({"ids":[],"last_used":""})"));
    return home;
}

// A registered listener `id` whose pid is this (live) process; its directory.
inline fs::path seed_live_listener(const fs::path& home, std::string_view id) {
    const fs::path listener = home / ".zun" / "tarnery" / platform::path_from_text(id);
    runner::require_ok(platform::create_directories(listener / "inbox"));
    runner::require_ok(platform::write_file(listener / "ready", ""));
    const std::string record = R"({"tarn_id":")" + std::string(id) +
                               R"(","started":"2026-04-19T00:00:00Z","mode":"listen","pid":)" +
                               std::to_string(platform::current_process_id()) +
                               R"(,"session_id":"test","state":"listener"})";
    runner::require_ok(platform::write_file(listener / "info.json", record));
    return listener;
}

// The CLI with the sandbox as its home.
inline test_support::command sandboxed_command(const fs::path& home) {
    test_support::command command(cli_path());
    command.env("HOME", platform::path_text(home));
    command.env("USERPROFILE", platform::path_text(home));
    command.env("ZUN_HOME", platform::path_text(home / ".zun"));
    return command;
}

// A manifest whose zun@nolak entry installs into `install_dir`.
inline std::string manifest_with_install_path(const fs::path& install_dir) {
    std::string escaped;
    for (char c : platform::path_text(install_dir)) {
        if (c == '\\') escaped += '\\';
        escaped += c;
    }
    return R"({"version":2,"plugins":{"zun@nolak":[{"installPath":")" + escaped +
           R"(","version":"test-bin-b","scope":"user"}]}})";
}

// A copy of the CLI under test in `directory`; its path.
inline fs::path copy_cli_binary(const fs::path& directory) {
    const fs::path cli = cli_path();
    const fs::path destination = directory / runner::require_some(std::optional(cli.filename()));
    runner::require_ok(platform::copy_file(cli, destination), "failed to copy test binary");
    return destination;
}

}  // namespace test_sandbox
