// End-to-end: the built tarn, run as a child against a sandbox home.

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <stdexcept>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "support/files.hpp"
#include "support/process.hpp"
#include "support/temp_dir.hpp"
#include "tarn_cli_path.hpp"

namespace {

namespace fs = std::filesystem;
using env_list = std::vector<std::pair<std::string, std::string>>;

template <class T, class E>
T must(support::expected<T, E> result) {
    if (!result) throw std::runtime_error(support::debug_string(result.error()));
    return std::move(*result);
}

template <class E>
void must(support::expected<void, E> result) {
    if (!result) throw std::runtime_error(support::debug_string(result.error()));
}

fs::path cli() {
    return fs::path(build_config::tarn_cli_path);
}

bool contains(const std::string& text, const std::string& needle) {
    return text.find(needle) != std::string::npos;
}

// The bodies of "MESSAGE <name> <bytes>\n<body>\n" records at the start of a
// poll's output, in order.
std::vector<std::string> printed_messages(const std::string& out) {
    std::vector<std::string> bodies;
    std::size_t at = 0;
    while (out.compare(at, 8, "MESSAGE ") == 0) {
        const auto end_of_header = out.find('\n', at);
        if (end_of_header == std::string::npos) break;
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
        const auto end = std::min(out.find('\n', at), out.size());
        const std::string line = out.substr(at, end - at);
        at = end + 1;
        if (!line.starts_with(id + " ")) continue;
        std::vector<std::string> cells;
        std::size_t cell = 0;
        while ((cell = line.find_first_not_of(' ', cell)) != std::string::npos) {
            const auto stop = std::min(line.find(' ', cell), line.size());
            cells.push_back(line.substr(cell, stop - cell));
            cell = stop;
        }
        return cells;
    }
    return {};
}

class sandbox {
public:
    sandbox() : home_(must(support::temp_dir::create())) {
        must(support::create_directories(home_.path() / ".vozaze" / "plugins"));
    }

    fs::path zun_home() const { return home_.path() / ".zun"; }
    fs::path listener(const std::string& id) const { return zun_home() / "tarnery" / id; }

    void write_manifest(std::string_view text) const {
        must(support::write_file(home_.path() / ".vozaze" / "plugins" / "installed_plugins.json", text));
    }

    void point_manifest_at(const fs::path& install_dir) const {
        const nlohmann::json manifest = {
            {"version", 2},
            {"plugins", {{"zun@nolak", {{{"installPath", support::path_text(install_dir)}}}}}}};
        write_manifest(manifest.dump());
    }

    // A registered listener whose pid is this (live) test process.
    void seed_live_listener(const std::string& id) const {
        must(support::create_directories(listener(id) / "inbox"));
        must(support::write_file(listener(id) / "ready", ""));
        must(support::write_file(listener(id) / "info.json",
                                 R"({"tarn_id":")" + id + R"(","mode":"listen","pid":)" +
                                     std::to_string(support::current_process_id()) + "}"));
    }

    support::command command(const std::vector<std::string>& args, const env_list& env = {}) const {
        support::command cmd(cli());
        const std::string home = support::path_text(home_.path());
        cmd.env("HOME", home).env("USERPROFILE", home).env("ZUN_HOME", support::path_text(zun_home()));
        // Flags left in the developer's shell must not change the outcome.
        for (const char* flag : {"ZUN_TRAMPOLINE_GUARD", "TARN_HANDOFF_CHILD", "TARN_UNDER_WRAPPER"}) {
            cmd.env(flag, "");
        }
        for (const auto& [name, value] : env) cmd.env(name, value);
        for (const auto& arg : args) cmd.arg(arg);
        return cmd;
    }

    support::run_outcome run(const std::vector<std::string>& args, const env_list& env = {}) const {
        return must(command(args, env).run());
    }

private:
    support::temp_dir home_;
};

// A directory holding a file under the CLI's own name, for hand-off.
struct install_dir {
    support::temp_dir dir = must(support::temp_dir::create());
    fs::path cli_copy() const { return dir.path() / cli().filename(); }
};

TEST(tarn_cli, sent_message_is_delivered_once) {
    const sandbox box;
    ASSERT_EQ(box.run({"poll", "mail", "listen", "--pulse-interval", "0"}).exit_code, 0);
    const auto sent = box.run({"send", "mail", "hello there"});
    ASSERT_EQ(sent.exit_code, 0) << sent.stderr_bytes;

    const auto first = box.run({"poll", "mail", "listen", "--pulse-interval", "0"});
    EXPECT_EQ(first.exit_code, 0) << first.stderr_bytes;
    EXPECT_EQ(printed_messages(first.stdout_bytes), std::vector<std::string>{"hello there"});

    const auto second = box.run({"poll", "mail", "listen", "--pulse-interval", "0"});
    EXPECT_EQ(second.exit_code, 0) << second.stderr_bytes;
    EXPECT_EQ(second.stdout_bytes, "PULSE_TRIGGER\n");
}

TEST(tarn_cli, messages_come_oldest_first_and_keep_their_bytes) {
    const sandbox box;
    ASSERT_EQ(box.run({"poll", "mail", "listen", "--pulse-interval", "0"}).exit_code, 0);
    const std::vector<std::string> texts{"two words", "quote\"inside", "trailing\\", "a\\\\\"b",
                                         "line\nbreak", "caf\xC3\xA9", "-dash"};
    for (const auto& text : texts) {
        const auto sent = box.run({"send", "mail", "--", text});
        ASSERT_EQ(sent.exit_code, 0) << sent.stderr_bytes;
    }
    const auto polled = box.run({"poll", "mail", "listen", "--pulse-interval", "0"});
    EXPECT_EQ(polled.exit_code, 0) << polled.stderr_bytes;
    EXPECT_EQ(printed_messages(polled.stdout_bytes), texts);
}

TEST(tarn_cli, send_to_an_unregistered_listener_fails_without_writing) {
    const sandbox box;
    const auto sent = box.run({"send", "nobody", "hello"});
    EXPECT_EQ(sent.exit_code, 1);
    EXPECT_TRUE(contains(sent.stderr_bytes, "no listener 'nobody'")) << sent.stderr_bytes;
    EXPECT_FALSE(support::exists(box.listener("nobody")));
}

TEST(tarn_cli, poll_wakes_when_a_message_arrives) {
    const sandbox box;
    ASSERT_EQ(box.run({"poll", "wake", "listen", "--pulse-interval", "0"}).exit_code, 0);
    const fs::path info = box.listener("wake") / "info.json";
    const std::string first_registration = must(support::read_file(info));

    support::run_outcome sent;
    std::thread sender([&] {
        // Send once the poll has registered anew: it then finds the message
        // either in its first look at the inbox or while it waits, and must
        // print it without waiting for the pulse either way. The bound only
        // matters when the poll never registers.
        const auto give_up = std::chrono::steady_clock::now() + std::chrono::seconds(60);
        while (std::chrono::steady_clock::now() < give_up) {
            auto now = support::read_file(info);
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
    must(support::write_file(box.listener("crowd") / "info.json", R"({"pid":0})"));  // stale
    std::vector<std::string> sent;
    for (int i = 0; i < 24; ++i) {
        sent.push_back("message " + std::to_string(i));
        const std::string name = (i < 10 ? "m0" : "m") + std::to_string(i) + ".msg";
        must(support::write_file(box.listener("crowd") / "inbox" / name, sent.back()));
    }

    std::vector<support::run_outcome> outcomes(4);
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
    EXPECT_EQ(printed_messages(child.stdout_bytes), std::vector<std::string>{"stale news"});

    const auto polled = box.run({"poll", "fresh", "listen", "--setup", "--pulse-interval", "0"});
    EXPECT_EQ(polled.exit_code, 0) << polled.stderr_bytes;
    EXPECT_EQ(polled.stdout_bytes, "PULSE_TRIGGER\n");
    EXPECT_FALSE(fs::is_empty(box.listener("fresh") / "discarded"));
}

TEST(tarn_cli, live_listener_is_guarded_unless_hand_off_child) {
    const sandbox box;
    box.seed_live_listener("busy");
    must(support::write_file(box.listener("busy") / "inbox" / "foo.msg", "hello from foo"));

    const auto guarded = box.run({"poll", "busy", "listen", "--pulse-interval", "2"});
    EXPECT_EQ(guarded.exit_code, 1);
    EXPECT_TRUE(contains(guarded.stderr_bytes, "DUPLICATE:")) << guarded.stderr_bytes;

    const auto child = box.run({"poll", "busy", "listen", "--pulse-interval", "2"}, {{"TARN_HANDOFF_CHILD", "1"}});
    EXPECT_EQ(child.exit_code, 0) << child.stderr_bytes;
    EXPECT_FALSE(contains(child.stderr_bytes, "DUPLICATE:"));
    EXPECT_EQ(printed_messages(child.stdout_bytes), std::vector<std::string>{"hello from foo"});
    EXPECT_TRUE(support::exists(box.listener("busy") / "inbox" / "foo.msg"));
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
    EXPECT_EQ(here[1], std::to_string(support::current_process_id()));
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
    EXPECT_TRUE(contains(who.stdout_bytes, "executable: '" + support::path_text(cli()) + "'")) << who.stdout_bytes;
    EXPECT_TRUE(contains(who.stdout_bytes, support::path_text(box.zun_home()))) << who.stdout_bytes;
}

struct rejected_id {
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
        EXPECT_FALSE(support::exists(box.zun_home())) << args[0];
    }
}

INSTANTIATE_TEST_SUITE_P(
    tarn_cli, tarn_cli_rejected_id,
    testing::Values(rejected_id{"empty", ""}, rejected_id{"dot", "."}, rejected_id{"dot_dot", ".."},
                    rejected_id{"parent_path", "../x"}, rejected_id{"slash", "a/b"},
                    rejected_id{"backslash", "a\\b"}, rejected_id{"space", "a b"}, rejected_id{"colon", "c:x"},
                    rejected_id{"non_ascii", "caf\xC3\xA9"}, rejected_id{"too_long", std::string(65, 'a')}),
    [](const testing::TestParamInfo<rejected_id>& param_info) { return param_info.param.name; });

TEST(tarn_cli, longest_listener_id_is_accepted) {
    const sandbox box;
    const auto outcome = box.run({"poll", std::string(64, 'a'), "listen", "--pulse-interval", "0"});
    EXPECT_EQ(outcome.exit_code, 0) << outcome.stderr_bytes;
}

TEST(tarn_cli, bad_command_lines_get_usage_and_64) {
    const sandbox box;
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
        const std::string shown = args.empty() ? "(none)" : args.back();
        EXPECT_EQ(outcome.exit_code, 64) << shown;
        EXPECT_TRUE(contains(outcome.stderr_bytes, "Usage:")) << shown << ": " << outcome.stderr_bytes;
    }
}

TEST(tarn_cli, hand_off_runs_the_installed_copy) {
    const sandbox box;
    const install_dir install;
    must(support::copy_file(cli(), install.cli_copy()));
    box.point_manifest_at(install.dir.path());

    const auto who = box.run({"whoami"});
    EXPECT_EQ(who.exit_code, 0);
    EXPECT_TRUE(contains(who.stderr_bytes, "HANDOFF: trampoline -> " + support::path_text(install.cli_copy())))
        << who.stderr_bytes;
    // The copy answered, as a hand-off child.
    EXPECT_TRUE(contains(who.stdout_bytes, "executable: '" + support::path_text(install.cli_copy()) + "'"))
        << who.stdout_bytes;
    EXPECT_TRUE(contains(who.stdout_bytes, "running as hand-off child")) << who.stdout_bytes;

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
    EXPECT_FALSE(support::exists(box.listener("later")));
    const auto wrapped_list = box.run({"list"}, {{"TARN_UNDER_WRAPPER", "1"}});
    EXPECT_TRUE(contains(wrapped_list.stderr_bytes, "HANDOFF: trampoline ->")) << wrapped_list.stderr_bytes;
}

TEST(tarn_cli, hand_off_target_that_cannot_start_falls_back_to_the_command) {
    const sandbox box;
    const install_dir install;
    // Not a program: no exec permission on POSIX, not a PE image on Windows.
    must(support::write_file(install.cli_copy(), "just text"));
    box.point_manifest_at(install.dir.path());

    const auto listed = box.run({"list"});
    EXPECT_EQ(listed.exit_code, 0);
    EXPECT_TRUE(contains(listed.stderr_bytes, "trampoline exec failed: ") ||
                contains(listed.stderr_bytes, "trampoline spawn failed: "))
        << listed.stderr_bytes;
    EXPECT_TRUE(contains(listed.stderr_bytes, "No tarns.")) << listed.stderr_bytes;
}

struct no_hand_off_case {
    const char* name;
    std::string manifest;  // "@install" is replaced by an install directory's path
};

class tarn_no_hand_off : public testing::TestWithParam<no_hand_off_case> {};

TEST_P(tarn_no_hand_off, runs_the_command_without_a_word_about_it) {
    const sandbox box;
    const install_dir empty_install;
    std::string manifest = GetParam().manifest;
    if (const auto at = manifest.find("@install"); at != std::string::npos) {
        const std::string escaped = nlohmann::json(support::path_text(empty_install.dir.path())).dump();
        manifest.replace(at, 8, escaped.substr(1, escaped.size() - 2));
    }
    if (manifest != "(none)") box.write_manifest(manifest);

    const auto listed = box.run({"list"});
    EXPECT_EQ(listed.exit_code, 0);
    EXPECT_TRUE(contains(listed.stderr_bytes, "No tarns.")) << listed.stderr_bytes;
    EXPECT_FALSE(contains(listed.stderr_bytes, "trampoline")) << listed.stderr_bytes;
    EXPECT_FALSE(contains(listed.stderr_bytes, "HANDOFF:")) << listed.stderr_bytes;
}

INSTANTIATE_TEST_SUITE_P(
    tarn_cli, tarn_no_hand_off,
    testing::Values(
        no_hand_off_case{"no_manifest", "(none)"}, no_hand_off_case{"not_json", "NOT JSON"},
        no_hand_off_case{"empty_file", ""},
        no_hand_off_case{"no_zun_nolak", R"({"version":2,"plugins":{"other@mp":[{"installPath":"/x"}]}})"},
        no_hand_off_case{"empty_install_dir", R"({"plugins":{"zun@nolak":[{"installPath":"@install"}]}})"},
        no_hand_off_case{"relative_install_path", R"({"plugins":{"zun@nolak":[{"installPath":"bin"}]}})"}),
    [](const testing::TestParamInfo<no_hand_off_case>& param_info) { return param_info.param.name; });

TEST(tarn_cli, install_dir_holding_this_executable_is_no_hand_off) {
    const sandbox box;
    box.point_manifest_at(cli().parent_path());
    const auto listed = box.run({"list"});
    EXPECT_EQ(listed.exit_code, 0);
    EXPECT_FALSE(contains(listed.stderr_bytes, "HANDOFF:")) << listed.stderr_bytes;
    EXPECT_FALSE(contains(listed.stderr_bytes, "trampoline")) << listed.stderr_bytes;
}

}  // namespace
