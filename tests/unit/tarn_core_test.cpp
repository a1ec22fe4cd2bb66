// The CLI's pieces in-process: argument parsing, the hand-off decision,
// Windows argument quoting and the inbox.

#include <gtest/gtest.h>

#include <filesystem>
#include <stdexcept>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "support/files.hpp"
#include "support/temp_dir.hpp"
#include "tarn/cli.hpp"
#include "tarn/handoff_step.hpp"
#include "tarn/inbox.hpp"
#include "tarn/trampoline.hpp"

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

std::string text_of(const support::system_error& error) {
    return support::debug_string(error);
}

std::string text_of(const tarn::failure& error) {
    return error.message;
}

template <class T, class E>
T must(support::expected<T, E> result) {
    if (!result) throw std::runtime_error(text_of(result.error()));
    return std::move(*result);
}

template <class E>
void must(support::expected<void, E> result) {
    if (!result) throw std::runtime_error(text_of(result.error()));
}

TEST(tarn_id_rules, accepts_names_and_rejects_paths) {
    for (const std::string& id :
         std::vector<std::string>{"a", "dup-bypass-test", "A.b_c-9", "...", ".hidden", std::string(64, 'z')}) {
        EXPECT_FALSE(tarn::listener_id_problem(id)) << id;
    }
    for (const std::string& id : std::vector<std::string>{"", ".", "..", "a/b", "a\\b", "/", "a b", "a:b", "a\tb",
                                                          "caf\xC3\xA9", std::string(65, 'z'), std::string("a\0b", 3)}) {
        EXPECT_TRUE(tarn::listener_id_problem(id)) << tarn::printable(id);
    }
}

TEST(tarn_seconds, parses_decimal_seconds_within_bounds) {
    const std::vector<std::pair<std::string, std::chrono::milliseconds>> valid{
        {"0", 0ms},          {"2", 2000ms},  {"0.5", 500ms}, {".25", 250ms}, {"2.", 2000ms},
        {"1.0009", 1000ms},  {"007", 7000ms}, {"86400", 86400000ms}};
    for (const auto& [text, expected] : valid) {
        const auto parsed = tarn::parse_seconds(text);
        ASSERT_TRUE(parsed) << text;
        EXPECT_EQ(*parsed, expected) << text;
    }
    for (const std::string text : {"", ".", "-1", "+1", "1e3", "0x10", "1.2.3", " 1", "1s", "86400.001", "86401",
                                   "99999999999999999999", "nan", "inf"}) {
        EXPECT_FALSE(tarn::parse_seconds(text)) << text;
    }
}

tarn::invocation parsed(const std::vector<std::string>& args) {
    auto result = tarn::parse_arguments(args);
    if (!result) throw std::runtime_error(result.error().message);
    return *result;
}

TEST(tarn_arguments, poll_takes_its_options_in_any_order) {
    const auto poll = parsed({"poll", "--psyche", "me", "--pulse-interval=0.5", "listen", "--setup"});
    EXPECT_EQ(poll.command, tarn::command_kind::poll);
    EXPECT_EQ(poll.id, "me");
    EXPECT_TRUE(poll.psyche);
    EXPECT_TRUE(poll.setup);
    EXPECT_EQ(poll.pulse_interval, 500ms);

    const auto plain = parsed({"poll", "me", "listen", "--pulse-interval", "2"});
    EXPECT_FALSE(plain.psyche);
    EXPECT_FALSE(plain.setup);
    EXPECT_EQ(plain.pulse_interval, 2000ms);
    EXPECT_EQ(parsed({"poll", "me", "listen"}).pulse_interval, tarn::default_pulse_interval);
}

TEST(tarn_arguments, send_text_may_follow_a_double_dash_or_come_from_stdin) {
    const auto dashed = parsed({"send", "me", "--", "-5 degrees"});
    EXPECT_EQ(dashed.command, tarn::command_kind::send);
    EXPECT_EQ(dashed.text, "-5 degrees");
    EXPECT_FALSE(dashed.text_from_stdin);
    EXPECT_TRUE(parsed({"send", "me", "-"}).text_from_stdin);
    EXPECT_EQ(parsed({"send", "me", "--", "--"}).text, "--");
}

TEST(tarn_arguments, help_wins_wherever_it_is_asked_for) {
    for (const auto& args : std::vector<std::vector<std::string>>{
             {"help"}, {"-h"}, {"--help"}, {"list", "--help"}, {"poll", "-h"}, {"send", "x", "--help"}}) {
        EXPECT_EQ(parsed(args).command, tarn::command_kind::help) << args.back();
    }
}

TEST(tarn_arguments, rejections_say_what_is_wrong) {
    const std::vector<std::pair<std::vector<std::string>, std::string>> cases{
        {{}, "missing command"},
        {{"frobnicate"}, "unknown command 'frobnicate'"},
        {{"whoami", "x"}, "whoami takes no arguments"},
        {{"poll"}, "poll needs a listener id"},
        {{"poll", "a/b", "listen"}, "invalid listener id 'a/b'"},
        {{"poll", "x"}, "needs a mode"},
        {{"poll", "x", "wait"}, "unknown poll mode 'wait'"},
        {{"poll", "x", "listen", "extra"}, "unexpected argument 'extra'"},
        {{"poll", "x", "listen", "--pulse-interval"}, "--pulse-interval needs"},
        {{"poll", "x", "listen", "--pulse-interval", "soon"}, "invalid --pulse-interval 'soon'"},
        {{"poll", "x", "listen", "--pulse-intervalx"}, "unknown option '--pulse-intervalx'"},
        {{"send", "x", "a", "b"}, "unexpected argument 'b'"},
        {{"send", "x\n"}, "invalid listener id 'x\\x0a'"},
    };
    for (const auto& [args, expected] : cases) {
        const auto result = tarn::parse_arguments(args);
        ASSERT_FALSE(result) << expected;
        EXPECT_NE(result.error().message.find(expected), std::string::npos) << result.error().message;
    }
}

TEST(tarn_windows_quote, gives_arguments_back_unchanged_to_the_c_runtime_rules) {
    const std::vector<std::pair<std::string, std::string>> cases{
        {"plain", "plain"},
        {"", "\"\""},
        {"two words", "\"two words\""},
        {"C:\\dir\\file", "C:\\dir\\file"},
        {"C:\\my dir\\", "\"C:\\my dir\\\\\""},
        {"say \"hi\"", "\"say \\\"hi\\\"\""},
        {"a\\\"b", "\"a\\\\\\\"b\""},
        {"tab\there", "\"tab\there\""},
    };
    for (const auto& [argument, expected] : cases) {
        EXPECT_EQ(tarn::quote_windows_argument(argument), expected) << argument;
    }
}

TEST(tarn_handoff_action, wrapper_defers_poll_and_guard_stops_the_rest) {
    using tarn::handoff_action;
    struct row {
        bool pending, guard, under_wrapper, is_poll;
        handoff_action expected;
    };
    const std::vector<row> rows{
        {false, false, false, false, handoff_action::run_here},
        {false, false, true, true, handoff_action::run_here},
        {true, false, false, false, handoff_action::run_target},
        {true, false, false, true, handoff_action::run_target},
        {true, true, false, false, handoff_action::run_here},
        {true, true, false, true, handoff_action::run_here},
        {true, false, true, false, handoff_action::run_target},
        {true, false, true, true, handoff_action::defer},
        {true, true, true, true, handoff_action::defer},
        {true, true, true, false, handoff_action::run_here},
    };
    for (const auto& r : rows) {
        EXPECT_EQ(tarn::choose_handoff_action(r.pending, r.guard, r.under_wrapper, r.is_poll), r.expected)
            << r.pending << r.guard << r.under_wrapper << r.is_poll;
    }
}

class tarn_find_handoff : public testing::Test {
protected:
    support::temp_dir home = must(support::temp_dir::create());
    support::temp_dir install = must(support::temp_dir::create());
    support::temp_dir elsewhere = must(support::temp_dir::create());
    fs::path self = elsewhere.path() / "tarn-self";

    void SetUp() override {
        must(support::create_directories(tarn::manifest_path(home.path()).parent_path()));
        must(support::write_file(self, "running"));
    }
    void write_manifest(std::string_view text) { must(support::write_file(tarn::manifest_path(home.path()), text)); }
    void point_at(const fs::path& dir) {
        write_manifest(nlohmann::json{{"plugins", {{"zun@nolak", {{{"installPath", support::path_text(dir)}}}}}}}.dump());
    }
    tarn::handoff_state state() { return tarn::find_handoff(home.path(), self).state; }
};

TEST_F(tarn_find_handoff, needs_a_manifest_naming_another_copy) {
    using tarn::handoff_state;
    EXPECT_EQ(tarn::find_handoff(std::nullopt, self).state, handoff_state::no_home);
    EXPECT_EQ(state(), handoff_state::no_manifest);
    write_manifest("NOT JSON");
    EXPECT_EQ(state(), handoff_state::malformed_manifest);
    write_manifest(R"({"plugins":{"other@mp":[{"installPath":"/x"}]}})");
    EXPECT_EQ(state(), handoff_state::no_install_path);
    write_manifest(R"({"plugins":{"zun@nolak":[{"installPath":"relative/dir"}]}})");
    EXPECT_EQ(state(), handoff_state::relative_install_path);
    point_at(install.path());
    EXPECT_EQ(state(), handoff_state::no_cli_in_install_dir);
    must(support::create_directories(install.path() / "tarn-self"));  // a directory is no program
    EXPECT_EQ(state(), handoff_state::no_cli_in_install_dir);
    point_at(elsewhere.path());
    EXPECT_EQ(state(), handoff_state::same_executable);
    EXPECT_EQ(tarn::find_handoff(home.path(), std::nullopt).state, handoff_state::unknown_executable);
}

TEST_F(tarn_find_handoff, finds_a_copy_under_the_running_file_name) {
    must(support::write_file(install.path() / "tarn-self", "newer"));
    point_at(install.path());
    const auto status = tarn::find_handoff(home.path(), self);
    EXPECT_EQ(status.state, tarn::handoff_state::pending);
    EXPECT_EQ(status.target, install.path() / "tarn-self");
}

TEST(tarn_inbox, delivered_messages_wait_in_order_and_move_once) {
    const auto dir = must(support::temp_dir::create());
    const fs::path inbox = dir.path() / "inbox";
    const fs::path read = dir.path() / "read";
    must(support::create_directories(inbox));
    must(support::create_directories(read));
    const auto first = must(tarn::deliver(inbox, "one"));
    const auto second = must(tarn::deliver(inbox, "two"));
    must(support::write_file(inbox / ".partial.msg.tmp", "half"));
    must(support::write_file(inbox / "notes.txt", "not a message"));
    EXPECT_EQ(tarn::waiting_messages(inbox), (std::vector<std::string>{first, second}));

    const auto claimed = tarn::move_message(inbox, first, read, first);
    EXPECT_EQ(claimed.result, tarn::claim_result::claimed);
    EXPECT_EQ(claimed.name, first);
    EXPECT_EQ(must(support::read_file(read / first)), "one");
    EXPECT_EQ(tarn::move_message(inbox, first, read, first).result, tarn::claim_result::gone);
    EXPECT_EQ(tarn::waiting_messages(inbox), std::vector<std::string>{second});
}

TEST(tarn_inbox, a_repeated_name_never_overwrites_a_message) {
    const auto dir = must(support::temp_dir::create());
    const fs::path inbox = dir.path() / "inbox";
    const fs::path read = dir.path() / "read";
    must(support::create_directories(inbox));
    must(support::create_directories(read));
    must(support::write_file(read / "foo.msg", "earlier"));
    must(support::write_file(inbox / "foo.msg", "later"));

    const auto claimed = tarn::move_message(inbox, "foo.msg", read, "foo.msg");
    ASSERT_EQ(claimed.result, tarn::claim_result::claimed);
    EXPECT_NE(claimed.name, "foo.msg");
    EXPECT_EQ(must(support::read_file(read / "foo.msg")), "earlier");
    EXPECT_EQ(must(support::read_file(read / claimed.name)), "later");
}

}  // namespace
