// End-to-end: the built tarn, run as a child against a sandbox home.

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <optional>
#include <stdexcept>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#ifndef _WIN32
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>
#endif

#include "tarn/cli.hpp"
#include "tarn/store_file.hpp"

#include "platform/files.hpp"
#include "test_support/process.hpp"
#include "test_support/temp_dir.hpp"
#include "../sandbox.hpp"
#include "build_paths.hpp"
#include "must.hpp"
#include "sanitizer.hpp"

namespace {

namespace fs = std::filesystem;
using env_list = std::vector<std::pair<std::string, std::string>>;
using test_sandbox::cli_path;

using test_steps::must;

// For tests that need a file the CLI cannot read: what to run the CLI
// under so that a file without read permission is unreadable to it. Nothing
// for an ordinary user; for root (as in CI), who reads everything, setpriv
// without the capabilities that override file permissions. Absent when
// neither works (Windows keeps such files readable).
std::optional<std::vector<std::string>> runner_denied_reading(const fs::path& dir) {
    const fs::path probe = dir / "probe";
    must(platform::write_file(probe, "x"));
    fs::permissions(probe, fs::perms::none);
    std::optional<std::vector<std::string>> runner;
    if (!platform::read_file(probe).has_value()) {
        runner.emplace();
    } else {
#ifndef _WIN32
        const std::vector<std::string> setpriv{"/usr/bin/setpriv", "--bounding-set=-dac_override,-dac_read_search",
                                               "--"};
        if (platform::exists(setpriv[0])) {
            test_support::command check(setpriv[0]);
            for (std::size_t i = 1; i < setpriv.size(); ++i) check.arg(setpriv[i]);
            check.arg("/bin/sh").arg("-c").arg("! cat \"$1\"").arg("sh").arg(platform::path_text(probe));
            const auto checked = check.run();
            if (checked && checked->exit_code == 0) runner = setpriv;
        }
#endif
    }
    fs::permissions(probe, fs::perms::owner_all);
    fs::remove(probe);
    return runner;
}

bool contains(const std::string& text, const std::string& needle) {
    return text.find(needle) != std::string::npos;
}

// The bodies of "MESSAGE <name> <bytes>\n<body>\n" records at the start of a
// poll's output, in order.
std::vector<std::string> printed_messages(const std::string& out) {
    std::vector<std::string> bodies;
    std::size_t at = 0;
    // At the exact end of the output compare sees an empty text and the loop ends. If a record is
    // cut short, the step to the next one lands past the end, where compare throws out_of_range
    // and so fails the test.
    while (out.compare(at, 8, "MESSAGE ") == 0) {
        const auto end_of_header = out.find('\n', at);
        if (end_of_header == std::string::npos) break;
        // The size is what follows the header's last space. For "MESSAGE m.msg 5\nhello\n" the
        // header ends at 15, the body is the 5 bytes from 16, and the next record would begin at
        // 22. Since the body is cut by length, it may itself hold newlines or the word MESSAGE.
        const auto size = std::stoul(out.substr(out.rfind(' ', end_of_header) + 1));
        bodies.push_back(out.substr(end_of_header + 1, size));
        at = end_of_header + 1 + size + 1;
    }
    return bodies;
}

// The whitespace-separated cells of the `list` row of listener `id`.
std::vector<std::string> list_row(const std::string& out, const std::string& id) {
    std::size_t at = 0;
    while (at < out.size()) {
        // find gives npos for a last line without a newline; min turns that into the end of the
        // text.
        const auto end = std::min(out.find('\n', at), out.size());
        const std::string line = out.substr(at, end - at);
        at = end + 1;
        // The added space makes the whole id count: looking for "a" does not stop at the row of
        // "ab".
        if (!line.starts_with(id + " ")) continue;
        std::vector<std::string> cells;
        std::size_t cell = 0;
        // Skipping to the next character that is not a space folds the padding between columns, so
        // a cell's index does not depend on column widths.
        while ((cell = line.find_first_not_of(' ', cell)) != std::string::npos) {
            const auto stop = std::min(line.find(' ', cell), line.size());
            cells.push_back(line.substr(cell, stop - cell));
            cell = stop;
        }
        return cells;
    }
    // No row for this id gives an empty list, so callers check the size before they index into it.
    return {};
}

// A sandbox home (see sandbox.hpp) and the CLI run in it.
class sandbox {
public:
    // Each object gets a home of its own, which is what keeps one test's listeners and manifest
    // out of another's.
    sandbox() : home_(test_sandbox::make_sandbox()) {}

    // This is the store that sandboxed_command names in ZUN_HOME. A test that passes another
    // ZUN_HOME in env has to build its paths itself, as zun_home() and listener() do not follow
    // it.
    fs::path zun_home() const { return home_.path() / ".zun"; }
    fs::path listener(const std::string& id) const { return zun_home() / "tarnery" / id; }

    void write_manifest(std::string_view text) const {
        must(platform::write_file(test_sandbox::manifest_file(home_.path()), text));
    }

    void point_manifest_at(const fs::path& install_dir) const {
        const nlohmann::json manifest = {
            {"version", 2},
            {"plugins", {{"zun@nolak", {{{"installPath", platform::path_text(install_dir)}}}}}}};
        write_manifest(manifest.dump());
    }

    // The listener is registered under this test program's process id, so the CLI finds a living
    // process behind it until info.json is changed.
    void seed_live_listener(const std::string& id) const { test_sandbox::seed_live_listener(home_.path(), id); }

    test_support::command command(const std::vector<std::string>& args, const env_list& env = {}) const {
        test_support::command cmd = test_sandbox::sandboxed_command(home_.path());
        // Flags left in the developer's shell must not change the outcome.
        for (const char* flag : {"ZUN_TRAMPOLINE_GUARD", "TARN_HANDOFF_CHILD", "TARN_UNDER_WRAPPER"}) {
            cmd.env(flag, "");
        }
        for (const auto& [name, value] : env) cmd.env(name, value);
        for (const auto& arg : args) cmd.arg(arg);
        return cmd;
    }

    test_support::run_outcome run(const std::vector<std::string>& args, const env_list& env = {}) const {
        return must(command(args, env).run());
    }

    // The CLI run by `runner` (a program and its arguments before the CLI's).
    test_support::run_outcome run_under(const std::vector<std::string>& runner,
                                        const std::vector<std::string>& args) const {
        if (runner.empty()) return run(args);
        test_support::command cmd(platform::path_from_text(runner[0]));
        const test_support::command sandboxed = command({});
        for (const auto& [name, value] : sandboxed.env_settings()) cmd.env(name, value);
        for (std::size_t i = 1; i < runner.size(); ++i) cmd.arg(runner[i]);
        cmd.arg(platform::path_text(cli_path()));
        for (const auto& arg : args) cmd.arg(arg);
        return must(cmd.run());
    }

private:
    test_support::temp_dir home_;
};

// A directory holding a file under the CLI's own name, for hand-off.
struct install_dir {
    test_support::temp_dir dir = must(test_support::temp_dir::create());
    fs::path cli_copy() const { return dir.path() / cli_path().filename(); }
};

TEST(tarn_cli, sent_message_is_delivered_once) {
    const sandbox box;
    ASSERT_EQ(box.run({"poll", "mail", "listen", "--pulse-interval", "0"}).exit_code, 0);
    const auto sent = box.run({"send", "mail", "hello there"});
    ASSERT_EQ(sent.exit_code, 0) << sent.stderr_bytes;
    // The poll that registered has ended.
    EXPECT_TRUE(contains(sent.stderr_bytes, "listener 'mail' is not running")) << sent.stderr_bytes;

    const auto first = box.run({"poll", "mail", "listen", "--pulse-interval", "0"});
    EXPECT_EQ(first.exit_code, 0) << first.stderr_bytes;
    EXPECT_EQ(printed_messages(first.stdout_bytes), std::vector<std::string>{"hello there"});

    const auto second = box.run({"poll", "mail", "listen", "--pulse-interval", "0"});
    EXPECT_EQ(second.exit_code, 0) << second.stderr_bytes;
    EXPECT_EQ(second.stdout_bytes, "PULSE_TRIGGER\n");
    // Delivered messages are retired: the store does not grow.
    EXPECT_TRUE(fs::is_empty(box.listener("mail") / "inbox"));
    EXPECT_FALSE(platform::exists(box.listener("mail") / "read"));
}

TEST(tarn_cli, messages_come_oldest_first_and_keep_their_bytes) {
    const sandbox box;
    ASSERT_EQ(box.run({"poll", "mail", "listen", "--pulse-interval", "0"}).exit_code, 0);
    // Quotes, backslashes before a quote and at the end, and a line break are the texts that
    // suffer when a command line is split or rebuilt; the others try UTF-8 bytes and a text that
    // looks like an option.
    const std::vector<std::string> texts{"two words", "quote\"inside", "trailing\\", "a\\\\\"b",
                                         "line\nbreak", "caf\xC3\xA9", "-dash"};
    for (const auto& text : texts) {
        // The "--" ends the options, so "-dash" is taken as text. Without it send answers such a
        // text with its usage, as bad_command_lines_get_usage_and_64 checks.
        const auto sent = box.run({"send", "mail", "--", text});
        ASSERT_EQ(sent.exit_code, 0) << sent.stderr_bytes;
    }
    const auto polled = box.run({"poll", "mail", "listen", "--pulse-interval", "0"});
    EXPECT_EQ(polled.exit_code, 0) << polled.stderr_bytes;
    // Comparing against texts in sending order checks the order as well as the bytes.
    EXPECT_EQ(printed_messages(polled.stdout_bytes), texts);
}

// Messages are streamed in pieces of 64 KiB: sizes at and around a piece
// come out byte for byte.
TEST(tarn_cli, messages_of_sizes_around_a_piece_come_out_whole) {
    const sandbox box;
    ASSERT_EQ(box.run({"poll", "sizes", "listen", "--pulse-interval", "0"}).exit_code, 0);
    constexpr std::size_t piece = 64 * 1024;
    std::vector<std::string> bodies;
    for (const std::size_t size : {std::size_t{0}, std::size_t{1}, piece - 1, piece, piece + 1, 3 * piece + 1}) {
        std::string body(size, '\0');
        for (std::size_t i = 0; i < size; ++i) body[i] = static_cast<char>((i * 7 + i / 251) % 256);
        const std::string name = "m" + std::to_string(bodies.size()) + ".msg";
        must(platform::write_file(box.listener("sizes") / "inbox" / name, body));
        bodies.push_back(std::move(body));
    }
    const auto polled = box.run({"poll", "sizes", "listen", "--pulse-interval", "0"});
    EXPECT_EQ(polled.exit_code, 0) << polled.stderr_bytes;
    EXPECT_EQ(polled.stderr_bytes, "");
    EXPECT_TRUE(printed_messages(polled.stdout_bytes) == bodies);
    EXPECT_TRUE(fs::is_empty(box.listener("sizes") / "inbox"));
}

TEST(tarn_cli, send_to_an_unregistered_listener_fails_without_writing) {
    const sandbox box;
    const auto sent = box.run({"send", "nobody", "hello"});
    EXPECT_EQ(sent.exit_code, 1);
    EXPECT_TRUE(contains(sent.stderr_bytes, "no listener 'nobody'")) << sent.stderr_bytes;
    EXPECT_FALSE(platform::exists(box.listener("nobody")));
}

TEST(tarn_cli, poll_wakes_when_a_message_arrives) {
    const sandbox box;
    ASSERT_EQ(box.run({"poll", "wake", "listen", "--pulse-interval", "0"}).exit_code, 0);
    const fs::path info = box.listener("wake") / "info.json";
    const std::string first_registration = must(platform::read_file(info));

    test_support::run_outcome sent;
    std::thread sender([&] {
        // Send once the poll has registered anew: it then finds the message
        // either in its first look at the inbox or while it waits, and must
        // print it without waiting for the pulse either way. The bound only
        // matters when the poll never registers.
        const auto give_up = std::chrono::steady_clock::now() + std::chrono::seconds(60);
        while (std::chrono::steady_clock::now() < give_up) {
            auto now = platform::read_file(info);
            if (now && *now != first_registration) break;
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        sent = box.run({"send", "wake", "wake up"});
    });
    const auto polled = box.run({"poll", "wake", "listen", "--pulse-interval", "30"});
    sender.join();

    EXPECT_EQ(sent.exit_code, 0) << sent.stderr_bytes;
    EXPECT_EQ(polled.exit_code, 0) << polled.stderr_bytes;
    EXPECT_EQ(printed_messages(polled.stdout_bytes), std::vector<std::string>{"wake up"});
    EXPECT_FALSE(contains(polled.stdout_bytes, "PULSE_TRIGGER"));
}

TEST(tarn_cli, concurrent_pollers_neither_lose_nor_repeat_a_message) {
    const sandbox box;
    box.seed_live_listener("crowd");
    must(platform::write_file(box.listener("crowd") / "info.json", R"({"pid":0})"));  // stale
    std::vector<std::string> sent;
    for (int i = 0; i < 24; ++i) {
        sent.push_back("message " + std::to_string(i));
        const std::string name = (i < 10 ? "m0" : "m") + std::to_string(i) + ".msg";
        must(platform::write_file(box.listener("crowd") / "inbox" / name, sent.back()));
    }

    std::vector<test_support::run_outcome> outcomes(4);
    std::vector<std::thread> pollers;
    for (auto& outcome : outcomes) {
        pollers.emplace_back([&] { outcome = box.run({"poll", "crowd", "listen", "--pulse-interval", "0"}); });
    }
    for (auto& poller : pollers) poller.join();
    outcomes.push_back(box.run({"poll", "crowd", "listen", "--pulse-interval", "0"}));  // the rest

    std::vector<std::string> received;
    for (const auto& outcome : outcomes) {
        // A poller that lost the registration race says DUPLICATE and takes nothing.
        EXPECT_TRUE(outcome.exit_code == 0 || contains(outcome.stderr_bytes, "DUPLICATE:")) << outcome.stderr_bytes;
        for (auto& body : printed_messages(outcome.stdout_bytes)) received.push_back(body);
    }
    std::sort(received.begin(), received.end());
    std::sort(sent.begin(), sent.end());
    EXPECT_EQ(received, sent);
}

TEST(tarn_cli, setup_sets_earlier_messages_aside) {
    const sandbox box;
    ASSERT_EQ(box.run({"poll", "fresh", "listen", "--pulse-interval", "0"}).exit_code, 0);
    ASSERT_EQ(box.run({"send", "fresh", "stale news"}).exit_code, 0);

    // A hand-off child never clears the inbox, --setup or not.
    const auto child = box.run({"poll", "fresh", "listen", "--setup", "--pulse-interval", "0"},
                               {{"TARN_HANDOFF_CHILD", "1"}});
    // The child prints the message but leaves it in the inbox. The next poll therefore still has
    // something to set aside.
    EXPECT_EQ(printed_messages(child.stdout_bytes), std::vector<std::string>{"stale news"});

    const auto polled = box.run({"poll", "fresh", "listen", "--setup", "--pulse-interval", "0"});
    EXPECT_EQ(polled.exit_code, 0) << polled.stderr_bytes;
    EXPECT_EQ(polled.stdout_bytes, "PULSE_TRIGGER\n");
    // Messages from before the setup are moved here, not deleted, so they can still be found.
    EXPECT_FALSE(fs::is_empty(box.listener("fresh") / "discarded"));
}

TEST(tarn_cli, live_listener_is_guarded_unless_hand_off_child) {
    const sandbox box;
    box.seed_live_listener("busy");
    must(platform::write_file(box.listener("busy") / "inbox" / "foo.msg", "hello from foo"));

    const auto guarded = box.run({"poll", "busy", "listen", "--pulse-interval", "2"});
    EXPECT_EQ(guarded.exit_code, 1);
    EXPECT_TRUE(contains(guarded.stderr_bytes, "DUPLICATE:")) << guarded.stderr_bytes;

    const auto child = box.run({"poll", "busy", "listen", "--pulse-interval", "2"}, {{"TARN_HANDOFF_CHILD", "1"}});
    EXPECT_EQ(child.exit_code, 0) << child.stderr_bytes;
    EXPECT_FALSE(contains(child.stderr_bytes, "DUPLICATE:"));
    EXPECT_EQ(printed_messages(child.stdout_bytes), std::vector<std::string>{"hello from foo"});
    EXPECT_TRUE(platform::exists(box.listener("busy") / "inbox" / "foo.msg"));
}

TEST(tarn_cli, list_shows_listeners_and_says_when_there_are_none) {
    const sandbox box;
    const auto empty = box.run({"list"});
    EXPECT_EQ(empty.exit_code, 0);
    EXPECT_TRUE(contains(empty.stderr_bytes, "No tarns.")) << empty.stderr_bytes;

    ASSERT_EQ(box.run({"poll", "gone", "listen", "--psyche", "--pulse-interval", "0"}).exit_code, 0);
    ASSERT_EQ(box.run({"send", "gone", "one"}).exit_code, 0);
    box.seed_live_listener("here");
    const auto listed = box.run({"list"});
    EXPECT_EQ(listed.exit_code, 0);
    // ID PID STATE WAITING MODE STARTED
    const auto gone = list_row(listed.stdout_bytes, "gone");
    ASSERT_EQ(gone.size(), 6u) << listed.stdout_bytes;
    EXPECT_EQ(gone[2], "stale");
    EXPECT_EQ(gone[3], "1");
    EXPECT_EQ(gone[4], "psyche");
    const auto here = list_row(listed.stdout_bytes, "here");
    ASSERT_EQ(here.size(), 6u) << listed.stdout_bytes;
    EXPECT_EQ(here[1], std::to_string(platform::current_process_id()));
    EXPECT_EQ(here[2], "live");
}

TEST(tarn_cli, help_and_whoami_answer) {
    const sandbox box;
    for (const char* request : {"--help", "help", "-h"}) {
        const auto help = box.run({request});
        EXPECT_EQ(help.exit_code, 0) << request;
        EXPECT_TRUE(contains(help.stdout_bytes, "Carrier tarn messaging")) << request;
    }
    const auto who = box.run({"whoami"});
    EXPECT_EQ(who.exit_code, 0);
    EXPECT_TRUE(contains(who.stdout_bytes, "executable: '" + platform::path_text(cli_path()) + "'"))
        << who.stdout_bytes;
    EXPECT_TRUE(contains(who.stdout_bytes, platform::path_text(box.zun_home()))) << who.stdout_bytes;
}

// The home is HOME, else USERPROFILE; on Windows USERPROFILE comes first.
TEST(tarn_cli, the_home_is_the_systems_own_variable_first) {
    const sandbox box;
    const test_support::temp_dir winner_home = must(test_support::temp_dir::create());
    const test_support::temp_dir other_home = must(test_support::temp_dir::create());
#ifdef _WIN32
    const std::string winner = "USERPROFILE", other = "HOME";
#else
    const std::string winner = "HOME", other = "USERPROFILE";
#endif
    const std::string winner_path = platform::path_text(winner_home.path());
    const std::string other_path = platform::path_text(other_home.path());
    const struct {
        env_list env;
        std::string home;
    } cases[] = {
        {{{winner, winner_path}, {other, other_path}}, winner_path},
        {{{winner, ""}, {other, other_path}}, other_path},  // empty is unset
    };
    for (const auto& c : cases) {
        const auto who = box.run({"whoami"}, c.env);
        EXPECT_EQ(who.exit_code, 0) << who.stderr_bytes;
        EXPECT_TRUE(contains(who.stdout_bytes, "home: '" + c.home + "'")) << who.stdout_bytes;
    }
}

// The copy run in this one's place (here the test child program under the
// CLI's name) gets the guard variable and this run's standard streams.
TEST(tarn_cli, hand_off_gives_the_copy_the_guard_and_the_standard_streams) {
    const sandbox box;
    const install_dir install;
    must(platform::copy_file(platform::path_from_text(build_paths::test_child), install.cli_copy()));
    box.point_manifest_at(install.dir.path());
    const std::string notice = "HANDOFF: trampoline -> " + platform::path_text(install.cli_copy()) + "\n";

    const auto guard = box.run({"env", "ZUN_TRAMPOLINE_GUARD"});
    EXPECT_EQ(guard.exit_code, 0) << guard.stderr_bytes;
    EXPECT_EQ(guard.stderr_bytes, notice);
    EXPECT_EQ(guard.stdout_bytes, "1\n");
    const auto streams = box.run({"output", "5000", "1"});
    EXPECT_EQ(streams.exit_code, 0) << streams.stderr_bytes;
    EXPECT_EQ(streams.stdout_bytes.size(), 5000u);
    EXPECT_EQ(streams.stderr_bytes.size(), notice.size() + 5000u);
    EXPECT_TRUE(streams.stderr_bytes.starts_with(notice)) << streams.stderr_bytes.substr(0, 200);
}

// ZUN_HOME, wherever it points, is the store; <home>/.zun only stands in
// when it is not set.
TEST(tarn_cli, listeners_live_under_zun_home_even_outside_the_home) {
    const sandbox box;
    const test_support::temp_dir elsewhere = must(test_support::temp_dir::create());
    const fs::path store = elsewhere.path() / "store";
    const env_list in_store{{"ZUN_HOME", platform::path_text(store)}};

    ASSERT_EQ(box.run({"poll", "away", "listen", "--pulse-interval", "0"}, in_store).exit_code, 0);
    EXPECT_TRUE(platform::exists(store / "tarnery" / "away" / "info.json"));
    EXPECT_FALSE(platform::exists(box.zun_home()));
    const auto sent = box.run({"send", "away", "hello"}, in_store);
    EXPECT_EQ(sent.exit_code, 0) << sent.stderr_bytes;
    EXPECT_EQ(box.run({"send", "away", "hello"}).exit_code, 1) << "the home's own store has no such listener";
    const auto who = box.run({"whoami"}, in_store);
    EXPECT_TRUE(contains(who.stdout_bytes, platform::path_text(store))) << who.stdout_bytes;
    EXPECT_EQ(list_row(box.run({"list"}, in_store).stdout_bytes, "away").size(), 6u);

    const auto polled = box.run({"poll", "away", "listen", "--pulse-interval", "0"}, in_store);
    EXPECT_EQ(polled.exit_code, 0) << polled.stderr_bytes;
    EXPECT_EQ(printed_messages(polled.stdout_bytes), std::vector<std::string>{"hello"});
}

struct rejected_id {
    // Becomes part of the test's name, where GoogleTest accepts letters, digits and underscores
    // only, and it has to be unique within the suite.
    const char* name;
    std::string id;
};

class tarn_cli_rejected_id : public testing::TestWithParam<rejected_id> {};

TEST_P(tarn_cli_rejected_id, is_rejected_before_any_file_is_written) {
    const sandbox box;
    for (const auto& args : {std::vector<std::string>{"poll", GetParam().id, "listen", "--pulse-interval", "0"},
                             std::vector<std::string>{"send", GetParam().id, "text"}}) {
        const auto outcome = box.run(args);
        EXPECT_EQ(outcome.exit_code, 64) << args[0];
        EXPECT_TRUE(contains(outcome.stderr_bytes, "invalid listener id")) << outcome.stderr_bytes;
        EXPECT_FALSE(platform::exists(box.zun_home())) << args[0];
    }
}

// The ids fall into groups: empty ones and those that would lead to another directory, characters
// outside the allowed set, names that Windows reserves with or without an extension, and forms
// such as capitals or a trailing dot that some file systems treat as equal to another name. The
// one of 65 characters is one over the limit.
INSTANTIATE_TEST_SUITE_P(
    tarn_cli, tarn_cli_rejected_id,
    testing::Values(rejected_id{"empty", ""}, rejected_id{"dot", "."}, rejected_id{"dot_dot", ".."},
                    rejected_id{"parent_path", "../x"}, rejected_id{"slash", "a/b"},
                    rejected_id{"backslash", "a\\b"}, rejected_id{"space", "a b"}, rejected_id{"colon", "c:x"},
                    rejected_id{"non_ascii", "caf\xC3\xA9"}, rejected_id{"too_long", std::string(65, 'a')},
                    rejected_id{"upper_case", "ABC"}, rejected_id{"trailing_dot", "a."},
                    rejected_id{"dots_only", "..."}, rejected_id{"device", "con"}, rejected_id{"device_upper", "NUL"},
                    rejected_id{"device_with_extension", "aux.txt"}, rejected_id{"serial_device", "com1"},
                    rejected_id{"leading_underscore", "_x"}),
    [](const testing::TestParamInfo<rejected_id>& param_info) { return param_info.param.name; });

TEST(tarn_cli, longest_listener_id_is_accepted) {
    const sandbox box;
    // The other side of the length limit: 64 characters pass, while the 65 of too_long above are
    // refused.
    const auto outcome = box.run({"poll", std::string(64, 'a'), "listen", "--pulse-interval", "0"});
    EXPECT_EQ(outcome.exit_code, 0) << outcome.stderr_bytes;
}

TEST(tarn_cli, bad_command_lines_get_usage_and_64) {
    const sandbox box;
    // Covers no command, an unknown one, surplus and missing arguments, an option without its
    // value, and values out of range. The texts are harmless in themselves, so the fault is in the
    // command line each time.
    const std::vector<std::vector<std::string>> cases{
        {},
        {"bogus"},
        {"--bogus"},
        {"list", "extra"},
        {"poll", "x"},
        {"poll", "x", "watch"},
        {"poll", "x", "listen", "--nope"},
        {"poll", "x", "listen", "--pulse-interval"},
        {"poll", "x", "listen", "--pulse-interval", "-1"},
        {"poll", "x", "listen", "--pulse-interval", "86401"},
        {"send", "x"},
        {"send", "x", "-y"},
    };
    for (const auto& args : cases) {
        const auto outcome = box.run(args);
        // The last argument is the one that tells most of these cases apart in a failure message.
        // An empty list has no back(), hence the separate text.
        const std::string shown = args.empty() ? "(none)" : args.back();
        EXPECT_EQ(outcome.exit_code, 64) << shown;
        EXPECT_TRUE(contains(outcome.stderr_bytes, "Usage:")) << shown << ": " << outcome.stderr_bytes;
    }
}

TEST(tarn_cli, hand_off_runs_the_installed_copy) {
    const sandbox box;
    const install_dir install;
    must(platform::copy_file(cli_path(), install.cli_copy()));
    box.point_manifest_at(install.dir.path());

    const auto who = box.run({"whoami"});
    EXPECT_EQ(who.exit_code, 0);
    EXPECT_TRUE(contains(who.stderr_bytes, "HANDOFF: trampoline -> " + platform::path_text(install.cli_copy())))
        << who.stderr_bytes;
    // The copy answered, in this run's stead: not as a hand-off child.
    EXPECT_TRUE(contains(who.stdout_bytes, "executable: '" + platform::path_text(install.cli_copy()) + "'"))
        << who.stdout_bytes;
    EXPECT_FALSE(contains(who.stdout_bytes, "running as hand-off child")) << who.stdout_bytes;

    // Arguments reach the copy unchanged (Windows rebuilds the command line).
    ASSERT_EQ(box.run({"poll", "relay", "listen", "--pulse-interval", "0"}, {{"ZUN_TRAMPOLINE_GUARD", "1"}}).exit_code,
              0);
    const std::string text = "say \"hi\" \\\\ there\\";
    const auto sent = box.run({"send", "relay", text});
    EXPECT_EQ(sent.exit_code, 0) << sent.stderr_bytes;
    const auto polled = box.run({"poll", "relay", "listen", "--pulse-interval", "0"}, {{"ZUN_TRAMPOLINE_GUARD", "1"}});
    EXPECT_EQ(printed_messages(polled.stdout_bytes), std::vector<std::string>{text});

    const auto guarded = box.run({"--help"}, {{"ZUN_TRAMPOLINE_GUARD", "1"}});
    EXPECT_EQ(guarded.exit_code, 0);
    EXPECT_TRUE(contains(guarded.stdout_bytes, "Carrier tarn messaging"));
    EXPECT_FALSE(contains(guarded.stderr_bytes, "trampoline")) << guarded.stderr_bytes;

    // Under a wrapper only poll is deferred, guard or not, and registers nothing.
    const auto deferred = box.run({"poll", "later", "listen", "--psyche", "--pulse-interval", "5"},
                                  {{"TARN_UNDER_WRAPPER", "1"}, {"ZUN_TRAMPOLINE_GUARD", "1"}});
    EXPECT_EQ(deferred.exit_code, 2);
    EXPECT_TRUE(contains(deferred.stderr_bytes, "HANDOFF_DEFER:later")) << deferred.stderr_bytes;
    EXPECT_FALSE(contains(deferred.stderr_bytes, "HANDOFF:later target=")) << deferred.stderr_bytes;
    EXPECT_FALSE(platform::exists(box.listener("later")));
    const auto wrapped_list = box.run({"list"}, {{"TARN_UNDER_WRAPPER", "1"}});
    EXPECT_TRUE(contains(wrapped_list.stderr_bytes, "HANDOFF: trampoline ->")) << wrapped_list.stderr_bytes;
}

// An install path with letters beyond ASCII, as under /home/jos\u00e9 or
// C:\Users\Zo\u00eb, hands off like any other.
TEST(tarn_cli, hand_off_reaches_an_install_path_beyond_ascii) {
    const sandbox box;
    const install_dir install;
    const fs::path dir = install.dir.path() / platform::path_from_text("Zo\xC3\xAB jos\xC3\xA9");
    must(platform::create_directories(dir));
    const fs::path copy = dir / cli_path().filename();
    must(platform::copy_file(cli_path(), copy));
    box.point_manifest_at(dir);

    const auto who = box.run({"whoami"});
    EXPECT_EQ(who.exit_code, 0) << who.stderr_bytes;
    EXPECT_TRUE(contains(who.stderr_bytes, "HANDOFF: trampoline -> " + platform::path_text(copy))) << who.stderr_bytes;
    EXPECT_TRUE(contains(who.stdout_bytes, "executable: '" + platform::path_text(copy) + "'")) << who.stdout_bytes;
}

TEST(tarn_cli, hand_off_target_that_cannot_start_falls_back_to_the_command) {
    const sandbox box;
    const install_dir install;
    // Not a program: no exec permission on POSIX, not a PE image on Windows.
    must(platform::write_file(install.cli_copy(), "just text"));
    box.point_manifest_at(install.dir.path());

    const auto listed = box.run({"list"});
    EXPECT_EQ(listed.exit_code, 0);
    EXPECT_TRUE(contains(listed.stderr_bytes, "trampoline exec failed: ") ||
                contains(listed.stderr_bytes, "trampoline spawn failed: "))
        << listed.stderr_bytes;
    EXPECT_TRUE(contains(listed.stderr_bytes, "No tarns.")) << listed.stderr_bytes;
}

// The copy's exit status is the run's: a failure through a hand-off is no
// success. Windows starts the copy and passes its status on by hand.
TEST(tarn_cli, hand_off_passes_on_the_copys_exit_status) {
    const sandbox box;
    const install_dir install;
    must(platform::copy_file(cli_path(), install.cli_copy()));
    box.point_manifest_at(install.dir.path());

    struct failing_run {
        std::vector<std::string> args;
        int exit_code;
        std::string says;
    };
    const failing_run cases[] = {
        {{"send", "nobody", "hello"}, 1, "no listener 'nobody'"},
        {{"bogus"}, 64, "Usage:"},
    };
    for (const auto& c : cases) {
        const auto outcome = box.run(c.args);
        const std::string shown = c.args.front();
        ASSERT_TRUE(contains(outcome.stderr_bytes, "HANDOFF: trampoline -> " + platform::path_text(install.cli_copy())))
            << shown << ": " << outcome.stderr_bytes;
        EXPECT_FALSE(contains(outcome.stderr_bytes, "trampoline exec failed")) << outcome.stderr_bytes;
        EXPECT_FALSE(contains(outcome.stderr_bytes, "trampoline spawn failed")) << outcome.stderr_bytes;
        EXPECT_EQ(outcome.exit_code, c.exit_code) << shown << ": " << outcome.stderr_bytes;
        EXPECT_TRUE(contains(outcome.stderr_bytes, c.says)) << shown << ": " << outcome.stderr_bytes;
    }
}

// A poll of a listener that already exists (run by `runner`, see
// sandbox::run_under), waiting on a thread of its own for a minute or for a
// message. Made once the poll has registered (its
// info.json has changed) or has ended; outcome() waits for its end.
class waiting_poll {
public:
    waiting_poll(const sandbox& box, const std::string& id, std::vector<std::string> runner = {})
        : info_(box.listener(id) / "info.json"), before_(must(platform::read_file(info_))),
          thread_([this, &box, id, runner = std::move(runner)] {
              outcome_ = box.run_under(runner, {"poll", id, "listen", "--pulse-interval", "60"});
              ended_ = true;
          }) {
        while (!ended_) {
            const auto now = platform::read_file(info_);
            if (now && *now != before_) return;
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
    }
    waiting_poll(const waiting_poll&) = delete;
    waiting_poll& operator=(const waiting_poll&) = delete;
    ~waiting_poll() {
        if (thread_.joinable()) thread_.join();
    }

    bool ended() const { return ended_; }
    const test_support::run_outcome& outcome() {
        if (thread_.joinable()) thread_.join();
        return outcome_;
    }

private:
    fs::path info_;
    std::string before_;
    std::atomic<bool> ended_{false};
    test_support::run_outcome outcome_;
    // Has to stay the last member: members are initialized in the order of their declaration, and
    // the thread uses ended_ and outcome_ as soon as it runs.
    std::thread thread_;
};

// The copy that a hand-off runs stands in for this run: it takes each
// message once and keeps to one live poller per id, as the CLI itself does.
TEST(tarn_cli, a_handed_off_poll_takes_each_message_once_and_polls_alone) {
    const sandbox box;
    const install_dir install;
    must(platform::copy_file(cli_path(), install.cli_copy()));
    box.point_manifest_at(install.dir.path());

    const auto first = box.run({"poll", "ho", "listen", "--pulse-interval", "0"});
    ASSERT_EQ(first.exit_code, 0) << first.stderr_bytes;
    ASSERT_TRUE(contains(first.stderr_bytes, "HANDOFF: trampoline ->")) << first.stderr_bytes;
    ASSERT_EQ(box.run({"send", "ho", "hello-1"}).exit_code, 0);
    std::vector<std::string> received;
    for (int i = 0; i < 3; ++i) {
        const auto polled = box.run({"poll", "ho", "listen", "--pulse-interval", "0"});
        EXPECT_EQ(polled.exit_code, 0) << polled.stderr_bytes;
        for (auto& body : printed_messages(polled.stdout_bytes)) received.push_back(body);
    }
    EXPECT_EQ(received, std::vector<std::string>{"hello-1"});
    EXPECT_TRUE(fs::is_empty(box.listener("ho") / "inbox"));

    // A second poller while the first one waits is refused.
    waiting_poll first_poller(box, "ho");
    const auto second = box.run({"poll", "ho", "listen", "--pulse-interval", "0"});
    const auto sent = box.run({"send", "ho", "wake"});  // ends the first
    const auto& waiting = first_poller.outcome();
    EXPECT_EQ(second.exit_code, 1) << second.stderr_bytes;
    EXPECT_TRUE(contains(second.stderr_bytes, "DUPLICATE:")) << second.stderr_bytes;
    EXPECT_EQ(sent.exit_code, 0) << sent.stderr_bytes;
    EXPECT_EQ(printed_messages(waiting.stdout_bytes), std::vector<std::string>{"wake"});
}

struct flag_value_case {
    const char* name;
    std::string variable, value;
};

class tarn_cli_flag_value : public testing::TestWithParam<flag_value_case> {};

// A flag is set by "1" alone: any other value leaves the run as it is
// without the variable.
TEST_P(tarn_cli_flag_value, counts_as_unset) {
    const sandbox box;
    const env_list env{{GetParam().variable, GetParam().value}};
    if (GetParam().variable == "TARN_HANDOFF_CHILD") {
        box.seed_live_listener("flag");
        const auto polled = box.run({"poll", "flag", "listen", "--pulse-interval", "0"}, env);
        EXPECT_EQ(polled.exit_code, 1) << polled.stderr_bytes;
        EXPECT_TRUE(contains(polled.stderr_bytes, "DUPLICATE:")) << polled.stderr_bytes;
        return;
    }
    const install_dir install;
    must(platform::copy_file(cli_path(), install.cli_copy()));
    box.point_manifest_at(install.dir.path());
    // Neither held back by the guard nor deferred to a wrapper.
    const auto polled = box.run({"poll", "flag", "listen", "--pulse-interval", "0"}, env);
    EXPECT_EQ(polled.exit_code, 0) << polled.stderr_bytes;
    EXPECT_TRUE(contains(polled.stderr_bytes, "HANDOFF: trampoline ->")) << polled.stderr_bytes;
}

// The padded values and "11" catch a comparison that trims spaces or looks at the first character
// alone; "true", "yes" and "0" catch one that accepts any text.
INSTANTIATE_TEST_SUITE_P(
    tarn_cli, tarn_cli_flag_value,
    testing::Values(flag_value_case{"child_true", "TARN_HANDOFF_CHILD", "true"},
                    flag_value_case{"child_zero", "TARN_HANDOFF_CHILD", "0"},
                    flag_value_case{"child_padded", "TARN_HANDOFF_CHILD", " 1"},
                    flag_value_case{"child_eleven", "TARN_HANDOFF_CHILD", "11"},
                    flag_value_case{"guard_yes", "ZUN_TRAMPOLINE_GUARD", "yes"},
                    flag_value_case{"guard_padded", "ZUN_TRAMPOLINE_GUARD", "1 "},
                    flag_value_case{"wrapper_true", "TARN_UNDER_WRAPPER", "true"}),
    [](const testing::TestParamInfo<flag_value_case>& param_info) { return param_info.param.name; });

// Manifests that give no install directory to hand off to: an empty file, a
// relative path. The suite's own pass-through scenarios cover a missing
// manifest, one that is not JSON, one without the plugin, an install
// directory without the CLI and one holding the running CLI.
struct no_hand_off_case {
    const char* name;
    std::string manifest;
};

class tarn_no_hand_off : public testing::TestWithParam<no_hand_off_case> {};

TEST_P(tarn_no_hand_off, runs_the_command_without_a_word_about_it) {
    const sandbox box;
    box.write_manifest(GetParam().manifest);

    const auto listed = box.run({"list"});
    EXPECT_EQ(listed.exit_code, 0);
    EXPECT_TRUE(contains(listed.stderr_bytes, "No tarns.")) << listed.stderr_bytes;
    EXPECT_FALSE(contains(listed.stderr_bytes, "trampoline")) << listed.stderr_bytes;
    EXPECT_FALSE(contains(listed.stderr_bytes, "HANDOFF:")) << listed.stderr_bytes;
}

INSTANTIATE_TEST_SUITE_P(
    tarn_cli, tarn_no_hand_off,
    testing::Values(
        no_hand_off_case{"empty_file", ""},
        no_hand_off_case{"relative_install_path", R"({"plugins":{"zun@nolak":[{"installPath":"bin"}]}})"}),
    [](const testing::TestParamInfo<no_hand_off_case>& param_info) { return param_info.param.name; });

// The claim on a message is a lock on its file, held while it is printed.
// A message claimed by a live process is left alone; once the claimer is
// gone (here: lets go) the message is delivered by the next poll.
TEST(tarn_cli, a_claimed_message_waits_for_its_claimer_and_is_not_lost_with_it) {
    const sandbox box;
    ASSERT_EQ(box.run({"poll", "claim", "listen", "--pulse-interval", "0"}).exit_code, 0);
    const fs::path message = box.listener("claim") / "inbox" / "m.msg";
    must(platform::write_file(message, "claimed"));
    {
        const auto claim = tarn::locked_file::open_message(message);
        ASSERT_TRUE(claim) << claim.error().reason;
        const auto polled = box.run({"poll", "claim", "listen", "--pulse-interval", "0"});
        EXPECT_EQ(polled.exit_code, 0) << polled.stderr_bytes;
        EXPECT_EQ(polled.stdout_bytes, "PULSE_TRIGGER\n");
        EXPECT_TRUE(platform::exists(message));
    }
    const auto polled = box.run({"poll", "claim", "listen", "--pulse-interval", "0"});
    EXPECT_EQ(polled.exit_code, 0) << polled.stderr_bytes;
    EXPECT_EQ(printed_messages(polled.stdout_bytes), std::vector<std::string>{"claimed"});
    EXPECT_FALSE(platform::exists(message));
}

// At most one poller of an id is live: the one holding the listener lock.
TEST(tarn_cli, a_poller_holding_the_listener_lock_is_live_whatever_info_json_says) {
    const sandbox box;
    ASSERT_EQ(box.run({"poll", "solo", "listen", "--pulse-interval", "0"}).exit_code, 0);
    // The first poll has ended, so by info.json the listener would be stale. The lock held here is
    // the one sign of life left.
    const auto lock = tarn::locked_file::open_lock(box.listener("solo") / "lock");
    ASSERT_TRUE(lock) << lock.error().reason;
    const auto second = box.run({"poll", "solo", "listen", "--pulse-interval", "0"});
    // Compare the plain poll in reuse and claim tests, which follows an ended one without trouble:
    // the refusal here comes from the lock.
    EXPECT_EQ(second.exit_code, 1);
    EXPECT_TRUE(contains(second.stderr_bytes, "DUPLICATE:")) << second.stderr_bytes;
    // A hand-off child stands in for the live listener.
    const auto child = box.run({"poll", "solo", "listen", "--pulse-interval", "0"}, {{"TARN_HANDOFF_CHILD", "1"}});
    EXPECT_EQ(child.exit_code, 0) << child.stderr_bytes;
}

// What stands in the lock file's place: a directory, a symbolic link to a file elsewhere, or a
// regular file without write permission.
enum class lock_obstacle { directory, link, unwritable };

struct lock_obstacle_case {
    const char* name;
    lock_obstacle obstacle;
    bool set_aside;  // else the poll stops
};

class tarn_cli_lock_obstacle : public testing::TestWithParam<lock_obstacle_case> {};

// A listener lock that cannot be taken never lets two pollers of one id
// run: what no poller could hold is set aside, anything else stops the poll.
TEST_P(tarn_cli_lock_obstacle, never_gives_two_live_pollers) {
    const sandbox box;
    ASSERT_EQ(box.run({"poll", "obstacle", "listen", "--pulse-interval", "0"}).exit_code, 0);
    const fs::path lock = box.listener("obstacle") / "lock";
    const test_support::temp_dir outside = must(test_support::temp_dir::create());
    std::vector<std::string> runner;  // what the pollers run under
    fs::remove(lock);
    switch (GetParam().obstacle) {
        case lock_obstacle::directory: must(platform::create_directories(lock)); break;
        case lock_obstacle::link: {
            must(platform::write_file(outside.path() / "target", ""));
            std::error_code error;
            fs::create_symlink(outside.path() / "target", lock, error);
            if (error) GTEST_SKIP() << "no links here: " << error.message();
            break;
        }
        case lock_obstacle::unwritable: {
            must(platform::write_file(lock, ""));
            fs::permissions(lock, fs::perms::owner_read);
            // Whoever may write any file (root) runs the CLI without that right.
            auto denied = runner_denied_reading(outside.path());
            if (!denied) {
                fs::permissions(lock, fs::perms::owner_all);
                GTEST_SKIP() << "no way here to keep the CLI from writing a file";
            }
            runner = std::move(*denied);
            break;
        }
    }

    waiting_poll first_poller(box, "obstacle", runner);
    const auto second = box.run_under(runner, {"poll", "obstacle", "listen", "--pulse-interval", "0"});
    if (!first_poller.ended()) box.run({"send", "obstacle", "wake"});
    const auto& first = first_poller.outcome();
    std::error_code ignored;
    fs::permissions(lock, fs::perms::owner_all, ignored);

    for (const auto* outcome : {&first, &second}) {
        EXPECT_FALSE(contains(outcome->stderr_bytes, "without registering")) << outcome->stderr_bytes;
    }
    EXPECT_EQ(second.exit_code, 1) << second.stderr_bytes;
    if (GetParam().set_aside) {
        EXPECT_EQ(first.exit_code, 0) << first.stderr_bytes;
        EXPECT_TRUE(contains(first.stderr_bytes, "set aside")) << first.stderr_bytes;
        EXPECT_EQ(printed_messages(first.stdout_bytes), std::vector<std::string>{"wake"});
        EXPECT_TRUE(contains(second.stderr_bytes, "DUPLICATE:")) << second.stderr_bytes;
    } else {
        for (const auto* outcome : {&first, &second}) {
            EXPECT_EQ(outcome->exit_code, 1) << outcome->stderr_bytes;
            EXPECT_TRUE(contains(outcome->stderr_bytes, "cannot take the listener lock")) << outcome->stderr_bytes;
        }
    }
}

INSTANTIATE_TEST_SUITE_P(tarn_cli, tarn_cli_lock_obstacle,
                         testing::Values(lock_obstacle_case{"directory", lock_obstacle::directory, true},
                                         lock_obstacle_case{"link", lock_obstacle::link, true},
                                         lock_obstacle_case{"unwritable", lock_obstacle::unwritable, false}),
                         [](const testing::TestParamInfo<lock_obstacle_case>& param_info) {
                             return param_info.param.name;
                         });

// A listener that tarn registered is live while its own process runs, not
// while a later process that was given the same process id does.
TEST(tarn_cli, a_registration_whose_process_id_was_reused_is_stale) {
    const sandbox box;
    ASSERT_EQ(box.run({"poll", "reuse", "listen", "--pulse-interval", "0"}).exit_code, 0);
    const fs::path info = box.listener("reuse") / "info.json";
    auto record = nlohmann::json::parse(must(platform::read_file(info)));
#ifdef _WIN32
    record["pid"] = platform::current_process_id();  // the poller's id, given to this test
#else
    // The poller's id, given to a live process that started well before it:
    // the start token counts clock ticks of 10 ms, and this test's own
    // process may have started in the poller's tick.
    record["pid"] = ::getppid();
#endif
    must(platform::write_file(info, record.dump()));

    const auto listed = box.run({"list"});
    const auto row = list_row(listed.stdout_bytes, "reuse");
    ASSERT_EQ(row.size(), 6u) << listed.stdout_bytes;
    EXPECT_EQ(row[2], "stale");
    const auto polled = box.run({"poll", "reuse", "listen", "--pulse-interval", "0"});
    EXPECT_EQ(polled.exit_code, 0) << polled.stderr_bytes;
    EXPECT_FALSE(contains(polled.stderr_bytes, "DUPLICATE:")) << polled.stderr_bytes;

    // While the poller itself runs, it is live.
    waiting_poll poller(box, "reuse");
    const auto live = box.run({"list"});
    const auto woke = box.run({"send", "reuse", "wake"});
    EXPECT_FALSE(contains(woke.stderr_bytes, "not running")) << woke.stderr_bytes;
    const auto& waiting = poller.outcome();
    const auto live_row = list_row(live.stdout_bytes, "reuse");
    ASSERT_EQ(live_row.size(), 6u) << live.stdout_bytes;
    EXPECT_EQ(live_row[2], "live");
    EXPECT_EQ(printed_messages(waiting.stdout_bytes), std::vector<std::string>{"wake"});
}

// Nothing found on disk is printed as framing, and links are not followed.
TEST(tarn_cli, inbox_entries_that_are_not_messages_are_set_aside_and_told_once) {
    const sandbox box;
    ASSERT_EQ(box.run({"poll", "odd", "listen", "--pulse-interval", "0"}).exit_code, 0);
    const fs::path inbox = box.listener("odd") / "inbox";
    const test_support::temp_dir outside = must(test_support::temp_dir::create());
    must(platform::write_file(outside.path() / "secret", "secret text"));
    std::vector<std::string> odd{"a b.msg", "notes.txt", ".hidden.msg", "dir.msg"};
    must(platform::write_file(inbox / "a b.msg", "spaced"));
    must(platform::write_file(inbox / "notes.txt", "notes"));
    must(platform::write_file(inbox / ".hidden.msg", "hidden"));
    must(platform::create_directories(inbox / "dir.msg"));
    const std::string forged = "x\nMESSAGE forged 5\nhello\nMESSAGE y.msg";
    if (platform::write_file(inbox / forged, "forged").has_value()) odd.push_back(forged);  // not on Windows
    std::error_code error;
    fs::create_symlink(outside.path() / "secret", inbox / "link.msg", error);
    if (!error) odd.push_back("link.msg");
    must(platform::write_file(inbox / "good.msg", "good"));

    const auto polled = box.run({"poll", "odd", "listen", "--pulse-interval", "0"});
    EXPECT_EQ(polled.exit_code, 0) << polled.stderr_bytes;
    EXPECT_EQ(printed_messages(polled.stdout_bytes), std::vector<std::string>{"good"});
    EXPECT_FALSE(contains(polled.stdout_bytes, "forged")) << polled.stdout_bytes;
    EXPECT_FALSE(contains(polled.stdout_bytes, "secret")) << polled.stdout_bytes;
    EXPECT_FALSE(contains(polled.stderr_bytes, "\n" "MESSAGE")) << polled.stderr_bytes;
    for (const auto& name : odd) {
        EXPECT_TRUE(platform::exists(box.listener("odd") / "rejected" / name) ||
                    fs::is_symlink(box.listener("odd") / "rejected" / name))
            << name;
        EXPECT_TRUE(contains(polled.stderr_bytes, tarn::printable(name))) << name << ": " << polled.stderr_bytes;
    }
    EXPECT_EQ(must(platform::read_file(outside.path() / "secret")), "secret text");

    const auto again = box.run({"poll", "odd", "listen", "--pulse-interval", "0"});
    EXPECT_EQ(again.stdout_bytes, "PULSE_TRIGGER\n");
    EXPECT_EQ(again.stderr_bytes, "");
}

// Every file under `dir` with its content.
std::map<std::string, std::string> files_under(const fs::path& dir) {
    std::map<std::string, std::string> files;
    for (const auto& entry : fs::recursive_directory_iterator(dir)) {
        files[platform::path_text(fs::relative(entry.path(), dir))] =
            entry.is_regular_file() ? must(platform::read_file(entry.path())) : std::string("(folder)");
    }
    return files;
}

// A listener directory that is a link, or holds a link in place of one of
// its own entries, leads out of the store: no command reads, writes or
// removes anything through it.
class tarn_cli_store_link : public testing::TestWithParam<const char*> {};

TEST_P(tarn_cli_store_link, is_not_followed) {
    const std::string linked = GetParam();  // "" for the listener directory itself
    const sandbox box;
    const test_support::temp_dir outside = must(test_support::temp_dir::create());
    for (const char* folder : {"inbox", "rejected", "discarded"}) {
        must(platform::create_directories(outside.path() / folder));
        must(platform::write_file(outside.path() / folder / "m.msg", "outside message"));
    }
    must(platform::write_file(outside.path() / "info.json", R"({"tarn_id":"away","pid":1,"mode":"listen"})"));
    must(platform::write_file(outside.path() / "ready", "keep"));
    must(platform::create_directories(box.zun_home() / "tarnery"));
    if (!linked.empty()) {
        box.seed_live_listener("away");
        fs::remove_all(box.listener("away") / linked);
    }
    std::error_code error;
    const fs::path link = linked.empty() ? box.listener("away") : box.listener("away") / linked;
    fs::create_symlink(linked.empty() ? outside.path() : outside.path() / linked, link, error);
    if (error) GTEST_SKIP() << "cannot make a link here: " << error.message();
    const auto before = files_under(outside.path());

    for (const env_list& env : {env_list{}, env_list{{"TARN_HANDOFF_CHILD", "1"}}}) {
        for (const auto& args : {std::vector<std::string>{"poll", "away", "listen", "--pulse-interval", "0"},
                                 std::vector<std::string>{"poll", "away", "listen", "--setup", "--pulse-interval", "0"},
                                 std::vector<std::string>{"send", "away", "hello"}}) {
            const auto outcome = box.run(args, env);
            EXPECT_EQ(outcome.exit_code, 1) << args[0] << ": " << outcome.stderr_bytes;
            EXPECT_TRUE(contains(outcome.stderr_bytes, "is a link")) << outcome.stderr_bytes;
            EXPECT_FALSE(contains(outcome.stdout_bytes, "outside message")) << outcome.stdout_bytes;
        }
    }
    const auto listed = box.run({"list"});
    EXPECT_EQ(listed.exit_code, 0);
    EXPECT_TRUE(contains(listed.stderr_bytes, "is a link")) << listed.stderr_bytes;
    EXPECT_TRUE(list_row(listed.stdout_bytes, "away").empty()) << listed.stdout_bytes;
    EXPECT_EQ(files_under(outside.path()), before);
}

INSTANTIATE_TEST_SUITE_P(tarn_cli, tarn_cli_store_link,
                         testing::Values("", "inbox", "rejected", "discarded", "ready", "info.json"),
                         [](const testing::TestParamInfo<const char*>& param_info) {
                             // GoogleTest takes neither an empty name nor one with a dot, so these
                             // two values get names of their own.
                             const std::string linked = param_info.param;
                             return linked.empty() ? std::string("listener_directory")
                                                   : linked == "info.json" ? std::string("info_json") : linked;
                         });

// A file that cannot be read blocks nothing behind it, and a poll that
// delivered says so in its status.
TEST(tarn_cli, an_unreadable_message_is_set_aside_and_the_rest_delivered) {
    const sandbox box;
    ASSERT_EQ(box.run({"poll", "locked", "listen", "--pulse-interval", "0"}).exit_code, 0);
    const fs::path inbox = box.listener("locked") / "inbox";
    const auto runner = runner_denied_reading(inbox);
    if (!runner) GTEST_SKIP() << "no way here to keep the CLI from reading a file";
    must(platform::write_file(inbox / "a.msg", "unreadable first"));
    must(platform::write_file(inbox / "b.msg", "readable"));
    must(platform::write_file(inbox / "c.msg", "unreadable last"));
    fs::permissions(inbox / "a.msg", fs::perms::none);
    fs::permissions(inbox / "c.msg", fs::perms::none);

    const auto polled = box.run_under(*runner, {"poll", "locked", "listen", "--pulse-interval", "0"});
    EXPECT_EQ(polled.exit_code, 0) << polled.stderr_bytes;
    EXPECT_EQ(printed_messages(polled.stdout_bytes), std::vector<std::string>{"readable"});
    EXPECT_TRUE(contains(polled.stderr_bytes, "'a.msg'")) << polled.stderr_bytes;
    EXPECT_TRUE(contains(polled.stderr_bytes, "'c.msg'")) << polled.stderr_bytes;
    EXPECT_TRUE(platform::exists(box.listener("locked") / "rejected" / "a.msg"));
}

// Registration needs new space, delivery does not: a poll that cannot write
// its registration still delivers what is waiting.
TEST(tarn_cli, messages_are_delivered_when_registration_cannot_be_written) {
    const sandbox box;
    ASSERT_EQ(box.run({"poll", "full", "listen", "--pulse-interval", "0"}).exit_code, 0);
    ASSERT_EQ(box.run({"send", "full", "first"}).exit_code, 0);
    ASSERT_EQ(box.run({"send", "full", "second"}).exit_code, 0);
    // info.json cannot be replaced by a file now, as on a full disk.
    fs::remove(box.listener("full") / "info.json");
    must(platform::create_directories(box.listener("full") / "info.json" / "in-the-way"));

    const auto polled = box.run({"poll", "full", "listen", "--pulse-interval", "0"});
    EXPECT_EQ(polled.exit_code, 0) << polled.stderr_bytes;
    EXPECT_EQ(printed_messages(polled.stdout_bytes), (std::vector<std::string>{"first", "second"}));
    EXPECT_TRUE(contains(polled.stderr_bytes, "delivering without registering")) << polled.stderr_bytes;
}

// A store that cannot be read is an error, not an empty store.
TEST(tarn_cli, a_store_that_cannot_be_read_is_reported_as_such) {
    const sandbox box;
    must(platform::create_directories(box.zun_home()));
    must(platform::write_file(box.zun_home() / "tarnery", "not a directory"));
    const auto listed = box.run({"list"});
    EXPECT_EQ(listed.exit_code, 1);
    EXPECT_FALSE(contains(listed.stderr_bytes, "No tarns.")) << listed.stderr_bytes;
    EXPECT_TRUE(contains(listed.stderr_bytes, "tarnery")) << listed.stderr_bytes;
    const auto sent = box.run({"send", "x", "hello"});
    EXPECT_EQ(sent.exit_code, 1);
    EXPECT_FALSE(contains(sent.stderr_bytes, "no listener")) << sent.stderr_bytes;
    EXPECT_TRUE(contains(sent.stderr_bytes, "not a directory")) << sent.stderr_bytes;
}

// Directory names in the store are shown only when they are listener ids.
TEST(tarn_cli, list_shows_no_name_that_is_not_a_listener_id) {
    const sandbox box;
    box.seed_live_listener("real");
    std::vector<std::string> odd{"Upper"};
    must(platform::create_directories(box.zun_home() / "tarnery" / "Upper"));
    must(platform::write_file(box.zun_home() / "tarnery" / "Upper" / "info.json", "{}"));
    const std::string forged = "a\nfake 1 live 0 listen -\x1b[31m";
    if (platform::create_directories(box.zun_home() / "tarnery" / forged).has_value()) {
        must(platform::write_file(box.zun_home() / "tarnery" / forged / "info.json", "{}"));
        odd.push_back(forged);
    }
    const auto listed = box.run({"list"});
    EXPECT_EQ(listed.exit_code, 0) << listed.stderr_bytes;
    EXPECT_EQ(list_row(listed.stdout_bytes, "real").size(), 6u) << listed.stdout_bytes;
    EXPECT_FALSE(contains(listed.stdout_bytes, "fake")) << listed.stdout_bytes;
    EXPECT_FALSE(contains(listed.stdout_bytes + listed.stderr_bytes, "\x1b")) << listed.stderr_bytes;
    for (const auto& name : odd) {
        EXPECT_TRUE(contains(listed.stderr_bytes, tarn::printable(name))) << listed.stderr_bytes;
    }
}

TEST(tarn_cli, temporaries_of_senders_that_are_gone_are_cleared) {
    const sandbox box;
    ASSERT_EQ(box.run({"poll", "tidy", "listen", "--pulse-interval", "0"}).exit_code, 0);
    const fs::path inbox = box.listener("tidy") / "inbox";
    const fs::path gone = inbox / ("." + std::string(20, '0') + "-99999999-0.msg.tmp");
    const fs::path live = inbox / ("." + std::string(20, '0') + "-" + std::to_string(platform::current_process_id()) +
                                   "-0.msg.tmp");
    // A sender this process cannot see (its id unknown here) that wrote
    // half a minute ago may still be writing.
    const fs::path slow = inbox / ("." + std::string(20, '0') + "-99999998-0.msg.tmp");
    must(platform::write_file(gone, "half"));
    must(platform::write_file(live, "half"));
    must(platform::write_file(slow, "half"));
    fs::last_write_time(gone, fs::file_time_type::clock::now() - std::chrono::hours(1));
    fs::last_write_time(live, fs::file_time_type::clock::now() - std::chrono::hours(1));
    fs::last_write_time(slow, fs::file_time_type::clock::now() - std::chrono::seconds(30));
    const auto polled = box.run({"poll", "tidy", "listen", "--pulse-interval", "0"});
    EXPECT_EQ(polled.exit_code, 0) << polled.stderr_bytes;
    EXPECT_FALSE(platform::exists(gone));
    EXPECT_TRUE(platform::exists(live));
    EXPECT_TRUE(platform::exists(slow));
}

#ifndef _WIN32
// POSIX only below: a shell sets limits and kills. The same code paths run
// on Windows; these are the faults as they were seen.

test_support::run_outcome run_shell(const sandbox& box, const std::string& script,
                                    const std::vector<std::string>& args) {
    test_support::command cmd = box.command({});
    test_support::command shell("/bin/sh");
    for (const auto& [name, value] : cmd.env_settings()) shell.env(name, value);
    shell.arg("-c").arg(script).arg("sh").arg(platform::path_text(cli_path()));
    for (const auto& arg : args) shell.arg(arg);
    return must(shell.run());
}

// A message larger than the memory tarn may use is streamed, not read whole.
TEST(tarn_cli_posix, a_message_larger_than_memory_is_delivered) {
    if (under_sanitizer()) GTEST_SKIP() << "the sanitizers need more address space than the limit leaves";
    const sandbox box;
    ASSERT_EQ(box.run({"poll", "big", "listen", "--pulse-interval", "0"}).exit_code, 0);
    const fs::path message = box.listener("big") / "inbox" / "big.msg";
    {
        std::ofstream out(message, std::ios::binary);
        out.seekp(199 * 1024 * 1024);
        out << "end";
    }
    const auto polled = run_shell(box, "ulimit -v 100000; \"$1\" poll big listen --pulse-interval 0 | wc -c", {});
    EXPECT_EQ(polled.exit_code, 0) << polled.stderr_bytes;
    EXPECT_EQ(polled.stderr_bytes, "");
    EXPECT_EQ(std::stoull(polled.stdout_bytes), 199ull * 1024 * 1024 + 3 + std::string("MESSAGE big.msg 208666627\n\n").size());
    EXPECT_FALSE(platform::exists(message));
}

// A poll that cannot print, or that is killed while printing, leaves the
// message where the next poll finds it.
TEST(tarn_cli_posix, a_message_survives_a_failed_or_killed_poll) {
    const sandbox box;
    ASSERT_EQ(box.run({"poll", "kill", "listen", "--pulse-interval", "0"}).exit_code, 0);
    const std::string body(1024 * 1024, 'k');
    must(platform::write_file(box.listener("kill") / "inbox" / "m.msg", body));

    // Standard output that fails, and one that is not open at all (a file
    // the poll opens must not take its place).
    for (const char* redirect : {">/dev/full", ">&-"}) {
        const auto failed = run_shell(box, "\"$1\" poll kill listen --pulse-interval 0 " + std::string(redirect), {});
        EXPECT_EQ(failed.exit_code, 1) << redirect;
        EXPECT_TRUE(contains(failed.stderr_bytes, "left in the inbox")) << redirect << ": " << failed.stderr_bytes;
        EXPECT_TRUE(platform::exists(box.listener("kill") / "inbox" / "m.msg")) << redirect;
    }
    for (const char* signal : {"KILL", "TERM", "INT"}) {
        // The reader takes a little and stops reading; tarn blocks writing
        // the rest and is killed there. (A background job ignores SIGINT;
        // that poll then fails to write once the reader is gone.)
        const auto killed = run_shell(box,
                                      "d=$(mktemp -d) && mkfifo \"$d/out\" && "
                                      "{ \"$1\" poll kill listen --pulse-interval 0 > \"$d/out\" & } && pid=$! && "
                                      "exec 3< \"$d/out\" && dd bs=1024 count=1 <&3 >/dev/null 2>&1 && "
                                      "kill -" + std::string(signal) + " $pid; exec 3<&-; wait $pid; "
                                      "rm -rf \"$d\"; exit 0",
                                      {});
        EXPECT_EQ(killed.exit_code, 0) << killed.stderr_bytes;
        EXPECT_TRUE(platform::exists(box.listener("kill") / "inbox" / "m.msg")) << signal;
    }
    const auto polled = box.run({"poll", "kill", "listen", "--pulse-interval", "0"});
    EXPECT_EQ(polled.exit_code, 0) << polled.stderr_bytes;
    EXPECT_EQ(printed_messages(polled.stdout_bytes), std::vector<std::string>{body});
}

// The copy run in this one's place hands off no further, even where the
// manifest, as the copy sees it, names yet another copy: the copy runs as
// <install>/tarn-b, a name under which the install directory holds a third.
TEST(tarn_cli_posix, a_handed_off_copy_hands_off_no_further) {
    const sandbox box;
    const install_dir install;
    const test_support::temp_dir elsewhere = must(test_support::temp_dir::create());
    must(platform::copy_file(cli_path(), elsewhere.path() / "tarn-b"));
    must(platform::copy_file(cli_path(), install.dir.path() / "tarn-b"));
    fs::create_symlink(elsewhere.path() / "tarn-b", install.cli_copy());
    box.point_manifest_at(install.dir.path());

    const auto who = box.run({"whoami"});
    EXPECT_EQ(who.exit_code, 0) << who.stderr_bytes;
    const auto first = who.stderr_bytes.find("HANDOFF: trampoline ->");
    ASSERT_NE(first, std::string::npos) << who.stderr_bytes;
    EXPECT_EQ(who.stderr_bytes.find("HANDOFF: trampoline ->", first + 1), std::string::npos) << who.stderr_bytes;
    EXPECT_TRUE(contains(who.stdout_bytes, "executable: '" + platform::path_text(elsewhere.path() / "tarn-b") + "'"))
        << who.stdout_bytes;
    EXPECT_TRUE(contains(who.stdout_bytes, "held back by ZUN_TRAMPOLINE_GUARD")) << who.stdout_bytes;
}

// A message in the inbox has been sent, whether or not that could be said:
// a caller that retried on failure would send it twice.
TEST(tarn_cli_posix, a_send_that_cannot_confirm_still_succeeds) {
    const sandbox box;
    ASSERT_EQ(box.run({"poll", "confirm", "listen", "--pulse-interval", "0"}).exit_code, 0);
    for (const char* redirect : {">/dev/full", ">&-"}) {
        const auto sent = run_shell(box, "\"$1\" send confirm hello " + std::string(redirect), {});
        // Success is reported in spite of the failed output, and the remark on standard error
        // tells that only the confirmation is missing.
        EXPECT_EQ(sent.exit_code, 0) << redirect << ": " << sent.stderr_bytes;
        EXPECT_TRUE(contains(sent.stderr_bytes, "but the confirmation could not be written"))
            << redirect << ": " << sent.stderr_bytes;
    }
    const auto polled = box.run({"poll", "confirm", "listen", "--pulse-interval", "0"});
    // One message for each of the two redirections, so both were stored although neither send
    // could say so.
    EXPECT_EQ(printed_messages(polled.stdout_bytes), (std::vector<std::string>{"hello", "hello"}));
}

// Every command reads the manifest first: one far beyond what a host writes,
// deep or wide, is malformed and costs no command more than a little memory.
TEST(tarn_cli_posix, an_outsized_manifest_costs_no_command_its_memory) {
    if (under_sanitizer()) GTEST_SKIP() << "the sanitizers need more address space than the limit leaves";
    const sandbox box;
    std::string wide = "[";
    while (wide.size() < 1024 * 1024 - 3) wide += "[],";
    // The loop adds "[]," 349524 times and stops at 1048573 bytes; these three bring the text to
    // 1048576, exactly 1 MiB. It is valid JSON, 349525 empty arrays in one, where each array would
    // cost far more memory than its text.
    wide += "[]]";
    // The first text is 10 MiB of opening brackets, which would drive a recursive parser very
    // deep; the second is hardly nested but has a huge number of elements.
    for (const std::string& manifest : {std::string(10 * 1024 * 1024, '['), wide}) {
        box.write_manifest(manifest);
        // About 195 MiB of address space, enough for the CLI in normal use but not for a tree with
        // room for every bracket.
        const auto listed = run_shell(box, "ulimit -v 200000; \"$1\" list", {});
        EXPECT_EQ(listed.exit_code, 0) << listed.stderr_bytes;
        EXPECT_TRUE(contains(listed.stderr_bytes, "No tarns.")) << listed.stderr_bytes;
        EXPECT_FALSE(contains(listed.stderr_bytes, "internal error")) << listed.stderr_bytes;
    }
}

// A message from standard input may take 16 MiB, to the byte.
TEST(tarn_cli_posix, a_message_of_the_largest_size_is_sent) {
    const sandbox box;
    ASSERT_EQ(box.run({"poll", "large", "listen", "--pulse-interval", "0"}).exit_code, 0);
    const auto largest = run_shell(box, "head -c 16777216 /dev/zero | \"$1\" send large -", {});
    EXPECT_EQ(largest.exit_code, 0) << largest.stderr_bytes;
    const auto larger = run_shell(box, "head -c 16777217 /dev/zero | \"$1\" send large -", {});
    EXPECT_EQ(larger.exit_code, 1) << larger.stderr_bytes;
    EXPECT_TRUE(contains(larger.stderr_bytes, "larger than 16 MiB")) << larger.stderr_bytes;
    EXPECT_EQ(std::distance(fs::directory_iterator(box.listener("large") / "inbox"), fs::directory_iterator()), 1);
}

// A reader that stops early ends the poll with a clear message (not a
// silent death by SIGPIPE), and what was not printed still waits.
TEST(tarn_cli_posix, a_reader_that_stops_early_leaves_the_messages_waiting) {
    const sandbox box;
    ASSERT_EQ(box.run({"poll", "cut", "listen", "--pulse-interval", "0"}).exit_code, 0);
    const fs::path inbox = box.listener("cut") / "inbox";
    must(platform::write_file(inbox / "a.msg", std::string(1024 * 1024, 'a')));
    must(platform::write_file(inbox / "b.msg", "after"));
    const auto cut = run_shell(
        box, "{ \"$1\" poll cut listen --pulse-interval 0; echo \"tarn exit $?\" >&2; } | head -c 10 >/dev/null", {});
    EXPECT_TRUE(contains(cut.stderr_bytes, "cannot write to standard output; message 'a.msg' left in the inbox"))
        << cut.stderr_bytes;
    EXPECT_TRUE(contains(cut.stderr_bytes, "tarn exit 1")) << cut.stderr_bytes;
    EXPECT_TRUE(platform::exists(inbox / "a.msg"));
    EXPECT_TRUE(platform::exists(inbox / "b.msg"));
}
enum class odd_kind { fifo, device, link_to_fifo };

// Makes a file of `kind` at `path` (replacing what is there); false when
// this system cannot.
bool make_odd_file(const fs::path& path, odd_kind kind, const fs::path& outside) {
    std::error_code ignored;
    fs::remove(path, ignored);
    switch (kind) {
        case odd_kind::fifo: return ::mkfifo(path.c_str(), 0600) == 0;
        case odd_kind::device: return ::mknod(path.c_str(), S_IFCHR | 0600, makedev(1, 3)) == 0;  // as /dev/null
        case odd_kind::link_to_fifo: {
            const fs::path fifo = outside / ("fifo-" + path.filename().string());
            return ::mkfifo(fifo.c_str(), 0600) == 0 && ::symlink(fifo.c_str(), path.c_str()) == 0;
        }
    }
    return false;
}

struct odd_step {
    std::vector<std::string> args;
    int exit_code;
    std::string says;  // in stdout or stderr
};

struct odd_file_case {
    const char* name;
    std::string place;  // "manifest", or a path in the listener's directory
    odd_kind kind;
    std::vector<odd_step> steps;
};

const std::vector<std::string> poll_odd{"poll", "odd", "listen", "--pulse-interval", "0"};

// Every command reads the manifest first, and its store files after.
const std::vector<odd_step> passes_through{{{"--help"}, 0, "Carrier tarn messaging"},
                                           {{"--version"}, 0, "tarn"},
                                           {{"list"}, 0, "odd"},
                                           {{"whoami"}, 0, "not a plain file"},
                                           {{"send", "odd", "hi"}, 0, "sent"},
                                           {poll_odd, 0, "MESSAGE"}};
const std::vector<odd_step> record_set_aside{{{"list"}, 0, "info.json' is not a plain file"},
                                             {{"send", "odd", "hi"}, 1, "info.json' is not a plain file"},
                                             {poll_odd, 0, "set aside"},
                                             {{"send", "odd", "hi"}, 0, "sent"}};
const std::vector<odd_step> link_refused{{{"list"}, 0, "is a link"},
                                         {{"send", "odd", "hi"}, 1, "is a link"},
                                         {poll_odd, 1, "is a link"}};
const std::vector<odd_step> poll_sets_aside{{poll_odd, 0, "set aside"}, {poll_odd, 0, "PULSE_TRIGGER"}};

class tarn_cli_odd_file : public testing::TestWithParam<odd_file_case> {};

// A FIFO, a device or a link to a FIFO where tarn reads a file is never
// waited on: the manifest is no manifest, a store file is set aside or
// named. Each run must end by itself; one that waits is caught by the
// test's time limit.
TEST_P(tarn_cli_odd_file, ends_at_once_with_a_pass_through_or_a_message) {
    const auto& param = GetParam();
    const sandbox box;
    ASSERT_EQ(box.run(poll_odd).exit_code, 0);
    const test_support::temp_dir outside = must(test_support::temp_dir::create());
    const fs::path path = param.place == "manifest" ? test_sandbox::manifest_file(box.zun_home().parent_path())
                                                    : box.listener("odd") / param.place;
    if (!make_odd_file(path, param.kind, outside.path())) GTEST_SKIP() << "cannot make it here: " << std::strerror(errno);
    for (const auto& step : param.steps) {
        const auto outcome = box.run(step.args);
        const std::string shown = step.args.front();
        EXPECT_EQ(outcome.exit_code, step.exit_code) << shown << ": " << outcome.stderr_bytes;
        EXPECT_TRUE(contains(outcome.stdout_bytes + outcome.stderr_bytes, step.says))
            << shown << ": " << outcome.stdout_bytes << outcome.stderr_bytes;
        EXPECT_FALSE(contains(outcome.stderr_bytes, "HANDOFF")) << outcome.stderr_bytes;
    }
}

INSTANTIATE_TEST_SUITE_P(
    tarn_cli, tarn_cli_odd_file,
    testing::Values(odd_file_case{"manifest_fifo", "manifest", odd_kind::fifo, passes_through},
                    odd_file_case{"manifest_device", "manifest", odd_kind::device, passes_through},
                    odd_file_case{"manifest_link_to_fifo", "manifest", odd_kind::link_to_fifo, passes_through},
                    odd_file_case{"info_json_fifo", "info.json", odd_kind::fifo, record_set_aside},
                    odd_file_case{"info_json_device", "info.json", odd_kind::device, record_set_aside},
                    odd_file_case{"info_json_link_to_fifo", "info.json", odd_kind::link_to_fifo, link_refused},
                    odd_file_case{"ready_fifo", "ready", odd_kind::fifo, poll_sets_aside},
                    odd_file_case{"ready_device", "ready", odd_kind::device, poll_sets_aside},
                    odd_file_case{"ready_link_to_fifo", "ready", odd_kind::link_to_fifo, link_refused},
                    odd_file_case{"lock_fifo", "lock", odd_kind::fifo, poll_sets_aside},
                    odd_file_case{"lock_device", "lock", odd_kind::device, poll_sets_aside},
                    odd_file_case{"lock_link_to_fifo", "lock", odd_kind::link_to_fifo, poll_sets_aside},
                    odd_file_case{"message_fifo", "inbox/m.msg", odd_kind::fifo, poll_sets_aside},
                    odd_file_case{"message_device", "inbox/m.msg", odd_kind::device, poll_sets_aside},
                    odd_file_case{"message_link_to_fifo", "inbox/m.msg", odd_kind::link_to_fifo, poll_sets_aside}),
    [](const testing::TestParamInfo<odd_file_case>& param_info) { return param_info.param.name; });
#endif

#ifdef _WIN32
// Windows keeps each drive's current directory in entries such as
// "=C:=C:\dir", which the command interpreter sets: the copy that a hand-off
// runs (here the test child program under the CLI's name) keeps them.
TEST(tarn_cli_windows, hand_off_keeps_the_drive_entries_of_the_environment) {
    const auto shell = platform::environment_path("ComSpec");
    if (!shell) GTEST_SKIP() << "no command interpreter";
    const sandbox box;
    const install_dir install;
    must(platform::copy_file(platform::path_from_text(build_paths::test_child), install.cli_copy()));
    box.point_manifest_at(install.dir.path());
    const std::string drive = platform::path_text(fs::current_path().root_name());
    test_support::command cmd(*shell);
    const test_support::command sandboxed = box.command({});
    for (const auto& [name, value] : sandboxed.env_settings()) cmd.env(name, value);
    cmd.arg("/c").arg(platform::path_text(cli_path())).arg("env").arg("=" + drive);
    const auto outcome = must(cmd.run());
    EXPECT_EQ(outcome.exit_code, 0) << outcome.stderr_bytes;
    EXPECT_TRUE(contains(outcome.stderr_bytes, "HANDOFF: trampoline ->")) << outcome.stderr_bytes;
    EXPECT_TRUE(outcome.stdout_bytes.starts_with(drive + "\\")) << drive << ": " << outcome.stdout_bytes;
}
#endif

}  // namespace
