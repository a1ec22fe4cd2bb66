// Integration tests of the hand-off of the tarn CLI: in-process checks of the
// hand-off library, and scenarios that run the CLI in a sandbox home.
// Each test registers itself by name with RUNNER_TEST; main runs them all.

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "handoff/handoff.hpp"
#include "runner/check.hpp"
#include "runner/registration.hpp"
#include "runner/run_suite.hpp"
#include "platform/files.hpp"
#include "platform/json_reader.hpp"
#include "test_support/process.hpp"
#include "test_support/temp_dir.hpp"
#include "runner/text.hpp"
#include "tarn_cli_path.hpp"
#include "sandbox.hpp"

namespace {

namespace fs = std::filesystem;
using test_sandbox::cli_path;
using test_sandbox::copy_cli_binary;
using test_sandbox::forward_slash_cli_path;
using test_sandbox::make_sandbox;
using test_sandbox::manifest_file;
using test_sandbox::manifest_with_install_path;
using test_sandbox::sandboxed_command;
using test_sandbox::seed_live_listener;

// The child's output arrives as raw bytes. Decoding it first gives the tests text that they can
// both search and put into their failure messages.
std::string decode(const std::string& bytes) { return runner::decode_utf8_lossy(bytes); }

// The match is case-sensitive and may start anywhere. An empty needle is found in every text, so a
// negated check with one could not pass.
bool contains(std::string_view text, std::string_view needle) { return text.find(needle) != std::string_view::npos; }

}  // namespace

// The path sits under plugins, then the "zun@nolak" key, then the first entry of that key's array.
// The version beside it must not disturb the lookup.
RUNNER_TEST(extract_from_valid_manifest, runner::test_type::integration_test) {
    const platform::json_value manifest = runner::require_ok(
        platform::parse_json(R"({"version":2,"plugins":{"zun@nolak":[{"installPath":"/path/to/zun","version":"1.8.5"}]}})"));
    REQUIRE_EQ(handoff::extract_install_path(manifest), std::optional<std::string_view>("/path/to/zun"));
}

// The manifest is well formed and does hold an installPath, but under another key. A lookup that
// settled for whichever plugin came first would return "/x" and fail here.
RUNNER_TEST(extract_from_missing_plugin, runner::test_type::integration_test) {
    const platform::json_value manifest =
        runner::require_ok(platform::parse_json(R"({"version":2,"plugins":{"other@mp":[{"installPath":"/x"}]}})"));
    // An empty optional is not the same as an optional holding "", so an empty string in place of
    // "not found" fails this comparison.
    REQUIRE_EQ(handoff::extract_install_path(manifest), std::optional<std::string_view>());
}

// Nothing creates this path, so the answer must not depend on the file being there. A check built
// on std::filesystem::equivalent alone reports an error when neither file exists.
RUNNER_TEST(is_same_file_literal_path_equality, runner::test_type::integration_test) {
    const fs::path p("/some/path/tarn.exe");
    REQUIRE(handoff::is_same_file(p, p), "assertion failed: handoff::is_same_file(&p, &p)");
}

// Two failed lookups must not count as a match: both files are missing, yet their paths differ, so
// the answer has to be false.
RUNNER_TEST(is_same_file_nonexistent_pair_returns_false, runner::test_type::integration_test) {
    const fs::path a("/nonexistent/a/tarn.exe");
    const fs::path b("/nonexistent/b/tarn.exe");
    REQUIRE(!handoff::is_same_file(a, b), "assertion failed: !handoff::is_same_file(&a, &b)");
}

// The sandbox gets no manifest text, and the run must behave as if the hand-off did not exist.
// Finding "No tarns." shows that the list command did its work, which the absence of markers alone
// would not prove.
RUNNER_TEST(handoff_none_when_manifest_missing_passes_through, runner::test_type::integration_test) {
    const test_support::temp_dir home = make_sandbox();
    const test_support::run_outcome outcome =
        runner::require_ok(sandboxed_command(home.path()).arg("list").run(), "failed to run tarn list");
    REQUIRE_EQ(outcome.exit_code, 0);
    const std::string err = decode(outcome.stderr_bytes);
    REQUIRE(!contains(err, "trampoline"), "no trampoline output expected with missing manifest, got: {}", err);
    REQUIRE(!contains(err, "HANDOFF:"), "no HANDOFF marker expected with missing manifest, got: {}", err);
    REQUIRE(contains(err, "No tarns."), "expected 'No tarns.' in stderr, got: {}", err);
}

// A manifest that cannot be parsed must be neither an error nor a reason to hand off: the command
// still exits with 0 and stderr stays free of trampoline messages.
RUNNER_TEST(handoff_none_when_manifest_malformed_passes_through, runner::test_type::integration_test) {
    const test_support::temp_dir home = make_sandbox("NOT JSON");
    const test_support::run_outcome outcome =
        runner::require_ok(sandboxed_command(home.path()).arg("list").run(), "failed to run tarn list");
    REQUIRE_EQ(outcome.exit_code, 0);
    const std::string err = decode(outcome.stderr_bytes);
    REQUIRE(!contains(err, "trampoline"), "malformed manifest must not produce trampoline output, got: {}", err);
    REQUIRE(!contains(err, "HANDOFF:"), "no HANDOFF marker expected with malformed manifest, got: {}", err);
}

// The command-line counterpart of extract_from_missing_plugin: the same manifest, this time read
// by the CLI from its sandbox home.
RUNNER_TEST(handoff_none_when_zun_nolak_missing, runner::test_type::integration_test) {
    const test_support::temp_dir home = make_sandbox(R"({"version":2,"plugins":{"other@mp":[{"installPath":"/x"}]}})");
    const test_support::run_outcome outcome =
        runner::require_ok(sandboxed_command(home.path()).arg("list").run(), "failed to run tarn list");
    REQUIRE_EQ(outcome.exit_code, 0);
    const std::string err = decode(outcome.stderr_bytes);
    REQUIRE(!contains(err, "HANDOFF:"), "no HANDOFF marker expected with missing zun@nolak, got: {}", err);
}

RUNNER_TEST(handoff_none_when_installpath_has_no_binary, runner::test_type::integration_test) {
    const test_support::temp_dir home = make_sandbox();
    // The directory exists but stays empty, so the case under test is a missing binary, not a
    // missing directory. It lies inside the home, which is why the manifest can only be written
    // once the sandbox has been made.
    const fs::path install_dir = home.path() / "empty_install_dir";
    runner::require_ok(platform::create_directories(install_dir));
    runner::require_ok(platform::write_file(manifest_file(home.path()), manifest_with_install_path(install_dir)));
    const test_support::run_outcome outcome =
        runner::require_ok(sandboxed_command(home.path()).arg("list").run(), "failed to run tarn list");
    REQUIRE_EQ(outcome.exit_code, 0);
    const std::string err = decode(outcome.stderr_bytes);
    REQUIRE(!contains(err, "HANDOFF:"), "no HANDOFF marker expected when installPath has no tarn.exe, got: {}", err);
}

RUNNER_TEST(handoff_none_when_installpath_points_to_same_binary, runner::test_type::integration_test) {
    const test_support::temp_dir home = make_sandbox();
    const fs::path install_dir = cli_path().parent_path();
    // Guards the meaning of this test. If the directory held no binary of that name, the run would
    // pass for the same reason as the test above, and the comparison with the running program
    // would go untested.
    REQUIRE(platform::exists(install_dir / cli_path().filename()), "expected tarn.exe in install_dir for this test");
    runner::require_ok(platform::write_file(manifest_file(home.path()), manifest_with_install_path(install_dir)));
    const test_support::run_outcome outcome =
        runner::require_ok(sandboxed_command(home.path()).arg("list").run(), "failed to run tarn list");
    REQUIRE_EQ(outcome.exit_code, 0);
    const std::string err = decode(outcome.stderr_bytes);
    REQUIRE(!contains(err, "HANDOFF: trampoline ->"), "HANDOFF marker must not appear when target == current_exe, got: {}",
            err);
}

// The copy has the same contents as the CLI under test but lies in another directory, so it must
// count as a different binary. Both temporary directories are locals of the test and so outlast
// the child run, which needs the manifest from one and the binary from the other.
RUNNER_TEST(trampoline_forwards_to_new_binary, runner::test_type::integration_test) {
    const test_support::temp_dir home = make_sandbox();
    const test_support::temp_dir target = runner::require_ok(test_support::temp_dir::create());
    const fs::path binary_b = copy_cli_binary(target.path());
    runner::require_ok(platform::write_file(manifest_file(home.path()), manifest_with_install_path(target.path())));
    const test_support::run_outcome outcome =
        runner::require_ok(sandboxed_command(home.path()).arg("whoami").run(), "failed to run tarn whoami");
    const std::string err = decode(outcome.stderr_bytes);
    const std::string out = decode(outcome.stdout_bytes);
    REQUIRE(contains(err, "HANDOFF: trampoline ->"),
            "expected 'HANDOFF: trampoline ->' marker proving exec happened; got stderr='{}' stdout='{}'", err, out);
    const std::string file_name = platform::path_text(binary_b.filename());
    const std::string directory = platform::path_text(binary_b.parent_path());
    // Either part of the path is enough. For a copy at /tmp/x/tarn.exe, a stderr that mentions
    // just tarn.exe passes, and so does one that mentions just /tmp/x.
    REQUIRE(contains(err, file_name) || contains(err, directory),
            "HANDOFF marker should reference binary_b's path; got stderr='{}'", err);
    // The marker alone does not settle the matter: a run that printed it and then reported a
    // failed exec or spawn is caught by these two checks.
    REQUIRE(!contains(err, "trampoline exec failed"), "trampoline should succeed, stderr: {}", err);
    REQUIRE(!contains(err, "trampoline spawn failed"), "trampoline should succeed, stderr: {}", err);
    // The subject is the hand-off, not what whoami answers in a bare sandbox, so both 0 and 1 are
    // accepted. Other codes count as a broken run.
    REQUIRE(outcome.exit_code == 0 || outcome.exit_code == 1, "exit code {} unexpected; stderr: {}; stdout: {}",
            outcome.exit_code, err, out);
}

// The manifest and the copied binary are set up as in trampoline_forwards_to_new_binary, where the
// hand-off must happen. Here the guard variable is set, and the process must serve --help itself.
RUNNER_TEST(trampoline_guard_breaks_infinite_loop, runner::test_type::integration_test) {
    const test_support::temp_dir home = make_sandbox();
    const test_support::temp_dir target = runner::require_ok(test_support::temp_dir::create());
    copy_cli_binary(target.path());
    runner::require_ok(platform::write_file(manifest_file(home.path()), manifest_with_install_path(target.path())));
    test_support::command command = sandboxed_command(home.path());
    command.env("ZUN_TRAMPOLINE_GUARD", "1").arg("--help");
    const test_support::run_outcome outcome = runner::require_ok(command.run(), "failed to run tarn --help");
    const std::string err = decode(outcome.stderr_bytes);
    const std::string out = decode(outcome.stdout_bytes);
    // The banner may come on either stream. The line break between them keeps the end of one and
    // the start of the other from forming a match that neither contains.
    const std::string combined = out + "\n" + err;
    REQUIRE_EQ(outcome.exit_code, 0);
    REQUIRE(contains(combined, "Carrier tarn messaging"), "expected help banner, got stdout='{}' stderr='{}'", out, err);
    REQUIRE(!contains(err, "HANDOFF: trampoline ->"), "HANDOFF marker must not appear when guard is set, got stderr: {}",
            err);
    // Wider than the check before it: this also catches the exec and spawn failure texts, while
    // the earlier one fails first with a more precise message when the marker itself appears.
    REQUIRE(!contains(err, "trampoline"), "trampoline should be guarded, got stderr: {}", err);
}

// A controlled comparison: two polls with the same name and arguments, each against a seeded
// listener, differ in TARN_HANDOFF_CHILD alone. Each has a home of its own, so nothing the first
// run leaves behind can affect the second.
RUNNER_TEST(handoff_child_env_bypasses_duplicate_guard, runner::test_type::integration_test) {
    const test_support::temp_dir home_a = make_sandbox();
    seed_live_listener(home_a.path(), "dup-bypass-test");
    test_support::command control_command = sandboxed_command(home_a.path());
    control_command.arg("poll").arg("dup-bypass-test").arg("listen").arg("--pulse-interval").arg("2");
    const test_support::run_outcome control =
        runner::require_ok(control_command.run(), "failed to run control tarn poll");
    const std::string control_err = decode(control.stderr_bytes);
    // Without this control, the second half would also pass if the seeded listener were not
    // recognised as live, since no DUPLICATE would appear then either.
    REQUIRE(contains(control_err, "DUPLICATE:"), "control run must emit DUPLICATE (validates guard works); got: {}",
            control_err);
    REQUIRE_EQ(control.exit_code, 1, "control run must exit 1 on DUPLICATE");

    const test_support::temp_dir home_b = make_sandbox();
    seed_live_listener(home_b.path(), "dup-bypass-test");
    test_support::command fix_command = sandboxed_command(home_b.path());
    fix_command.env("TARN_HANDOFF_CHILD", "1");
    fix_command.arg("poll").arg("dup-bypass-test").arg("listen").arg("--pulse-interval").arg("2");
    const test_support::run_outcome fix = runner::require_ok(fix_command.run(), "failed to run fix tarn poll");
    const std::string fix_err = decode(fix.stderr_bytes);
    REQUIRE(!contains(fix_err, "DUPLICATE:"), "with TARN_HANDOFF_CHILD=1, DUPLICATE must NOT appear; got: {}", fix_err);
    // Only the duplicate's code is ruled out. How the poll ends once it is past the guard is left
    // open here.
    REQUIRE_NE(fix.exit_code, 1, "with bypass, exit must not be 1 (DUPLICATE); got code={} stderr={}", fix.exit_code,
               fix_err);
}

RUNNER_TEST(handoff_child_does_not_wipe_inbox, runner::test_type::integration_test) {
    const test_support::temp_dir home = make_sandbox();
    const fs::path inbox = seed_live_listener(home.path(), "inbox-preserve-test") / "inbox";
    // The messages must be in place before the poll starts, since the test is about what its
    // start-up does to an inbox that is already filled.
    runner::require_ok(platform::write_file(inbox / "foo.msg", "hello from foo"));
    runner::require_ok(platform::write_file(inbox / "bar.msg", "hello from bar"));
    test_support::command command = sandboxed_command(home.path());
    command.env("TARN_HANDOFF_CHILD", "1");
    command.arg("poll").arg("inbox-preserve-test").arg("listen").arg("--pulse-interval").arg("2");
    const test_support::run_outcome outcome = runner::require_ok(command.run(), "failed to run tarn poll");
    const std::string err = decode(outcome.stderr_bytes);
    // Checked before the files: a poll turned away as a duplicate might never touch the inbox, and
    // the messages would then survive without proving anything.
    REQUIRE_NE(outcome.exit_code, 1, "exit code must not be 1 \u2014 bypass may have failed; stderr: {}", err);
    REQUIRE(platform::exists(inbox / "foo.msg"), "inbox/foo.msg must survive handoff child spawn (no --setup in argv)");
    REQUIRE(platform::exists(inbox / "bar.msg"), "inbox/bar.msg must survive handoff child spawn (no --setup in argv)");
}

// The target is made first because its path goes into the manifest text that make_sandbox
// receives. The poll must then report the waiting hand-off to its wrapper through the exit code
// and a tag.
RUNNER_TEST(under_wrapper_env_causes_exit_2_and_defer_tag, runner::test_type::integration_test) {
    const test_support::temp_dir target = runner::require_ok(test_support::temp_dir::create());
    copy_cli_binary(target.path());
    const std::string manifest = manifest_with_install_path(target.path());
    const test_support::temp_dir home = make_sandbox(manifest);
    test_support::command command = sandboxed_command(home.path());
    // With the trampoline guard set, the process is not replaced at start-up, so the poll itself
    // meets the pending hand-off and has to defer it.
    command.env("TARN_UNDER_WRAPPER", "1").env("ZUN_TRAMPOLINE_GUARD", "1");
    command.arg("poll").arg("under-wrap-defer-test").arg("listen").arg("--psyche").arg("--pulse-interval").arg("5");
    const test_support::run_outcome outcome = runner::require_ok(command.run(), "failed to run tarn poll");
    const std::string err = decode(outcome.stderr_bytes);
    const std::string out = decode(outcome.stdout_bytes);
    REQUIRE_EQ(outcome.exit_code, 2, "exit code must be 2 for HANDOFF_DEFER; stderr='{}' stdout='{}'", err, out);
    // The tag ends in the name given to poll above, so the two strings must be changed together.
    const std::string tag = "HANDOFF_DEFER:under-wrap-defer-test";
    REQUIRE(contains(err, tag), "stderr must contain '{}'; got: {}", tag, err);
    // This text cannot match inside the expected tag: after "HANDOFF" it needs a colon, where
    // "HANDOFF_DEFER:" has an underscore.
    REQUIRE(!contains(err, "HANDOFF:under-wrap-defer-test target="),
            "stderr must NOT contain stdio-relay 'HANDOFF:{} target='; got: {}", "under-wrap-defer-test", err);
}

// The counterpart of the test above: the wrapper variable stays set but no manifest names a
// target. The variable alone must not cause a deferral, so the poll runs on to its pulse and exits
// with 0, not 2.
RUNNER_TEST(under_wrapper_env_without_handoff_polls_normally, runner::test_type::integration_test) {
    const test_support::temp_dir home = make_sandbox();
    test_support::command command = sandboxed_command(home.path());
    command.env("TARN_UNDER_WRAPPER", "1");
    command.arg("poll").arg("under-wrap-no-handoff-test").arg("listen").arg("--psyche").arg("--pulse-interval").arg("2");
    const test_support::run_outcome outcome = runner::require_ok(command.run(), "failed to run tarn poll");
    const std::string err = decode(outcome.stderr_bytes);
    const std::string out = decode(outcome.stdout_bytes);
    REQUIRE_EQ(outcome.exit_code, 0, "without handoff, poll must exit 0 on PULSE_TRIGGER; stderr='{}' stdout='{}'", err,
               out);
    REQUIRE(contains(out, "PULSE_TRIGGER"), "stdout must contain PULSE_TRIGGER; got: {}", out);
    // The prefix is searched without a name, so a deferral for any name fails the test.
    REQUIRE(!contains(err, "HANDOFF_DEFER:"), "stderr must NOT contain HANDOFF_DEFER when no handoff is pending; got: {}",
            err);
}

// This function returns 0 whenever run_suite returns, so a failing exit status can only come from
// within that call.
int main(int argc, char** argv) {
    runner::run_suite(runner::process_arguments(argc, argv), runner::registered_tests());
}

