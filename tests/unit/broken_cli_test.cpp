// The suite against a CLI that breaks the contract: every test that must
// fail does, with its own message.

#include <gtest/gtest.h>

#include <map>
#include <sstream>
#include <string>

#include "platform/json_reader.hpp"
#include "test_support/process.hpp"
#include "platform/files.hpp"
#include "build_paths.hpp"

namespace {

// Failed tests and their captured output, from a JSON report.
std::map<std::string, std::string> failures_of_suite(const std::string& mode) {
    test_support::command command(platform::path_from_text(build_paths::broken_cli_suite));
    // The mode travels to the suite's process as an environment variable, so one broken CLI can
    // misbehave in a different way for each test below.
    command.env("BROKEN_TARN_MODE", mode).env("HARNESS_UNSTABLE", "1");
    command.arg("-Z").arg("unstable-options").arg("--format").arg("json").arg("--test-threads").arg("4");
    const auto outcome = command.run();
    // The function returns a value, and a fatal gtest assertion works only in functions returning
    // void. The check is therefore non-fatal, with an explicit return after it so that the missing
    // outcome is not read.
    EXPECT_TRUE(outcome.has_value());
    if (!outcome.has_value()) return {};
    EXPECT_EQ(outcome.value().exit_code, 101);
    std::map<std::string, std::string> failures;
    std::istringstream lines(outcome.value().stdout_bytes);
    for (std::string line; std::getline(lines, line);) {
        const auto event = platform::parse_json(line);
        EXPECT_TRUE(event.has_value()) << line;
        // A line that does not parse has already been recorded as a failure; skipping it lets the
        // rest of the report still be read. Events of other types are passed over too.
        if (!event.has_value() || event.value().value("type", "") != "test") continue;
        if (event.value().value("event", "") == "failed") {
            // A failed event without output is stored as empty text, so the test still counts as
            // failed and the later message search reports what is missing.
            failures[event.value().at("name").get<std::string>()] = event.value().value("stdout", "");
        }
    }
    return failures;
}

void expect_failures(const std::map<std::string, std::string>& failures,
                     const std::map<std::string, std::string>& expected) {
    // Equal sizes, together with every expected name being found below, mean that the two sets of
    // names are the same: an extra failure shows up here.
    EXPECT_EQ(failures.size(), expected.size());
    for (const auto& [name, message] : expected) {
        const auto found = failures.find(name);
        ASSERT_NE(found, failures.end()) << name << " did not fail";
        // The message has to start on a fresh line after a colon and end at a line break, so `
        // right: 0` is not satisfied by a line such as ` right: 01`.
        EXPECT_NE(found->second.find(":\n" + message + "\n"), std::string::npos)
            << name << "\nexpected message:\n" << message << "\noutput:\n" << found->second;
    }
}

// `exit_report(3, 2, "m")` gives the first line "assertion `left == right` failed: m", then `left:
// 3` and `right: 2`; an empty message leaves out the colon as well.
std::string exit_report(int got, int expected, const std::string& message = {}) {
    return "assertion `left == right` failed" + (message.empty() ? "" : ": " + message) + "\n  left: " +
           std::to_string(got) + "\n right: " + std::to_string(expected);
}

TEST(broken_cli, a_silent_cli_failing_with_exit_3) {
    // `handoff_child_does_not_wipe_inbox` is absent here because it asserts that the exit code is
    // not 1, which 3 satisfies.
    expect_failures(
        failures_of_suite("silent"),
        {{"handoff_none_when_manifest_missing_passes_through", exit_report(3, 0)},
         {"handoff_none_when_manifest_malformed_passes_through", exit_report(3, 0)},
         {"handoff_none_when_zun_nolak_missing", exit_report(3, 0)},
         {"handoff_none_when_installpath_has_no_binary", exit_report(3, 0)},
         {"handoff_none_when_installpath_points_to_same_binary", exit_report(3, 0)},
         {"trampoline_forwards_to_new_binary",
          "expected 'HANDOFF: trampoline ->' marker proving exec happened; got stderr='' stdout=''"},
         {"trampoline_guard_breaks_infinite_loop", exit_report(3, 0)},
         {"handoff_child_env_bypasses_duplicate_guard", "control run must emit DUPLICATE (validates guard works); got: "},
         {"under_wrapper_env_causes_exit_2_and_defer_tag",
          exit_report(3, 2, "exit code must be 2 for HANDOFF_DEFER; stderr='' stdout=''")},
         {"under_wrapper_env_without_handoff_polls_normally",
          exit_report(3, 0, "without handoff, poll must exit 0 on PULSE_TRIGGER; stderr='' stdout=''")}});
}

TEST(broken_cli, a_cli_that_always_announces_a_handoff_and_a_duplicate) {
    // With this text the marker and the duplicate notice are both found, so two tests get past
    // their first check and fail on a later one, with other messages than in silent mode.
    const std::string err = "HANDOFF: trampoline -> elsewhere; DUPLICATE: always";
    expect_failures(
        failures_of_suite("chatty"),
        {{"handoff_none_when_manifest_missing_passes_through", exit_report(1, 0)},
         {"handoff_none_when_manifest_malformed_passes_through", exit_report(1, 0)},
         {"handoff_none_when_zun_nolak_missing", exit_report(1, 0)},
         {"handoff_none_when_installpath_has_no_binary", exit_report(1, 0)},
         {"handoff_none_when_installpath_points_to_same_binary", exit_report(1, 0)},
         {"trampoline_forwards_to_new_binary", "HANDOFF marker should reference binary_b's path; got stderr='" + err + "'"},
         {"trampoline_guard_breaks_infinite_loop", exit_report(1, 0)},
         {"handoff_child_env_bypasses_duplicate_guard", "with TARN_HANDOFF_CHILD=1, DUPLICATE must NOT appear; got: " + err},
         {"handoff_child_does_not_wipe_inbox",
          "assertion `left != right` failed: exit code must not be 1 \u2014 bypass may have failed; stderr: " + err +
              "\n  left: 1\n right: 1"},
         {"under_wrapper_env_causes_exit_2_and_defer_tag",
          exit_report(1, 2, "exit code must be 2 for HANDOFF_DEFER; stderr='" + err + "' stdout=''")},
         {"under_wrapper_env_without_handoff_polls_normally",
          exit_report(1, 0, "without handoff, poll must exit 0 on PULSE_TRIGGER; stderr='" + err + "' stdout=''")}});
}

}  // namespace
