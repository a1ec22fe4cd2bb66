// The CLI's pieces in-process: argument parsing, the hand-off decision,
// Windows argument quoting and the inbox.

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <stdexcept>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "platform/files.hpp"
#include "test_support/temp_dir.hpp"
#include "runner/windows_quote.hpp"
#include "tarn/cli.hpp"
#include "tarn/commands.hpp"
#include "tarn/handoff_step.hpp"
#include "tarn/inbox.hpp"
#include "tarn/listeners.hpp"
#include "tarn/store_file.hpp"
#include "tarn/system.hpp"
#include "tarn/trampoline.hpp"

#include "must.hpp"

#ifdef _WIN32
#include <windows.h>
#else
#include <sys/stat.h>
#endif

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

using test_steps::must;

TEST(tarn_id_rules, accepts_names_and_rejects_paths) {
    for (const std::string& id : std::vector<std::string>{"a", "dup-bypass-test", "a.b_c-9", "9", "a-", "a_",
                                                          "console", "com10", "nul_x", "a.con", "lpt",
                                                          std::string(64, 'z')}) {
        EXPECT_FALSE(tarn::listener_id_problem(id)) << id;
    }
    for (const std::string& id : std::vector<std::string>{"", ".", "..", "a/b", "a\\b", "/", "a b", "a:b", "a\tb",
                                                          "caf\xC3\xA9", std::string(65, 'z'), std::string("a\0b", 3),
                                                          "-x", "_x", "a~1"}) {
        EXPECT_TRUE(tarn::listener_id_problem(id)) << tarn::printable(id);
    }
}

// Ids that one file system or another would take for the same directory as
// another id, or for a device: rejected on every system alike, so that a
// store means the same wherever it is read.
TEST(tarn_id_rules, rejects_what_a_file_system_would_alias) {
    const std::vector<std::pair<std::string, std::string>> cases{
        {"ABC", "upper-case"},     {"Abc", "upper-case"},       {"a.", "ends with a dot"},
        {"a..", "ends with a dot"}, {"...", "starts with '.'"}, {".hidden", "starts with '.'"},
        {"con", "device"},         {"nul", "device"},           {"aux", "device"},
        {"prn", "device"},         {"com1", "device"},          {"lpt9", "device"},
        {"com0", "device"},        {"nul.txt", "device"},       {"con.a.b", "device"},
    };
    for (const auto& [id, reason] : cases) {
        const auto problem = tarn::listener_id_problem(id);
        ASSERT_TRUE(problem) << id;
        EXPECT_NE(problem->find(reason), std::string::npos) << id << ": " << *problem;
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
        EXPECT_EQ(runner::quote_windows_argument(argument), expected) << argument;
    }
}

// What the CLI prints of a path that is not valid Unicode: one U+FFFD for
// each invalid unit, the characters around it as they are.
TEST(tarn_handoff_line, prints_each_invalid_path_unit_as_one_replacement_character) {
    tarn::handoff_status status;
    status.state = tarn::handoff_state::pending;
#ifdef _WIN32
    status.target = std::filesystem::path(std::wstring{L'C', L':', L'\\', 0xE9, 0xD800, 0x65E5});
    EXPECT_EQ(tarn::handoff_line(status), "to 'C:\\\xC3\xA9\xEF\xBF\xBD\xE6\x97\xA5'");
#else
    status.target = std::filesystem::path("/tmp/\xC3\xA9\xFF\xE6\x97\xA5");
    EXPECT_EQ(tarn::handoff_line(status), "to '/tmp/\xC3\xA9\xEF\xBF\xBD\xE6\x97\xA5'");
#endif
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
    test_support::temp_dir home = must(test_support::temp_dir::create());
    test_support::temp_dir install = must(test_support::temp_dir::create());
    test_support::temp_dir elsewhere = must(test_support::temp_dir::create());
    fs::path self = elsewhere.path() / "tarn-self";

    void SetUp() override {
        must(platform::create_directories(tarn::manifest_path(home.path()).parent_path()));
        must(platform::write_file(self, "running"));
    }
    void write_manifest(std::string_view text) { must(platform::write_file(tarn::manifest_path(home.path()), text)); }
    void point_at(const fs::path& dir) {
        write_manifest(nlohmann::json{{"plugins", {{"zun@nolak", {{{"installPath", platform::path_text(dir)}}}}}}}.dump());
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
    write_manifest(R"({"plugins":{"zun@nolak":[{"installPath":""}]}})");
    EXPECT_EQ(state(), handoff_state::no_install_path);
    write_manifest(R"({"plugins":{"zun@nolak":[{"installPath":"relative/dir"}]}})");
    EXPECT_EQ(state(), handoff_state::relative_install_path);
    point_at(install.path());
    EXPECT_EQ(state(), handoff_state::no_cli_in_install_dir);
    must(platform::create_directories(install.path() / "tarn-self"));  // a directory is no program
    EXPECT_EQ(state(), handoff_state::no_cli_in_install_dir);
    point_at(elsewhere.path());
    EXPECT_EQ(state(), handoff_state::same_executable);
    EXPECT_EQ(tarn::find_handoff(home.path(), std::nullopt).state, handoff_state::unknown_executable);
}

// The system reads a path only up to a NUL: "<dir>\\0" would be checked and
// run as <dir> itself while the comparison with this executable sees
// another path. Such a path, and one with other control characters, means
// no hand-off.
TEST_F(tarn_find_handoff, install_path_with_a_control_character_is_no_hand_off) {
    must(platform::write_file(install.path() / "tarn-self", "newer"));
    for (const std::string& tail : std::vector<std::string>{std::string(1, '\0'), std::string("\n"), std::string("\x1b[31m"),
                                                              std::string("\x7f")}) {
        const std::string text = platform::path_text(install.path()) + tail;
        write_manifest(nlohmann::json{{"plugins", {{"zun@nolak", {{{"installPath", text}}}}}}}.dump());
        EXPECT_EQ(state(), tarn::handoff_state::invalid_install_path) << tarn::printable(tail);
    }
    // The shape seen in the field: the file itself, then a NUL.
    write_manifest(nlohmann::json{
        {"plugins", {{"zun@nolak", {{{"installPath", platform::path_text(install.path() / "tarn-self") + '\0'}}}}}}}
                       .dump());
    EXPECT_EQ(state(), tarn::handoff_state::invalid_install_path);
}

TEST_F(tarn_find_handoff, finds_a_copy_under_the_running_file_name) {
    // Letters beyond ASCII are no control characters: a home such as
    // /home/jos\u00e9 or C:\Users\Zo\u00eb hands off like any other.
    for (const fs::path& dir : {install.path(), install.path() / platform::path_from_text("jos\xC3\xA9 Zo\xC3\xAB \xE6\x97\xA5")}) {
        must(platform::create_directories(dir));
        must(platform::write_file(dir / "tarn-self", "newer"));
        point_at(dir);
        const auto status = tarn::find_handoff(home.path(), self);
        EXPECT_EQ(status.state, tarn::handoff_state::pending) << platform::path_text(dir);
        EXPECT_EQ(status.target, dir / "tarn-self");
    }
}

// Every command reads the manifest first: one that no host writes (huge, or
// nested without end) is malformed, and costs no more than a glance.
TEST_F(tarn_find_handoff, a_manifest_too_large_or_too_deep_is_malformed) {
    must(platform::write_file(install.path() / "tarn-self", "newer"));
    const std::string install_text = nlohmann::json(platform::path_text(install.path())).dump();
    const auto manifest = [&](std::size_t depth, std::size_t padding) {
        // The root object is the first level, the value of "deep" the second.
        return R"({"plugins":{"zun@nolak":[{"installPath":)" + install_text + R"(}]},"deep":)" +
               std::string(depth - 1, '[') + std::string(depth - 1, ']') + std::string(padding, ' ') + "}";
    };
    write_manifest(manifest(256, 0));
    EXPECT_EQ(state(), tarn::handoff_state::pending);
    write_manifest(manifest(257, 0));
    const auto deep = tarn::find_handoff(home.path(), self);
    EXPECT_EQ(deep.state, tarn::handoff_state::malformed_manifest);
    EXPECT_NE(deep.detail.find("nested too deeply"), std::string::npos) << deep.detail;
    write_manifest(manifest(2, 1024 * 1024));
    EXPECT_EQ(state(), tarn::handoff_state::unreadable_manifest);
    // 1 MiB is the most a manifest may take, to the byte.
    const std::size_t padding = 1024 * 1024 - manifest(2, 0).size();
    write_manifest(manifest(2, padding));
    EXPECT_EQ(state(), tarn::handoff_state::pending);
    write_manifest(manifest(2, padding + 1));
    EXPECT_EQ(state(), tarn::handoff_state::unreadable_manifest);
}

class tarn_inbox : public testing::Test {
protected:
    test_support::temp_dir dir = must(test_support::temp_dir::create());
    fs::path inbox = dir.path() / "inbox";
    void SetUp() override { must(platform::create_directories(inbox)); }
};

TEST_F(tarn_inbox, delivered_messages_wait_in_order_and_odd_entries_are_told_apart) {
    const auto first = must(tarn::deliver(inbox, "one"));
    const auto second = must(tarn::deliver(inbox, "two"));
    must(platform::write_file(inbox / ("." + first + ".tmp"), "half"));
    must(platform::write_file(inbox / "notes.txt", "not a message"));
    must(platform::write_file(inbox / ".hidden.msg", "hidden"));
    must(platform::create_directories(inbox / "folder.msg"));
    std::vector<std::string> expected_odd{".hidden.msg", "folder.msg", "notes.txt"};
    // A link is no message, whatever it leads to (here a plain file).
    must(platform::write_file(dir.path() / "outside", "outside"));
    std::error_code error;
    fs::create_symlink(dir.path() / "outside", inbox / "link.msg", error);
    if (!error) expected_odd.push_back("link.msg");

    const auto scan = must(tarn::scan_inbox(inbox));
    EXPECT_EQ(scan.messages, (std::vector<std::string>{first, second}));
    EXPECT_EQ(scan.temporaries, std::vector<fs::path>{inbox / ("." + first + ".tmp")});
    std::vector<std::string> odd;
    for (const auto& entry : scan.odd) odd.push_back(platform::path_text(entry.filename()));
    std::sort(odd.begin(), odd.end());
    std::sort(expected_odd.begin(), expected_odd.end());
    EXPECT_EQ(odd, expected_odd);
    EXPECT_TRUE(must(tarn::scan_inbox(dir.path() / "missing")).messages.empty());
}

TEST(tarn_message_names, only_plain_names_are_printed) {
    for (const std::string& name : std::vector<std::string>{"foo.msg", "00000001765000000000-123-4.msg", "a~1.msg", "A_b-c.d.msg",
                                                            std::string(124, 'a') + ".msg"}) {
        EXPECT_FALSE(tarn::message_name_problem(name)) << name;
    }
    for (const std::string& name : std::vector<std::string>{".msg", "foo", "foo.txt", ".foo.msg", "a b.msg", "x\nMESSAGE forged 5\nhi\ny.msg",
                                   "a\x1b[31m.msg", "caf\xC3\xA9.msg", "a/b.msg", "a\\b.msg", "a:b.msg",
                                   std::string(125, 'a') + ".msg"}) {
        EXPECT_TRUE(tarn::message_name_problem(name)) << tarn::printable(name);
    }
}

// The claim on a message is the lock on its file: while one process holds
// it, nobody else can take the message; once that process ends, however it
// ends, the system drops the lock and the message can be taken again.
TEST_F(tarn_inbox, a_claim_is_exclusive_and_ends_with_its_holder) {
    must(platform::write_file(inbox / "m.msg", "body"));
    {
        auto held = tarn::locked_file::open_message(inbox / "m.msg");
        ASSERT_TRUE(held) << held.error().reason;
        EXPECT_EQ(held->size(), 4u);
        const auto second = tarn::locked_file::open_message(inbox / "m.msg");
        ASSERT_FALSE(second);
        EXPECT_EQ(second.error().problem, tarn::open_problem::busy);
        EXPECT_TRUE(held->still_named_by(inbox / "m.msg"));
        std::string reason;
        char buffer[16];
        EXPECT_EQ(held->read(buffer, sizeof buffer, reason), std::optional<std::size_t>(4));
        EXPECT_EQ(std::string(buffer, 4), "body");
        // Removed while held (delivered): the name no longer leads to it.
        EXPECT_FALSE(held->remove(inbox / "m.msg"));
        EXPECT_FALSE(held->still_named_by(inbox / "m.msg"));
        EXPECT_FALSE(tarn::locked_file::open_message(inbox / "m.msg"));
    }
    must(platform::write_file(inbox / "m.msg", "again"));
    EXPECT_TRUE(tarn::locked_file::open_message(inbox / "m.msg"));
    EXPECT_EQ(tarn::locked_file::open_message(inbox / "none.msg").error().problem, tarn::open_problem::missing);
}

// A symbolic link at `link` to the file `target`; false where this system
// or user makes none. Windows needs a privilege or developer mode for it,
// and Wine only pretends: only a link that is there counts.
bool make_file_link(const fs::path& target, const fs::path& link) {
#ifdef _WIN32
    if (!::CreateSymbolicLinkW(link.c_str(), target.c_str(), SYMBOLIC_LINK_FLAG_ALLOW_UNPRIVILEGED_CREATE)) {
        ::CreateSymbolicLinkW(link.c_str(), target.c_str(), 0);  // before the flag was known
    }
    const DWORD attributes = ::GetFileAttributesW(link.c_str());
    return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0;
#else
    std::error_code error;
    fs::create_symlink(target, link, error);
    return !error;
#endif
}

TEST_F(tarn_inbox, only_plain_files_of_one_name_are_opened) {
    must(platform::create_directories(inbox / "dir.msg"));
    EXPECT_EQ(tarn::locked_file::open_message(inbox / "dir.msg").error().problem, tarn::open_problem::not_plain);
    // A second name for a file elsewhere is no message of this inbox.
    must(platform::write_file(dir.path() / "outside", "secret"));
    std::error_code error;
    fs::create_hard_link(dir.path() / "outside", inbox / "hard.msg", error);
    if (!error) {
        EXPECT_EQ(tarn::locked_file::open_message(inbox / "hard.msg").error().problem, tarn::open_problem::not_plain);
    }
    // The link leads to a file of one name: only the link itself can be refused.
    must(platform::write_file(dir.path() / "linked", "secret"));
    if (!make_file_link(dir.path() / "linked", inbox / "link.msg")) GTEST_SKIP() << "no symbolic links here";
    const auto linked = tarn::locked_file::open_message(inbox / "link.msg");
    ASSERT_FALSE(linked) << "opened through the link";
    EXPECT_EQ(linked.error().problem, tarn::open_problem::not_plain);
}

#ifdef _WIN32
// What opens by a message's name but is no file on disk, a device (NUL.msg
// names the null device) or a pipe, is no message: a read of it could wait
// or never end.
TEST_F(tarn_inbox, a_device_or_a_pipe_is_no_message) {
    EXPECT_EQ(tarn::locked_file::open_message(inbox / "NUL.msg").error().problem, tarn::open_problem::not_plain);
    const std::wstring pipe_name = L"\\\\.\\pipe\\tarn-inbox-test-" + std::to_wstring(::GetCurrentProcessId());
    // One waiting end for each look below.
    HANDLE servers[2];
    for (HANDLE& server : servers) {
        server = ::CreateNamedPipeW(pipe_name.c_str(), PIPE_ACCESS_DUPLEX, PIPE_TYPE_BYTE | PIPE_NOWAIT, 2, 0, 0, 0,
                                    nullptr);
        ASSERT_NE(server, INVALID_HANDLE_VALUE) << ::GetLastError();
    }
    const fs::path pipe(pipe_name);
    EXPECT_EQ(tarn::locked_file::open_message(pipe).error().problem, tarn::open_problem::not_plain);
    // Nor is it read where links are followed (the plugin manifest).
    EXPECT_EQ(tarn::read_plain_file(pipe, 1024, tarn::link_rule::follow).error().problem,
              tarn::open_problem::not_plain);
    for (const HANDLE server : servers) ::CloseHandle(server);
}

// A rename that another process's open handle refuses is tried again, in
// each form the system and its C runtime give the refusal.
TEST(tarn_files, a_refusal_by_another_holder_is_transient) {
    const struct {
        std::error_code error;
        bool transient;
    } cases[] = {
        {{ERROR_SHARING_VIOLATION, std::system_category()}, true},
        {{ERROR_LOCK_VIOLATION, std::system_category()}, true},
        {{ERROR_ACCESS_DENIED, std::system_category()}, true},
        {std::make_error_code(std::errc::permission_denied), true},
        {std::make_error_code(std::errc::device_or_resource_busy), true},
        {{ERROR_FILE_NOT_FOUND, std::system_category()}, false},
        {{ERROR_DISK_FULL, std::system_category()}, false},
        {std::make_error_code(std::errc::no_such_file_or_directory), false},
    };
    for (const auto& c : cases) EXPECT_EQ(tarn::is_transient_file_error(c.error), c.transient) << c.error.message();
}
#endif

TEST_F(tarn_inbox, the_listener_lock_has_one_holder) {
    {
        const auto first = tarn::locked_file::open_lock(dir.path() / "lock");
        ASSERT_TRUE(first) << first.error().reason;
        EXPECT_EQ(tarn::locked_file::open_lock(dir.path() / "lock").error().problem, tarn::open_problem::busy);
    }
    EXPECT_TRUE(tarn::locked_file::open_lock(dir.path() / "lock"));
}

TEST_F(tarn_inbox, set_aside_never_overwrites) {
    const fs::path aside = dir.path() / "rejected";
    must(platform::write_file(inbox / "foo.msg", "later"));
    must(platform::create_directories(aside));
    must(platform::write_file(aside / "foo.msg", "earlier"));
    const auto moved = must(tarn::set_aside(inbox / "foo.msg", aside));
    EXPECT_NE(moved.filename(), fs::path("foo.msg"));
    EXPECT_EQ(must(platform::read_file(aside / "foo.msg")), "earlier");
    EXPECT_EQ(must(platform::read_file(moved)), "later");
    EXPECT_FALSE(platform::exists(inbox / "foo.msg"));
}

TEST_F(tarn_inbox, only_temporaries_of_gone_senders_are_abandoned) {
    const auto stamp = std::string(20, '0');
    const fs::path gone = inbox / ("." + stamp + "-99999999-0.msg.tmp");
    const fs::path mine = inbox / ("." + stamp + "-" + std::to_string(platform::current_process_id()) + "-0.msg.tmp");
    const fs::path fresh = inbox / ("." + stamp + "-99999998-0.msg.tmp");
    for (const auto& file : {gone, mine, fresh}) must(platform::write_file(file, "half"));
    const auto now = fs::file_time_type::clock::now();
    const auto old = now - std::chrono::hours(1);
    fs::last_write_time(gone, old);
    fs::last_write_time(mine, old);
    // Written to half a minute ago: a slow sender may still be at it.
    fs::last_write_time(fresh, now - std::chrono::seconds(30));
    EXPECT_TRUE(tarn::is_abandoned_temporary(gone));
    EXPECT_FALSE(tarn::is_abandoned_temporary(mine));   // its sender still runs
    EXPECT_FALSE(tarn::is_abandoned_temporary(fresh));  // may belong to a sender we cannot see
}

// What happens to the inbox at the moment a poll has claimed a message:
// the poll prints only what it claimed, as it was when claimed, and never
// what a name leads to once it leads elsewhere.
struct claim_race {
    const char* name;
    void (*act)(const fs::path& inbox, const fs::path& outside);  // when a.msg is claimed
    std::string first;   // in the first poll's output
    std::string second;  // in the output of a poll after it (none when empty)
    std::string never;   // in neither output
    bool b_rejected;     // the first poll sets b.msg aside
    int first_status = 0;
};

void PrintTo(const claim_race& race, std::ostream* out) {
    *out << race.name;
}

// The row being run, for the hook (a plain function); `unsupported` when
// this system cannot make the row's entry, or show what it shows.
const claim_race* racing = nullptr;
fs::path race_outside;
bool race_acted = false;
std::string race_unsupported;  // why, when it cannot
const char* const cannot_make_it = "this system cannot make the entry";

#ifdef _WIN32
bool under_wine() {
    const HMODULE ntdll = ::GetModuleHandleW(L"ntdll.dll");
    return ntdll != nullptr && ::GetProcAddress(ntdll, "wine_get_version") != nullptr;
}
#endif

#ifndef _WIN32
void replace_with(const fs::path& message, std::string_view text) {
    const fs::path staged = message.parent_path() / "staged";
    must(platform::write_file(staged, text));
    fs::rename(staged, message);
}
#endif

class tarn_claim_race : public testing::TestWithParam<claim_race> {
protected:
    test_support::temp_dir store = must(test_support::temp_dir::create());
    test_support::temp_dir outside = must(test_support::temp_dir::create());
    fs::path inbox = store.path() / "tarnery" / "race" / "inbox";

    void SetUp() override {
        must(platform::create_directories(inbox));
        must(platform::write_file(outside.path() / "secret", "secret text"));
        racing = &GetParam();
        race_outside = outside.path();
        race_acted = false;
        race_unsupported.clear();
    }
    void TearDown() override { tarn::after_message_claimed = nullptr; }

    // One poll in this process, as `tarn poll race listen --pulse-interval 0`.
    std::string poll(int expected_status = 0) const {
        tarn::invocation request;
        request.command = tarn::command_kind::poll;
        request.id = "race";
        request.pulse_interval = 0ms;
        tarn::context where;
        where.zun_home = store.path();
        testing::internal::CaptureStdout();
        testing::internal::CaptureStderr();
        const int status = tarn::run_poll(request, where);
        std::string out = testing::internal::GetCapturedStdout();
        const std::string err = testing::internal::GetCapturedStderr();
        EXPECT_EQ(status, expected_status) << out << err;
        return out + err;
    }
};

TEST_P(tarn_claim_race, a_poll_prints_only_what_it_claimed) {
    const auto& race = GetParam();
    must(platform::write_file(inbox / "a.msg", "original"));
    must(platform::write_file(inbox / "b.msg", "second"));
    tarn::after_message_claimed = [](const fs::path& message) {
        if (race_acted || message.filename() != "a.msg") return;
        race_acted = true;
        racing->act(message.parent_path(), race_outside);
    };
    const std::string first = poll(race.first_status);
    tarn::after_message_claimed = nullptr;
    if (!race_unsupported.empty()) GTEST_SKIP() << race_unsupported;
    ASSERT_TRUE(race_acted);
    // An odd entry is set aside and told by the poll that meets it.
    EXPECT_EQ(platform::exists(inbox.parent_path() / "rejected" / "b.msg"), race.b_rejected);
    const std::string second = race.second.empty() ? std::string() : poll();
    EXPECT_NE(first.find(race.first), std::string::npos) << first;
    if (!race.second.empty()) {
        EXPECT_NE(second.find(race.second), std::string::npos) << second;
    }
    EXPECT_EQ((first + second).find(race.never), std::string::npos) << first << second;
    EXPECT_EQ(must(platform::read_file(outside.path() / "secret")), "secret text");
}

const claim_race claim_races[] = {
        // Appended to after the claim: printed as long as it was.
        claim_race{"claimed_message_grows",
                   [](const fs::path& inbox, const fs::path&) {
                       std::ofstream(inbox / "a.msg", std::ios::binary | std::ios::app) << "EXTRA";
                   },
                   "original", "PULSE_TRIGGER", "EXTRA", false},
        // Delivered by another poller meanwhile, which moves a message out
        // of its name before it deletes it: not printed twice.
        claim_race{"claimed_message_removed_by_a_poller",
                   [](const fs::path& inbox, const fs::path&) {
                       const fs::path retired = inbox / ("." + std::string(20, '0') + "-1-0.msg.tmp");
                       fs::rename(inbox / "a.msg", retired);
                       fs::remove(retired);
                   },
                   "second", "PULSE_TRIGGER", "original", false},
        // Deleted by someone else: on Windows the file only waits, nameless
        // and open, for its last handle (delete pending); it is gone all the
        // same.
        claim_race{"claimed_message_deleted",
                   [](const fs::path& inbox, const fs::path&) {
#ifdef _WIN32
                       // Wine reports no pending deletion, and the name still opens.
                       if (under_wine()) race_unsupported = "Wine does not show a pending deletion";
#endif
                       fs::remove(inbox / "a.msg");
                   },
                   "second", "PULSE_TRIGGER", "original", false},
#ifndef _WIN32
    // POSIX only: under Wine a file cannot be renamed over one held open.
        // Its name given to a new message: the new one is not lost with the old.
        claim_race{"claimed_message_replaced",
                   [](const fs::path& inbox, const fs::path&) { replace_with(inbox / "a.msg", "replacement"); },
                   "second", "replacement", "original", false},
        // A message that cannot be taken for another reason than another
        // poller holding it (here: the inbox turned into a file) is reported.
        claim_race{"next_message_cannot_be_taken",
                   [](const fs::path& inbox, const fs::path&) {
                       std::error_code error;
                       fs::rename(inbox, inbox.parent_path() / "inbox.moved", error);
                       if (error) {
                           race_unsupported = cannot_make_it;
                       } else {
                           must(platform::write_file(inbox, "not a folder"));
                       }
                   },
                   "cannot take message 'b.msg'", "", "original", false, 1},
        // The next message swapped for a link out of the store after the
        // look at the inbox: the link is not followed.
        claim_race{"next_message_becomes_a_link",
                   [](const fs::path& inbox, const fs::path& outside) {
                       fs::remove(inbox / "b.msg");
                       std::error_code error;
                       fs::create_symlink(outside / "secret", inbox / "b.msg", error);
                       if (error) race_unsupported = cannot_make_it;
                   },
                   "original", "PULSE_TRIGGER", "secret", true},
        // ... or for a pipe: no plain file, no message.
        claim_race{"next_message_becomes_a_pipe",
                   [](const fs::path& inbox, const fs::path&) {
                       fs::remove(inbox / "b.msg");
                       if (::mkfifo((inbox / "b.msg").c_str(), 0600) != 0) race_unsupported = cannot_make_it;
                   },
                   "original", "PULSE_TRIGGER", "MESSAGE b.msg", true}
#endif
};

INSTANTIATE_TEST_SUITE_P(cases, tarn_claim_race, testing::ValuesIn(claim_races),
                         [](const testing::TestParamInfo<claim_race>& param_info) { return param_info.param.name; });

// A send whose listener is not running says that the message waits; one
// whose listener took the message and ended meanwhile says nothing of it.
TEST(tarn_send, tells_a_message_waits_only_while_it_does) {
    struct row {
        const char* name;
        bool taken;  // by a listener, between the delivery and the look
    };
    for (const row& c : {row{"waits", false}, row{"taken_by_a_listener_that_ended", true}}) {
        SCOPED_TRACE(c.name);
        const test_support::temp_dir store = must(test_support::temp_dir::create());
        const tarn::listener_dir dir(store.path(), "gone");
        must(platform::create_directories(dir.inbox()));
        // Registered by this process's id with another start: a process
        // that ended and whose id was given to this one.
        const auto token = tarn::process_start_token(tarn::current_process_id());
        ASSERT_TRUE(token.has_value());
        must(tarn::register_listener(dir, tarn::listener_record{"gone", tarn::current_process_id(), "listen",
                                                                tarn::utc_timestamp(), *token + 1}));
        tarn::after_message_delivered = c.taken ? +[](const fs::path& message) { fs::remove(message); } : nullptr;
        tarn::invocation request;
        request.command = tarn::command_kind::send;
        request.id = "gone";
        request.text = "hello";
        tarn::context where;
        where.zun_home = store.path();
        testing::internal::CaptureStdout();
        testing::internal::CaptureStderr();
        const int status = tarn::run_send(request, where);
        const std::string out = testing::internal::GetCapturedStdout();
        const std::string err = testing::internal::GetCapturedStderr();
        tarn::after_message_delivered = nullptr;
        EXPECT_EQ(status, 0) << err;
        EXPECT_NE(out.find("sent "), std::string::npos) << out;
        EXPECT_EQ(err.find("listener 'gone' is not running") != std::string::npos, !c.taken) << err;
    }
}

struct record_case {
    const char* name;
    std::string text;
    bool parsed;
    std::string id, mode, started;
    std::optional<tarn::process_id> pid;
    std::optional<std::uint64_t> process_started;
};

class tarn_listener_record : public testing::TestWithParam<record_case> {};

// info.json is read from disk and shown by list: what does not have its
// expected form is dropped, never shown.
TEST_P(tarn_listener_record, keeps_only_fields_of_their_form) {
    const auto& c = GetParam();
    const auto record = tarn::parse_record(c.text);
    ASSERT_EQ(record.has_value(), c.parsed);
    if (!record) return;
    EXPECT_EQ(record->id, c.id);
    EXPECT_EQ(record->mode, c.mode);
    EXPECT_EQ(record->started, c.started);
    EXPECT_EQ(record->pid, c.pid);
    EXPECT_EQ(record->process_started, c.process_started);
}

INSTANTIATE_TEST_SUITE_P(
    cases, tarn_listener_record,
    testing::Values(
        record_case{"complete", R"({"tarn_id":"a","pid":42,"mode":"psyche","started":"2026-01-02T03:04:05Z"})", true,
                    "a", "psyche", "2026-01-02T03:04:05Z", 42, std::nullopt},
        record_case{"forged_row", "{\"tarn_id\":\"a\\nB\",\"mode\":\"listen\\nx 1 live\",\"started\":\"\\u001b[31m\"}",
                    true, "", "", "", std::nullopt, std::nullopt},
        record_case{"odd_pids", R"({"pid":-1})", true, "", "", "", std::nullopt, std::nullopt},
        record_case{"huge_pid", R"({"pid":18446744073709551615})", true, "", "", "", std::nullopt, std::nullopt},
        record_case{"pid_as_text", R"({"pid":"42","mode":"listen"})", true, "", "listen", "", std::nullopt, std::nullopt},
        record_case{"start_token", R"({"pid":42,"process_started":123456789012})", true, "", "", "", 42,
                    123456789012u},
        record_case{"odd_start_tokens", R"({"pid":42,"process_started":-5})", true, "", "", "", 42, std::nullopt},
        record_case{"not_an_object", "[1]", false, "", "", "", std::nullopt, std::nullopt},
        record_case{"not_json", "pid=1", false, "", "", "", std::nullopt, std::nullopt}),
    [](const testing::TestParamInfo<record_case>& param_info) { return param_info.param.name; });

}  // namespace
