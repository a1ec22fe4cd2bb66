// The suite's fixtures (sandbox.hpp).

#include "../sandbox.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "handoff/handoff.hpp"
#include "platform/json_reader.hpp"
#include "row_name.hpp"

namespace {

namespace fs = std::filesystem;
using test_sandbox::cli_path;
using test_sandbox::copy_cli_binary;
using test_sandbox::make_sandbox;
using test_sandbox::manifest_file;
using test_sandbox::manifest_with_install_path;
using test_sandbox::sandboxed_command;
using test_sandbox::seed_live_listener;

// Exercises the sandbox helpers: the home with its host files, the manifest text, the live
// listener record, the copied CLI and the command that runs it. Tests that touch the disk each
// make their own temporary directory, so they share no state and run in any order. The usual path
// is to call one helper, then read its result back with contents() and, for JSON,
// platform::parse_json. contents() calls value() without checking first, so it suits files that
// are expected to exist.
std::string contents(const fs::path& file) { return platform::read_file(file).value(); }

// The host's files are JSON that names the CLI under test, with slashes for
// separators as the host writes them.
TEST(sandbox_fixture, make_sandbox_writes_host_files_that_name_the_cli) {
    const test_support::temp_dir home = make_sandbox();
    const auto settings = platform::parse_json(contents(home.path() / ".vozaze" / "settings.json"));
    ASSERT_TRUE(settings.has_value());
    const std::string cli = settings.value().at("env").at("TARN").get<std::string>();
    EXPECT_EQ(cli.find('\\'), std::string::npos) << cli;
    // generic_string() gives forward slashes on Windows too, so the built-in path is compared in
    // the form the settings file uses.
    EXPECT_EQ(cli, fs::path(build_config::tarn_cli_path).generic_string());
    EXPECT_EQ(settings.value().at("env").at("LIVE").get<std::string>(), cli + " live");
    const auto agents = platform::parse_json(contents(home.path() / ".vozaze" / "LIVE_AGENT_IDS.json"));
    ASSERT_TRUE(agents.has_value());
    EXPECT_TRUE(agents.value().at("ids").is_array() && agents.value().at("ids").empty());
    EXPECT_TRUE(fs::is_empty(home.path() / ".vozaze" / "plugins"));
    // The store must not exist in a new sandbox; a test can then take its presence as proof that a
    // command or seed_live_listener wrote there.
    EXPECT_FALSE(fs::exists(home.path() / ".zun"));
}

TEST(sandbox_fixture, make_sandbox_writes_the_manifest_text_given_even_empty) {
    const test_support::temp_dir with_text = make_sandbox("NOT JSON");
    EXPECT_EQ(contents(manifest_file(with_text.path())), "NOT JSON");
    // Empty text is still text: it must give a file of zero bytes, not leave the file out.
    const test_support::temp_dir empty = make_sandbox("");
    EXPECT_TRUE(fs::exists(manifest_file(empty.path())));
    EXPECT_EQ(contents(manifest_file(empty.path())), "");
}

TEST(sandbox_fixture, sandbox_is_removed_when_an_assertion_failure_unwinds) {
    // Declared outside the lambda because the path must outlive the sandbox, which is destroyed as
    // the exception unwinds.
    fs::path kept;
    EXPECT_THROW(
        {
            const test_support::temp_dir home = make_sandbox();
            kept = home.path();
            REQUIRE(false, "fail inside the test");
        },
        runner::assertion_failure);
    // Without this check the test could pass for nothing: if make_sandbox itself threw, the path
    // would stay empty, and an empty path does not exist either.
    ASSERT_FALSE(kept.empty());
    EXPECT_FALSE(fs::exists(kept));
}

TEST(sandbox_fixture, seed_live_listener_registers_this_process) {
    const test_support::temp_dir home = make_sandbox();
    for (int round = 0; round < 2; ++round) {  // a second call succeeds and refreshes the files
        const fs::path listener = seed_live_listener(home.path(), "dup-bypass-test");
        EXPECT_EQ(listener, home.path() / ".zun" / "tarnery" / "dup-bypass-test");
        EXPECT_TRUE(fs::is_directory(listener / "inbox"));
        EXPECT_EQ(contents(listener / "ready"), "");
        const auto record = platform::parse_json(contents(listener / "info.json"));
        ASSERT_TRUE(record.has_value());
        EXPECT_EQ(record.value().at("tarn_id"), "dup-bypass-test");
        // The recorded process is this test, which is still running, so the listener counts as
        // live.
        EXPECT_EQ(record.value().at("pid"), platform::current_process_id());
    }
}

struct manifest_case {
    const char* name;
    const char* directory;
    // The directory as spelled inside a JSON string, with each backslash doubled.
    const char* text_in_manifest;
};

class manifest_with_install_path_cases : public testing::TestWithParam<manifest_case> {};

TEST_P(manifest_with_install_path_cases, doubles_backslashes_and_reads_back) {
    const std::string manifest = manifest_with_install_path(platform::path_from_text(GetParam().directory));
    // Compares the whole text, so key order and the absence of spaces matter as well as the
    // escaping.
    EXPECT_EQ(manifest, std::string(R"({"version":2,"plugins":{"zun@nolak":[{"installPath":")") +
                            GetParam().text_in_manifest + R"(","version":"test-bin-b","scope":"user"}]}})");
    const auto parsed = platform::parse_json(manifest);
    ASSERT_TRUE(parsed.has_value());
    EXPECT_EQ(handoff::extract_install_path(parsed.value()), std::optional<std::string_view>(GetParam().directory));
}

INSTANTIATE_TEST_SUITE_P(paths, manifest_with_install_path_cases,
                         testing::Values(manifest_case{"drive_path", R"(C:\Users\me\AppData\Local\Temp\.tmpAbC123)",
                                                       R"(C:\\Users\\me\\AppData\\Local\\Temp\\.tmpAbC123)"},
                                         manifest_case{"unc_path", R"(\\server\share\dir)", R"(\\\\server\\share\\dir)"},
                                         manifest_case{"posix_path", "/tmp/.tmpXyZ789", "/tmp/.tmpXyZ789"},
                                         manifest_case{"non_ascii", "/tmp/caf\xC3\xA9", "/tmp/caf\xC3\xA9"}),
                         row_name{});

TEST(sandbox_fixture, copy_cli_binary_copies_under_the_clis_own_name_and_replaces) {
    const test_support::temp_dir target = runner::require_ok(test_support::temp_dir::create());
    const fs::path stale = target.path() / cli_path().filename();
    ASSERT_TRUE(platform::write_file(stale, "old").has_value());
    const fs::path copy = copy_cli_binary(target.path());
    EXPECT_EQ(copy, stale);
    // The old file held 3 bytes, so a size equal to the CLI's shows that it was replaced.
    EXPECT_EQ(fs::file_size(copy), fs::file_size(cli_path()));
}

TEST(sandbox_fixture, copy_cli_binary_into_a_missing_directory_fails_the_test) {
    const test_support::temp_dir target = runner::require_ok(test_support::temp_dir::create());
    try {
        copy_cli_binary(target.path() / "missing");
        // Reached only when nothing was thrown.
        FAIL() << "no assertion failure";
    } catch (const runner::assertion_failure& failure) {
        // Only the prefix is compared, leaving the rest of the message free to vary.
        EXPECT_TRUE(failure.message().starts_with("failed to copy test binary: ")) << failure.message();
    }
}

TEST(sandbox_fixture, sandboxed_command_points_the_cli_into_the_sandbox) {
    const test_support::temp_dir home = make_sandbox();
    const test_support::command command = sandboxed_command(home.path());
    EXPECT_EQ(command.program(), cli_path());
    EXPECT_TRUE(command.args().empty());
    // Both home variables are set because which one the CLI consults first depends on the
    // platform. The vectors are compared whole, so an extra variable or another order fails too.
    const std::vector<std::pair<std::string, std::string>> expected = {
        {"HOME", platform::path_text(home.path())},
        {"USERPROFILE", platform::path_text(home.path())},
        {"ZUN_HOME", platform::path_text(home.path() / ".zun")}};
    EXPECT_EQ(command.env_settings(), expected);
}

}  // namespace
